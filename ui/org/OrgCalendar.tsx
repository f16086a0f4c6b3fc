// The organisation's calendar: a month of events with the selected day beside it, the
// detail of an event and the form for a new one. Each month shown is loaded afresh and
// replaces the events held; the store arms the reminders of what it loads.
import "../styles/calendar.css";
import { useEffect, useMemo, useState } from "react";
import { useUiStore } from "../store";
import type { CalendarEvent } from "../store/records";
import { DayPanel } from "./calendar/DayPanel";
import { MonthGrid } from "./calendar/MonthGrid";
import { NewOrgEventDialog } from "./calendar/NewOrgEventDialog";
import { OrgEventDialog } from "./calendar/OrgEventDialog";
import {
  MONTHS, dateKey, eventsByDay, localDateKey, monthRange, nextMonth, previousMonth, type YearMonth,
} from "./calendar/rules";

export function OrgCalendar() {
  const org = useUiStore((s) => s.activeOrg);
  if (!org || typeof org.id !== "string") return null;
  return <CalendarView orgId={org.id} />;
}

function CalendarView({ orgId }: { orgId: string }) {
  const events = useUiStore((s) => s.calendarEvents);
  const myPk = useUiStore((s) => s.identity?.public_key ?? "");
  const load = useUiStore((s) => s.loadOrgCalendar);
  const [shown, setShown] = useState<YearMonth>(() => {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() };
  });
  const [selected, setSelected] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);
  const [detail, setDetail] = useState<CalendarEvent | null>(null);
  const { year, month } = shown;

  useEffect(() => {
    const { from, to } = monthRange(year, month);
    load(orgId, from, to).catch((e: unknown) => console.warn("Calendar not loaded:", e));
  }, [load, orgId, year, month]);

  // An open event or form belongs to the organisation it was opened in.
  useEffect(() => {
    setDetail(null);
    setCreating(false);
  }, [orgId]);

  // Only this organisation's events: one of another (left from the last one shown) would
  // be answered or deleted here with its id.
  const own = useMemo(() => events.filter((e) => typeof e.org_id !== "string" || e.org_id === orgId), [events, orgId]);
  const byDay = useMemo(() => eventsByDay(own, year, month), [own, year, month]);
  const now = new Date();
  const today = now.getFullYear() === year && now.getMonth() === month ? now.getDate() : null;

  const page = (to: YearMonth) => {
    setShown(to);
    setSelected(null);
  };

  return (
    <section className="cal-view" data-testid="org-calendar" aria-label="Календарь">
      <header className="cal-header">
        <button type="button" className="cal-nav" aria-label="Предыдущий месяц" onClick={() => page(previousMonth(shown))}>‹</button>
        <h2 className="cal-month-title">{`${MONTHS[month]} ${year}`}</h2>
        <button type="button" className="cal-nav" aria-label="Следующий месяц" onClick={() => page(nextMonth(shown))}>›</button>
        <span className="cal-header-gap" />
        <button type="button" className="btn-primary cal-new" onClick={() => setCreating(true)}>+ Событие</button>
      </header>
      <div className="cal-body">
        <MonthGrid year={year} month={month} today={today} selected={selected} byDay={byDay}
          onSelect={(d) => setSelected((cur) => (cur === d ? null : d))} onOpen={setDetail} />
        {selected !== null ? (
          <DayPanel year={year} month={month} day={selected} events={byDay.get(selected) ?? []}
            onOpen={setDetail} onAdd={() => setCreating(true)} />
        ) : null}
      </div>
      {creating ? (
        <NewOrgEventDialog orgId={orgId} date={selected !== null ? dateKey(year, month, selected) : localDateKey(now)}
          onClose={() => setCreating(false)} />
      ) : null}
      {detail ? <OrgEventDialog event={detail} orgId={orgId} myPk={myPk} onClose={() => setDetail(null)} /> : null}
    </section>
  );
}
