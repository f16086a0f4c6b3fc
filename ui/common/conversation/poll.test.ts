import { describe, expect, it } from "vitest";
import { emptyPoll, pollOptions, pollReady } from "./poll";

describe("poll", () => {
  it("is ready with a question and two filled options; sends the non-blank ones untrimmed", () => {
    const d = { ...emptyPoll(), question: "Когда?", options: [" завтра ", ""] };
    expect(pollReady(d)).toBe(false);
    expect(pollReady({ ...d, options: [" завтра ", "   ", "сегодня"] })).toBe(true);
    expect(pollOptions({ ...d, options: [" завтра ", "   ", "сегодня"] })).toEqual([" завтра ", "сегодня"]);
    expect(pollReady({ ...d, question: "  ", options: ["a", "b"] })).toBe(false);
  });
});
