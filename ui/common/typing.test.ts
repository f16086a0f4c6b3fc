import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TYPING_IDLE_MS, TYPING_RENEW_MS, TYPING_SHOWN_MS, TypingNotice } from "./typing";

const clock = {
  now: () => Date.now(),
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms) as unknown as number,
  clearTimeout: (id: number) => clearTimeout(id),
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("TypingNotice", () => {
  it("renews sooner than the receiver forgets", () => {
    expect(TYPING_RENEW_MS).toBeLessThan(TYPING_SHOWN_MS);
  });

  it("says typing on each change, and stopped once the text has been still", () => {
    const sent: boolean[] = [];
    const n = new TypingNotice((t) => sent.push(t), 0, clock);
    n.changed("п");
    vi.advanceTimersByTime(TYPING_IDLE_MS - 1);
    n.changed("пр");
    vi.advanceTimersByTime(TYPING_IDLE_MS - 1);
    expect(sent).toEqual([true, true]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([true, true, false]);
    // Nothing more: the notice was withdrawn once.
    vi.advanceTimersByTime(10 * TYPING_IDLE_MS);
    n.stop();
    expect(sent).toEqual([true, true, false]);
  });

  it("renews no sooner than its renewal time while the user goes on typing", () => {
    const sent: boolean[] = [];
    const n = new TypingNotice((t) => sent.push(t), TYPING_RENEW_MS, clock);
    for (let i = 0; i < 6; i++) {
      n.changed(`текст ${i}`);
      vi.advanceTimersByTime(500);
    }
    // 0 ms: typing; 2000 ms: typing again; 2500 ms: still quiet.
    expect(sent).toEqual([true, true]);
    vi.advanceTimersByTime(TYPING_IDLE_MS);
    expect(sent).toEqual([true, true, false]);
    // After a stop the next change says typing at once.
    n.changed("снова");
    expect(sent).toEqual([true, true, false, true]);
  });

  it.each([
    ["an emptied text", (n: TypingNotice) => n.changed("")],
    ["blanks alone", (n: TypingNotice) => n.changed("   ")],
    ["leaving the conversation", (n: TypingNotice) => n.stop()],
  ])("%s withdraws the notice at once, and only a standing one", (_name, act) => {
    const sent: boolean[] = [];
    const n = new TypingNotice((t) => sent.push(t), 0, clock);
    act(n);
    expect(sent).toEqual([]);
    n.changed("а");
    act(n);
    expect(sent).toEqual([true, false]);
    vi.advanceTimersByTime(TYPING_IDLE_MS * 2);
    expect(sent).toEqual([true, false]);
  });
});
