// The calendar's rules, kept apart from the views: the month grid, which events fall on a
// day, the texts of times and statuses, and the create form's payload.
//
// Two clocks meet here. A timed event is a moment: it is placed and shown in the user's
// local time. An all-day event is a date: it is sent as that date from 00:00:00 to 23:59:59
// UTC and placed by its UTC dates, so it stays on the day it was made for in every time zone
// (read as local moments it would spill onto the neighbouring day east or west of UTC).
import type { CalendarAttendee, CalendarEvent } from "../../store/records";

export const MONTHS = [
  "Январь", "Февраль", "Март", "Апрель", "Май", "Июнь",
  "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь",
];

export const WEEKDAYS = ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"];

export const MAX_DOTS = 3;
export const MAX_CHIPS = 2;

// ---- attendance ------------------------------------------------------------------------

export interface StatusLook {
  label: string;
  colour: string;
  icon: string;
}

const GREY = "#718096";

const STATUSES = new Map<string, StatusLook>([
  ["accepted", { label: "✅ Принято", colour: "#38a169", icon: "✅" }],
  ["declined", { label: "❌ Отклонено", colour: "#c0392b", icon: "❌" }],
  ["tentative", { label: "❓ Под вопросом", colour: "#d69e2e", icon: "❓" }],
  ["pending", { label: "⏳ Ожидает", colour: GREY, icon: "⏳" }],
]);

const UNKNOWN_STATUS: StatusLook = { label: "—", colour: GREY, icon: "⏳" };

// Looked up in a map, so a status such as "constructor" from the server is simply unknown.
export function statusLook(status: unknown): StatusLook {
  return (typeof status === "string" && STATUSES.get(status)) || UNKNOWN_STATUS;
}

export interface RsvpChoice {
  status: string;
  text: string;
  colour: string;
}

export const RSVP_CHOICES: RsvpChoice[] = [
  { status: "accepted", text: "✅ Принять", colour: "#38a169" },
  { status: "tentative", text: "❓ Возможно", colour: "#d69e2e" },
  { status: "declined", text: "❌ Отклонить", colour: "#c0392b" },
];

// ---- reading server records --------------------------------------------------------------

// A field meant as text, shown as text whatever arrives: numbers as digits, anything else
// (objects, lists, null) as nothing.
export function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return "";
}

export function attendeesOf(ev: CalendarEvent): CalendarAttendee[] {
  const list: unknown = ev.attendees;
  if (!Array.isArray(list)) return [];
  return list.filter((a): a is CalendarAttendee => typeof a === "object" && a !== null && !Array.isArray(a));
}

// The first 14 characters of a key (whole characters, never half a surrogate pair) and "…".
export function shortKey(pk: unknown): string {
  return `${Array.from(textOf(pk)).slice(0, 14).join("")}…`;
}

const timeOf = (v: unknown): number => (typeof v === "string" ? Date.parse(v) : NaN);

export const isAllDay = (ev: CalendarEvent): boolean => ev.is_all_day === true;

// ---- the month grid ----------------------------------------------------------------------

export interface YearMonth {
  year: number;
  // 0 = January
  month: number;
}

export const previousMonth = ({ year, month }: YearMonth): YearMonth =>
  month === 0 ? { year: year - 1, month: 11 } : { year, month: month - 1 };

export const nextMonth = ({ year, month }: YearMonth): YearMonth =>
  month === 11 ? { year: year + 1, month: 0 } : { year, month: month + 1 };

export const daysInMonth = (year: number, month: number): number => new Date(year, month + 1, 0).getDate();

// The cells of a month, weeks beginning on Monday: empty cells (null) before the 1st, one
// cell per day, and empty cells up to a whole week.
export function monthCells(year: number, month: number): (number | null)[] {
  const lead = (new Date(year, month, 1).getDay() + 6) % 7;
  const cells: (number | null)[] = Array.from({ length: lead }, () => null);
  const days = daysInMonth(year, month);
  for (let d = 1; d <= days; d++) cells.push(d);
  while (cells.length % 7 !== 0) cells.push(null);
  return cells;
}

// Saturday or Sunday.
export const isWeekend = (year: number, month: number, day: number): boolean => {
  const wd = new Date(year, month, day).getDay();
  return wd === 0 || wd === 6;
};

// What the calendar asks the server for: the shown month from its first day at local 00:00
// to its last day at local 23:59:59, as UTC texts.
export function monthRange(year: number, month: number): { from: string; to: string } {
  return {
    from: new Date(year, month, 1, 0, 0, 0, 0).toISOString(),
    to: new Date(year, month + 1, 0, 23, 59, 59, 0).toISOString(),
  };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

// "2025-03-05": the value of a date input for a day of the local calendar.
export const dateKey = (year: number, month: number, day: number): string =>
  `${String(year).padStart(4, "0")}-${pad2(month + 1)}-${pad2(day)}`;

export function localDateKey(d: Date): string {
  return dateKey(d.getFullYear(), d.getMonth(), d.getDate());
}

const utcDateKey = (ms: number): string => new Date(ms).toISOString().slice(0, 10);

// Whether an event falls on a day of the local calendar. A timed event does when it starts
// no later than the day's end and ends no earlier than its start (an end that is missing or
// does not read counts as the start); an all-day event does when the day lies between its
// UTC start and end dates. A start that does not read places it nowhere.
export function isOnDay(ev: CalendarEvent, year: number, month: number, day: number): boolean {
  const start = timeOf(ev.start_at);
  if (Number.isNaN(start)) return false;
  const parsedEnd = timeOf(ev.end_at);
  const end = Number.isNaN(parsedEnd) ? start : parsedEnd;
  if (isAllDay(ev)) {
    const key = dateKey(year, month, day);
    return utcDateKey(start) <= key && key <= utcDateKey(end);
  }
  const dayStart = new Date(year, month, day, 0, 0, 0, 0).getTime();
  const dayEnd = new Date(year, month, day, 23, 59, 59, 999).getTime();
  return start <= dayEnd && end >= dayStart;
}

export function eventsOfDay(events: CalendarEvent[], year: number, month: number, day: number): CalendarEvent[] {
  return events.filter((ev) => isOnDay(ev, year, month, day));
}

// The events of every day of a month, by day number.
export function eventsByDay(events: CalendarEvent[], year: number, month: number): Map<number, CalendarEvent[]> {
  const out = new Map<number, CalendarEvent[]>();
  const days = daysInMonth(year, month);
  for (let d = 1; d <= days; d++) {
    const list = eventsOfDay(events, year, month, d);
    if (list.length > 0) out.set(d, list);
  }
  return out;
}

// ---- times and dates shown -------------------------------------------------------------

// "09:30" in local time; empty when the text does not read.
export function clockOf(v: unknown): string {
  const t = timeOf(v);
  if (Number.isNaN(t)) return "";
  const d = new Date(t);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// The formatter is given a calendar date, not a moment: it reads that date at UTC noon, so
// the text never depends on the zone the formatter was built in.
let longDate: Intl.DateTimeFormat | null = null;

// "5 марта 2025 г." for a day of the calendar.
export function dayText(year: number, month: number, day: number): string {
  longDate ??= new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" });
  return longDate.format(new Date(Date.UTC(year, month, day, 12)));
}

// "09:30 – 10:30"; an end that does not read is left out.
export function timeSpan(ev: CalendarEvent): string {
  const start = clockOf(ev.start_at);
  const end = clockOf(ev.end_at);
  return end ? `${start} – ${end}` : start;
}

// "5 марта 2025 г.": the local date of a timed event's start, the UTC date of an all-day one.
export function startDateText(ev: CalendarEvent): string {
  const start = timeOf(ev.start_at);
  if (Number.isNaN(start)) return "";
  const d = new Date(start);
  return isAllDay(ev)
    ? dayText(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate())
    : dayText(d.getFullYear(), d.getMonth(), d.getDate());
}

// ---- the create form -------------------------------------------------------------------

export interface EventForm {
  title: string;
  description: string;
  location: string;
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
  // member keys in the order they were ticked
  attendees: string[];
}

export interface EventPayload {
  title: string;
  description: string;
  location: string;
  is_all_day: boolean;
  start_at: string;
  end_at: string;
  attendee_pks: string[];
}

export const TITLE_MISSING = "Введите название";
export const DATE_MISSING = "Укажите дату и время";

function dateParts(date: string): [number, number, number] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  // A date that rolls over (the 30th of February) is no date.
  const probe = new Date(Date.UTC(y, mo, d));
  return probe.getUTCFullYear() === y && probe.getUTCMonth() === mo && probe.getUTCDate() === d ? [y, mo, d] : null;
}

// A date and a clock time read in the user's time zone, as a UTC text.
export function localToUtc(date: string, time: string): string | null {
  const day = dateParts(date);
  const t = /^(\d{2}):(\d{2})$/.exec(time);
  if (!day || !t || Number(t[1]) > 23 || Number(t[2]) > 59) return null;
  const at = new Date(day[0], day[1], day[2], Number(t[1]), Number(t[2]), 0, 0);
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}

// A date at a fixed UTC clock time (the bounds of an all-day event).
export function utcDayBound(date: string, end: boolean): string | null {
  const day = dateParts(date);
  if (!day) return null;
  return new Date(Date.UTC(day[0], day[1], day[2], end ? 23 : 0, end ? 59 : 0, end ? 59 : 0, 0)).toISOString();
}

// The create command's payload, or the text the form shows instead. The end is not
// compared with the start.
export function eventPayload(form: EventForm): { payload: EventPayload } | { error: string } {
  const title = form.title.trim();
  if (!title) return { error: TITLE_MISSING };
  const startAt = form.allDay ? utcDayBound(form.startDate, false) : localToUtc(form.startDate, form.startTime);
  const endAt = form.allDay ? utcDayBound(form.endDate, true) : localToUtc(form.endDate, form.endTime);
  if (startAt === null || endAt === null) return { error: DATE_MISSING };
  return {
    payload: {
      title,
      description: form.description.trim(),
      location: form.location.trim(),
      is_all_day: form.allDay,
      start_at: startAt,
      end_at: endAt,
      attendee_pks: [...form.attendees],
    },
  };
}
