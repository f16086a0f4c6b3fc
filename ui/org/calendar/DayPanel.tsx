// The selected day beside the month: its events and a way to add one on that day.
import type { CalendarEvent } from "../../store/records";
import { OrgEventCard } from "./OrgEventCard";
import { dayText } from "./rules";

interface Props {
  year: number;
  month: number;
  day: number;
  events: CalendarEvent[];
  onOpen: (event: CalendarEvent) => void;
  onAdd: () => void;
}

export function DayPanel({ year, month, day, events, onOpen, onAdd }: Props) {
  return (
    <aside className="cal-day-panel" data-testid="cal-day-panel" aria-label="День">
      <h3 className="cal-day-title">{dayText(year, month, day)}</h3>
      <div className="cal-day-events">
        {events.length === 0 ? <p className="cal-none">Нет событий</p> : events.map((ev, i) => (
          <OrgEventCard key={`${String(ev.id)}-${i}`} event={ev} onOpen={() => onOpen(ev)} />
        ))}
      </div>
      <button type="button" className="btn-secondary cal-add" onClick={onAdd}>+ Добавить событие</button>
    </aside>
  );
}
