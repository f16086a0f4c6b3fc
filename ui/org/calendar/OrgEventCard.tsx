// One event of the selected day in the day panel; a click opens its detail.
import type { CalendarEvent } from "../../store/records";
import { attendeesOf, isAllDay, statusLook, textOf, timeSpan } from "./rules";

export function OrgEventCard({ event, onOpen }: { event: CalendarEvent; onOpen: () => void }) {
  const title = textOf(event.title);
  const location = textOf(event.location);
  const look = statusLook(event.my_status);
  const when = isAllDay(event) ? "Весь день" : timeSpan(event);
  return (
    <button type="button" className="cal-card" data-testid="cal-event-card" onClick={onOpen}>
      <span className="cal-card-title" title={title}>{title}</span>
      <span className="cal-card-when">{location ? `${when} · 📍 ${location}` : when}</span>
      <span className="cal-card-status">
        <span style={{ color: look.colour }}>{look.label}</span>
        {` · ${attendeesOf(event).length} участн.`}
      </span>
    </button>
  );
}
