// Every case runs in one fixed zone (UTC+3 all year, no daylight saving), so local-time
// rules are checked against known wall clocks.
process.env.TZ = "Europe/Moscow";

import { describe, expect, it } from "vitest";
import {
  dayLabel, expiryCountdown, formatClock, formatDuration, formatListTime, formatLongDate, formatTime,
  formatTimeSec,
} from "./format";

// A wall-clock time in Moscow as milliseconds.
const msk = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => Date.UTC(y, mo - 1, d, h - 3, mi, s);
const sec = (ms: number) => ms / 1000;

const NOW = msk(2025, 3, 12, 10, 0); // Wednesday, 12 March 2025, 10:00

describe("formatTime", () => {
  it.each([
    [msk(2025, 3, 12, 9, 5), "09:05"],
    [msk(2025, 3, 12, 0, 0), "00:00"],
    [msk(2025, 3, 12, 23, 59, 59), "23:59"],
    [new Date(msk(2025, 1, 1, 7, 30)), "07:30"],
    ["2025-03-12T06:05:00Z", "09:05"],
    ["not a date", ""],
    [Number.NaN, ""],
  ])("%s -> %j", (when, out) => {
    expect(formatTime(when)).toBe(out);
  });

  it("reads record times as seconds", () => {
    expect(formatTimeSec(sec(msk(2025, 3, 12, 14, 7)))).toBe("14:07");
  });
});

describe("formatListTime", () => {
  it.each([
    ["earlier today", msk(2025, 3, 12, 0, 1), "00:01"],
    ["later today (clock ahead)", msk(2025, 3, 12, 18, 30), "18:30"],
    ["late yesterday, under 24 h ago", msk(2025, 3, 11, 23, 0), "вт"],
    ["6 days ago", msk(2025, 3, 6, 10, 0), "чт"],
    ["6 days and 23 h ago", msk(2025, 3, 5, 11, 0), "ср"],
    ["exactly 7 days ago", msk(2025, 3, 5, 10, 0), "5 мар."],
    ["last year", msk(2024, 12, 31, 12, 0), "31 дек."],
  ])("%s", (_what, when, out) => {
    expect(formatListTime(sec(when), NOW)).toBe(out);
  });
});

describe("dayLabel", () => {
  it.each([
    ["an hour ago", msk(2025, 3, 12, 9, 0), "Сегодня"],
    ["23:00 yesterday (fewer than 24 h)", msk(2025, 3, 11, 23, 0), "Сегодня"],
    ["25 hours ago", msk(2025, 3, 11, 9, 0), "Вчера"],
    ["47 hours ago", msk(2025, 3, 10, 11, 0), "Вчера"],
    ["48 hours ago", msk(2025, 3, 10, 10, 0), "10 марта"],
    ["in January of this year", msk(2025, 1, 2, 10, 0), "2 января"],
    ["in May of last year", msk(2024, 5, 1, 10, 0), "1 мая 2024 г."],
    ["this day last year", msk(2024, 3, 12, 9, 0), "12 марта 2024 г."],
  ])("%s", (_what, when, out) => {
    expect(dayLabel(when, NOW)).toBe(out);
  });
});

describe("formatLongDate", () => {
  it.each([
    [msk(2025, 3, 5), "5 марта 2025 г."],
    ["2024-12-31T20:59:00Z", "31 декабря 2024 г."],
    ["2024-12-31T21:00:00Z", "1 января 2025 г."],
    ["garbage", ""],
  ])("%s -> %j", (when, out) => {
    expect(formatLongDate(when)).toBe(out);
  });
});

describe("durations", () => {
  it.each([
    [0, "0с"],
    [-5, "0с"],
    [59.9, "59с"],
    [60, "1м"],
    [3599, "59м"],
    [3600, "1ч"],
    [86_399, "23ч"],
    [86_400, "1д"],
    [10 * 86_400 + 5, "10д"],
  ])("formatDuration(%s) = %s", (s, out) => {
    expect(formatDuration(s)).toBe(out);
  });

  it.each([
    [null, ""],
    [undefined, ""],
    [sec(NOW) - 10, "0с"],
    [sec(NOW), "0с"],
    [sec(NOW) + 45, "45с"],
    [sec(NOW) + 300, "5м"],
  ])("expiryCountdown(%s)", (at, out) => {
    expect(expiryCountdown(at, NOW)).toBe(out);
  });

  it.each([
    [0, "00:00"],
    [7, "00:07"],
    [187, "03:07"],
    [7500, "125:00"],
  ])("formatClock(%s) = %s", (s, out) => {
    expect(formatClock(s)).toBe(out);
  });
});
