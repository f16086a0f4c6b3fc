// Dates, times and durations as the interface shows them: Russian locale, local time.
// Record times from the program are Unix seconds; the page's own clock is milliseconds.
// Each formatter says which it takes.

const LOCALE = "ru-RU";
const DAY_MS = 86_400_000;

type DateLike = Date | number | string;

// Building an Intl formatter costs far more than using one, and lists format a time per row:
// each shape is built once, on first use.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify(options);
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(LOCALE, options);
    formatters.set(key, f);
  }
  return f;
}
const TIME: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };
const WEEKDAY: Intl.DateTimeFormatOptions = { weekday: "short" };
const DAY_SHORT_MONTH: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };
const DAY_MONTH: Intl.DateTimeFormatOptions = { day: "numeric", month: "long" };
const LONG_DATE: Intl.DateTimeFormatOptions = { day: "numeric", month: "long", year: "numeric" };

function toDate(v: DateLike): Date | null {
  const d = v instanceof Date ? new Date(v.getTime()) : new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

function sameCalendarDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "09:05": the local clock time with two-digit hour and minute; empty for no valid time.
// Takes a Date, milliseconds or a date text.
export function formatTime(when: DateLike): string {
  const d = toDate(when);
  return d ? formatter(TIME).format(d) : "";
}

// The same for a record time in Unix seconds.
export function formatTimeSec(seconds: number): string {
  return formatTime(seconds * 1000);
}

// The time of a row in a list, from Unix seconds: the clock time on the same calendar day
// as now, the short weekday ("пн") when fewer than 7 whole days lie between, else day and
// short month ("5 мар.").
export function formatListTime(seconds: number, nowMs: number = Date.now()): string {
  const d = toDate(seconds * 1000);
  if (!d) return "";
  const now = new Date(nowMs);
  if (sameCalendarDay(d, now)) return formatTime(d);
  if (Math.floor((nowMs - d.getTime()) / DAY_MS) < 7) return formatter(WEEKDAY).format(d);
  return formatter(DAY_SHORT_MONTH).format(d);
}

// The day separator's label for a time in milliseconds: by whole 24-hour periods before
// now, 0 is "Сегодня", 1 "Вчера", anything else day and full month name ("5 марта"), with
// the year when it is not this year's: last March must not share a label with this March.
export function dayLabel(whenMs: number, nowMs: number = Date.now()): string {
  const d = toDate(whenMs);
  if (!d) return "";
  const days = Math.floor((nowMs - d.getTime()) / DAY_MS);
  if (days === 0) return "Сегодня";
  if (days === 1) return "Вчера";
  return formatter(d.getFullYear() === new Date(nowMs).getFullYear() ? DAY_MONTH : LONG_DATE).format(d);
}

// Day, month name and year: "5 марта 2025 г.". Empty for no valid date.
export function formatLongDate(when: DateLike): string {
  const d = toDate(when);
  return d ? formatter(LONG_DATE).format(d) : "";
}

// A span of seconds in its largest whole unit: "45с", "5м", "2ч", "3д" (negative counts as 0).
export function formatDuration(seconds: number): string {
  const n = Math.max(0, Math.floor(seconds));
  if (n < 60) return `${n}с`;
  if (n < 3600) return `${Math.floor(n / 60)}м`;
  if (n < 86_400) return `${Math.floor(n / 3600)}ч`;
  return `${Math.floor(n / 86_400)}д`;
}

// What is left until an expiry time (Unix seconds) in the same units; empty without one.
export function expiryCountdown(expireAt: number | null | undefined, nowMs: number = Date.now()): string {
  if (expireAt === null || expireAt === undefined || !Number.isFinite(expireAt)) return "";
  return formatDuration(expireAt - Math.floor(nowMs / 1000));
}

// A running time as minutes and seconds, each at least two digits: "03:07", "125:00".
export function formatClock(seconds: number): string {
  const n = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(n / 60)).padStart(2, "0")}:${String(n % 60).padStart(2, "0")}`;
}
