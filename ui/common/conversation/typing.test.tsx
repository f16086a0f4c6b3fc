// The timings and the blank rule are the typing rule's own (common/typing.test.ts); here: a
// notice per conversation, and where its stop goes.
import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TYPING_RENEW_MS } from "../typing";
import { useTypingNotice } from "./typing";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function notice<T>(renewMs: number, keyOf?: (t: T) => string) {
  const sent: [T, boolean][] = [];
  const hook = renderHook(() => useTypingNotice<T>((to, typing) => sent.push([to, typing]), renewMs, keyOf));
  return { sent, n: hook.result.current, unmount: hook.unmount };
}

describe("typing notice of a composer", () => {
  it("a stop goes where the start went: to the conversation left, before the new one is told", () => {
    const { sent, n, unmount } = notice<string>(0);
    n.changed("anna", "a");
    n.changed("boris", "b");
    expect(n.stop()).toBe(true);
    expect(n.stop()).toBe(false);
    n.changed("boris", "c");
    unmount();
    vi.advanceTimersByTime(5000);
    expect(sent).toEqual([["anna", true], ["anna", false], ["boris", true], ["boris", false], ["boris", true], ["boris", false]]);
  });

  it("a target handed in anew is the same conversation by its key: renewals keep their pace", () => {
    const { sent, n } = notice<{ org: string; ch: string }>(TYPING_RENEW_MS, (t) => `${t.org}/${t.ch}`);
    for (let i = 1; i <= 6; i++) {
      n.changed({ org: "o", ch: "c" }, "x".repeat(i));
      vi.advanceTimersByTime(500);
    }
    // Changes at 0, 0.5, …, 2.5 s: told at 0 and at 2 s, nothing withdrawn in between.
    expect(sent.map(([, on]) => on)).toEqual([true, true]);
  });
});
