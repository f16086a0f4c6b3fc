// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { CalendarEvent } from "../../store/records";
import {
  DATE_MISSING, TITLE_MISSING, eventPayload, eventsByDay, isOnDay, localToUtc, monthCells, monthRange, nextMonth,
  previousMonth, shortKey, startDateText, statusLook, timeSpan, utcDayBound, type EventForm,
} from "./rules";

// Node re-reads TZ whenever it is assigned, so one run can place the same moments in
// several zones: one east of UTC, one west (with its spring clock change), and UTC itself.
const ZONE0 = process.env.TZ;
const inZone = <T>(tz: string, fn: () => T): T => {
  process.env.TZ = tz;
  return fn();
};
afterEach(() => {
  if (ZONE0 === undefined) delete process.env.TZ;
  else process.env.TZ = ZONE0;
});

const ev = (start: unknown, end: unknown, allDay = false): CalendarEvent =>
  ({ id: "e", org_id: "o", title: "t", start_at: start, end_at: end, is_all_day: allDay }) as CalendarEvent;

describe("month grid", () => {
  // month is 0-based; lead = empty cells before the 1st
  it.each([
    ["March 2025 (1st a Saturday)", 2025, 2, 5, 31, 42],
    ["June 2025 (1st a Sunday)", 2025, 5, 6, 30, 42],
    ["December 2024 (1st a Sunday)", 2024, 11, 6, 31, 42],
    ["September 2025 (1st a Monday)", 2025, 8, 0, 30, 35],
    ["February 2024 (leap)", 2024, 1, 3, 29, 35],
    ["February 2023", 2023, 1, 2, 28, 35],
    ["February 2021 (Monday to Sunday, four whole weeks)", 2021, 1, 0, 28, 28],
    ["February 2000 (leap by the 400 rule)", 2000, 1, 1, 29, 35],
    ["February 1900 (no leap)", 1900, 1, 3, 28, 35],
  ])("%s", (_n, year, month, lead, days, total) => {
    for (const tz of ["Asia/Tokyo", "America/New_York"]) {
      const cells = inZone(tz, () => monthCells(year, month));
      expect(cells.length).toBe(total);
      expect(cells.slice(0, lead).every((c) => c === null)).toBe(true);
      expect(cells[lead]).toBe(1);
      expect(cells.filter((c) => c !== null)).toEqual(Array.from({ length: days }, (_, i) => i + 1));
      expect(cells.slice(lead + days).every((c) => c === null)).toBe(true);
      // Every Monday sits in the first column.
      for (let i = lead; i < lead + days; i++) {
        expect(new Date(year, month, cells[i] as number).getDay() === 1).toBe(i % 7 === 0);
      }
    }
  });

  it("pages across the year's ends", () => {
    expect(previousMonth({ year: 2025, month: 0 })).toEqual({ year: 2024, month: 11 });
    expect(previousMonth({ year: 2025, month: 5 })).toEqual({ year: 2025, month: 4 });
    expect(nextMonth({ year: 2025, month: 11 })).toEqual({ year: 2026, month: 0 });
    expect(nextMonth({ year: 2025, month: 5 })).toEqual({ year: 2025, month: 6 });
  });
});

describe("the month asked for", () => {
  it.each([
    ["Europe/Moscow", 2025, 2, "2025-02-28T21:00:00.000Z", "2025-03-31T20:59:59.000Z"],
    // New York changes to summer time on 9 March: the month starts at UTC−5, ends at UTC−4.
    ["America/New_York", 2025, 2, "2025-03-01T05:00:00.000Z", "2025-04-01T03:59:59.000Z"],
    ["UTC", 2024, 1, "2024-02-01T00:00:00.000Z", "2024-02-29T23:59:59.000Z"],
    ["Asia/Tokyo", 2024, 11, "2024-11-30T15:00:00.000Z", "2024-12-31T14:59:59.000Z"],
  ])("%s %i/%i: local 00:00 of the 1st to local 23:59:59 of the last day", (tz, y, m, from, to) => {
    expect(inZone(tz, () => monthRange(y, m))).toEqual({ from, to });
  });
});

describe("which day an event falls on", () => {
  const daysIn = (tz: string, e: CalendarEvent, year = 2025, month = 2) =>
    inZone(tz, () => [...eventsByDay([e], year, month).keys()]);

  it.each([
    // 22:30 UTC on the 5th is already the 6th east of UTC and still the 5th west of it.
    ["a late-evening UTC meeting", ev("2025-03-05T22:30:00.000Z", "2025-03-05T23:30:00.000Z"),
      { "Europe/Moscow": [6], "America/New_York": [5], UTC: [5] }],
    // 02:00 UTC on the 6th is the 6th east and the evening of the 5th west.
    ["an early-morning UTC meeting", ev("2025-03-06T02:00:00.000Z", "2025-03-06T03:00:00.000Z"),
      { "Europe/Moscow": [6], "America/New_York": [5], UTC: [6] }],
    // A meeting across local midnight shows on both days.
    ["a meeting across local midnight", ev("2025-03-05T20:30:00.000Z", "2025-03-05T21:30:00.000Z"),
      { "Europe/Moscow": [5, 6], "America/New_York": [5], UTC: [5] }],
    // An all-day event stays on its date in every zone.
    ["an all-day event", ev("2025-03-05T00:00:00.000Z", "2025-03-05T23:59:59.000Z", true),
      { "Europe/Moscow": [5], "America/New_York": [5], UTC: [5] }],
    ["a three-day all-day event", ev("2025-03-05T00:00:00.000Z", "2025-03-07T23:59:59.000Z", true),
      { "Europe/Moscow": [5, 6, 7], "America/New_York": [5, 6, 7], UTC: [5, 6, 7] }],
    ["an event without an end", ev("2025-03-10T09:00:00.000Z", undefined),
      { "Europe/Moscow": [10], "America/New_York": [10], UTC: [10] }],
    ["an event whose end does not read", ev("2025-03-10T09:00:00.000Z", "потом"),
      { "Europe/Moscow": [10], "America/New_York": [10], UTC: [10] }],
    ["an event whose start does not read", ev("завтра", "2025-03-10T09:00:00.000Z"),
      { "Europe/Moscow": [], "America/New_York": [], UTC: [] }],
    ["an event whose start is not text", ev(1741597200000, "2025-03-10T09:00:00.000Z"),
      { "Europe/Moscow": [], "America/New_York": [], UTC: [] }],
  ])("%s", (_n, e, expected) => {
    for (const [tz, days] of Object.entries(expected)) expect([tz, daysIn(tz, e)]).toEqual([tz, days]);
  });

  it("an event from the 30th to the 2nd shows on the 30th, the 31st, the 1st and the 2nd", () => {
    for (const tz of ["Europe/Moscow", "America/New_York"]) {
      const e = inZone(tz, () => ev(new Date(2025, 2, 30, 15).toISOString(), new Date(2025, 3, 2, 11).toISOString()));
      expect(daysIn(tz, e, 2025, 2)).toEqual([30, 31]);
      expect(daysIn(tz, e, 2025, 3)).toEqual([1, 2]);
      expect(daysIn(tz, e, 2025, 1)).toEqual([]);
    }
  });

  it("the day's bounds are its local 00:00 and 23:59:59", () => {
    inZone("Europe/Moscow", () => {
      const at = (h: number, m: number, s: number) => new Date(2025, 2, 5, h, m, s).toISOString();
      expect(isOnDay(ev(at(23, 59, 59), at(23, 59, 59)), 2025, 2, 5)).toBe(true);
      expect(isOnDay(ev(at(23, 59, 59), at(23, 59, 59)), 2025, 2, 6)).toBe(false);
      expect(isOnDay(ev(at(0, 0, 0), at(0, 0, 0)), 2025, 2, 5)).toBe(true);
      expect(isOnDay(ev(at(0, 0, 0), at(0, 0, 0)), 2025, 2, 4)).toBe(false);
    });
  });
});

describe("times shown", () => {
  it.each([
    ["Europe/Moscow", "09:30 – 10:30", "5 марта 2025 г."],
    ["America/New_York", "01:30 – 02:30", "5 марта 2025 г."],
    ["Asia/Tokyo", "15:30 – 16:30", "5 марта 2025 г."],
    ["America/Los_Angeles", "22:30 – 23:30", "4 марта 2025 г."],
  ])("%s: local clock times and the local start date", (tz, span, date) => {
    const e = ev("2025-03-05T06:30:00.000Z", "2025-03-05T07:30:00.000Z");
    expect(inZone(tz, () => [timeSpan(e), startDateText(e)])).toEqual([span, date]);
  });

  it("an all-day event's date is its UTC date in every zone; an end that does not read is left out", () => {
    const e = ev("2025-03-05T00:00:00.000Z", "2025-03-05T23:59:59.000Z", true);
    for (const tz of ["America/Los_Angeles", "Asia/Tokyo"]) expect(inZone(tz, () => startDateText(e))).toBe("5 марта 2025 г.");
    expect(inZone("UTC", () => timeSpan(ev("2025-03-05T06:30:00.000Z", null)))).toBe("06:30");
    expect(inZone("UTC", () => [timeSpan(ev("скоро", null)), startDateText(ev("скоро", null))])).toEqual(["", ""]);
  });
});

describe("statuses", () => {
  it.each([
    ["accepted", "✅ Принято", "#38a169", "✅"],
    ["declined", "❌ Отклонено", "#c0392b", "❌"],
    ["tentative", "❓ Под вопросом", "#d69e2e", "❓"],
    ["pending", "⏳ Ожидает", "#718096", "⏳"],
    ["none", "—", "#718096", "⏳"],
    ["maybe", "—", "#718096", "⏳"],
    ["constructor", "—", "#718096", "⏳"],
    [undefined, "—", "#718096", "⏳"],
    [{ label: "x" }, "—", "#718096", "⏳"],
  ])("%s", (status, label, colour, icon) => {
    expect(statusLook(status)).toEqual({ label, colour, icon });
  });

  it("keys are cut to 14 whole characters", () => {
    expect(shortKey("ABCDEFGHIJKLMNOPQRSTUVWXYZ")).toBe("ABCDEFGHIJKLMN…");
    expect(shortKey("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀")).toBe(`${"😀".repeat(14)}…`);
    expect(shortKey(null)).toBe("…");
  });
});

describe("the create payload", () => {
  const form = (over: Partial<EventForm> = {}): EventForm => ({
    title: "  Планёрка  ", description: " план ", location: " 3-й этаж ", allDay: false,
    startDate: "2025-03-05", startTime: "09:00", endDate: "2025-03-05", endTime: "10:00", attendees: [], ...over,
  });

  it.each([
    ["Europe/Moscow", "2025-03-05T06:00:00.000Z", "2025-03-05T07:00:00.000Z"],
    ["America/New_York", "2025-03-05T14:00:00.000Z", "2025-03-05T15:00:00.000Z"],
    ["UTC", "2025-03-05T09:00:00.000Z", "2025-03-05T10:00:00.000Z"],
  ])("%s: a timed event's date and time are read as local time", (tz, startAt, endAt) => {
    expect(inZone(tz, () => eventPayload(form({ attendees: ["PK_B", "PK_A"] })))).toEqual({
      payload: {
        title: "Планёрка", description: "план", location: "3-й этаж", is_all_day: false,
        start_at: startAt, end_at: endAt, attendee_pks: ["PK_B", "PK_A"],
      },
    });
  });

  it.each([
    // A late local time west of UTC is the next UTC day; an early one east of UTC the previous.
    ["America/New_York", "2025-03-05", "23:30", "2025-03-06T04:30:00.000Z"],
    ["Asia/Tokyo", "2025-03-05", "06:00", "2025-03-04T21:00:00.000Z"],
    // Summer time: New York is UTC−4 after 9 March.
    ["America/New_York", "2025-03-10", "09:00", "2025-03-10T13:00:00.000Z"],
    ["UTC", "2024-02-29", "12:00", "2024-02-29T12:00:00.000Z"],
    ["UTC", "2023-02-29", "12:00", null],
    ["UTC", "2025-03-05", "", null],
    ["UTC", "", "09:00", null],
    ["UTC", "2025-03-05", "24:00", null],
  ])("%s: %s %s is %s", (tz, date, time, utc) => {
    expect(inZone(tz, () => localToUtc(date, time))).toBe(utc);
  });

  it("an all-day event runs from the start date at 00:00:00 UTC to the end date at 23:59:59 UTC in any zone", () => {
    for (const tz of ["Asia/Tokyo", "America/Los_Angeles"]) {
      const out = inZone(tz, () => eventPayload(form({ allDay: true, startTime: "", endTime: "", endDate: "2025-03-07" })));
      expect(out).toMatchObject({ payload: { is_all_day: true, start_at: "2025-03-05T00:00:00.000Z", end_at: "2025-03-07T23:59:59.000Z" } });
    }
    expect(utcDayBound("2025-13-01", false)).toBeNull();
  });

  it.each([
    ["a blank title", form({ title: "   " }), TITLE_MISSING],
    ["a cleared date", form({ endDate: "" }), DATE_MISSING],
    ["a cleared time", form({ startTime: "" }), DATE_MISSING],
  ])("%s is refused with a text", (_n, f, error) => {
    expect(eventPayload(f)).toEqual({ error });
  });

  it("an end before the start is sent as it is", () => {
    const out = inZone("UTC", () => eventPayload(form({ endDate: "2025-03-04" })));
    expect(out).toMatchObject({ payload: { start_at: "2025-03-05T09:00:00.000Z", end_at: "2025-03-04T10:00:00.000Z" } });
  });
});
