import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTypingNotice, type TypingRule } from "./typing";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const CHAT: TypingRule = { idleMs: 3000, renewMs: 0, blank: "empty" };
const CHANNEL: TypingRule = { idleMs: 3000, renewMs: 2000, blank: "whitespace" };

function notice(rule: TypingRule) {
  const sent: [string, boolean][] = [];
  const hook = renderHook(() => useTypingNotice<string>((to, typing) => sent.push([to, typing]), rule));
  return { sent, n: hook.result.current, unmount: hook.unmount };
}

describe("typing notice", () => {
  it("in a chat: every change tells, one stop follows the last change after the quiet spell", () => {
    const { sent, n } = notice(CHAT);
    for (const t of ["п", "пр", "при"]) {
      n.changed("anna", t);
      vi.advanceTimersByTime(1000);
    }
    expect(sent).toEqual([["anna", true], ["anna", true], ["anna", true]]);
    vi.advanceTimersByTime(1999);
    expect(sent).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(sent.at(-1)).toEqual(["anna", false]);
  });

  it("in a channel: told again only every two seconds while typing goes on", () => {
    const { sent, n } = notice(CHANNEL);
    for (let i = 1; i <= 6; i++) {
      n.changed("ch1", "x".repeat(i));
      vi.advanceTimersByTime(500);
    }
    // Changes at 0, 0.5, …, 2.5 s: told at 0 and at 2 s.
    expect(sent).toEqual([["ch1", true], ["ch1", true]]);
  });

  it.each([
    ["chat", " ", CHAT, [["t", true], ["t", true]]],
    ["channel", " ", CHANNEL, [["t", true], ["t", false]]],
    ["chat", "", CHAT, [["t", true], ["t", false]]],
  ] as const)("%s: the text becoming %j", (_, text, rule, want) => {
    const { sent, n } = notice(rule);
    n.changed("t", "a");
    vi.advanceTimersByTime(2500);
    n.changed("t", text);
    expect(sent).toEqual(want);
  });

  it("a stop goes where the start went, and leaving tells once", () => {
    const { sent, n, unmount } = notice(CHAT);
    n.changed("anna", "a");
    expect(n.stop(true)).toBe(true);
    expect(n.stop(true)).toBe(false);
    n.changed("boris", "b");
    unmount();
    vi.advanceTimersByTime(5000);
    expect(sent).toEqual([["anna", true], ["anna", false], ["boris", true], ["boris", false]]);
  });
});
