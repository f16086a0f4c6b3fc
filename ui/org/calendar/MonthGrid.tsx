// The month as weeks from Monday to Sunday. A cell shows up to three dots and two chips for
// its events; a chip opens its event, a click elsewhere on the cell selects the day.
import type { KeyboardEvent } from "react";
import type { CalendarEvent } from "../../store/records";
import { MAX_CHIPS, MAX_DOTS, WEEKDAYS, clockOf, isAllDay, isWeekend, monthCells, textOf } from "./rules";

interface Props {
  year: number;
  month: number;
  // the day number of today when today is in the shown month
  today: number | null;
  selected: number | null;
  byDay: Map<number, CalendarEvent[]>;
  onSelect: (day: number) => void;
  onOpen: (event: CalendarEvent) => void;
}

export function MonthGrid({ year, month, today, selected, byDay, onSelect, onOpen }: Props) {
  const cells = monthCells(year, month);
  const weeks = Array.from({ length: cells.length / 7 }, (_, w) => cells.slice(w * 7, w * 7 + 7));
  return (
    <div className="cal-month" role="grid" aria-label="Месяц">
      <div className="cal-weekdays" role="row">
        {WEEKDAYS.map((w, i) => (
          <div key={w} role="columnheader" className={i >= 5 ? "cal-weekday cal-weekend" : "cal-weekday"}>{w}</div>
        ))}
      </div>
      <div className="cal-grid">
        {weeks.map((week, w) => (
          <div key={w} className="cal-week" role="row">
            {week.map((day, i) => (day === null ? (
              <div key={`empty-${i}`} className="cal-cell cal-cell-empty" role="gridcell" data-testid="cal-empty" />
            ) : (
              <DayCell key={day} day={day} events={byDay.get(day) ?? []} today={day === today}
                selected={day === selected} weekend={isWeekend(year, month, day)} onSelect={onSelect} onOpen={onOpen} />
            )))}
          </div>
        ))}
      </div>
    </div>
  );
}

interface CellProps {
  day: number;
  events: CalendarEvent[];
  today: boolean;
  selected: boolean;
  weekend: boolean;
  onSelect: (day: number) => void;
  onOpen: (event: CalendarEvent) => void;
}

function DayCell({ day, events, today, selected, weekend, onSelect, onOpen }: CellProps) {
  const classes = ["cal-cell"];
  if (selected) classes.push("cal-cell-selected");
  const number = ["cal-day-number"];
  if (today) number.push("cal-today");
  else if (weekend) number.push("cal-weekend");
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    onSelect(day);
  };
  return (
    <div className={classes.join(" ")} role="gridcell" tabIndex={0} aria-selected={selected}
      data-testid="cal-day" data-day={day} onClick={() => onSelect(day)} onKeyDown={onKey}>
      <span className={number.join(" ")}>{day}</span>
      {events.length > 0 ? (
        <span className="cal-dots">
          {events.slice(0, MAX_DOTS).map((ev, i) => (
            <span key={`${String(ev.id)}-${i}`} className="cal-dot" title={textOf(ev.title)} />
          ))}
          {events.length > MAX_DOTS ? <span className="cal-more">{`+${events.length - MAX_DOTS}`}</span> : null}
        </span>
      ) : null}
      {events.slice(0, MAX_CHIPS).map((ev, i) => {
        const title = textOf(ev.title);
        return (
          <button key={`${String(ev.id)}-${i}`} type="button" className="cal-chip" data-testid="cal-chip" title={title}
            onClick={(e) => {
              e.stopPropagation();
              onOpen(ev);
            }}>
            {isAllDay(ev) ? title : `${clockOf(ev.start_at)} ${title}`}
          </button>
        );
      })}
    </div>
  );
}
