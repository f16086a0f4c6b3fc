// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACTIVITY_CHANNEL, ACTIVITY_REPORT_MS, IDLE_MS, reportActivity, startIdleRule, wasAutoAway, watchIdle } from "./idle";
import type { MyStatus } from "../store/records";

// A hand-driven clock: timers fire only when the test says so.
function rig(initial: MyStatus) {
  let status = initial;
  let pending: { fn: () => void; ms: number } | null = null;
  const sets: MyStatus[] = [];
  const rule = startIdleRule({
    getStatus: () => status,
    setStatus: (s) => {
      status = s;
      sets.push(s);
    },
    setTimer: (fn, ms) => (pending = { fn, ms }),
    clearTimer: () => (pending = null),
  });
  return {
    rule,
    sets,
    fire() {
      const p = pending;
      pending = null;
      p?.fn();
    },
    user(s: MyStatus) {
      status = s;
    },
    get status() {
      return status;
    },
    get armedFor() {
      return pending?.ms ?? null;
    },
  };
}

describe("auto-away", () => {
  it("arms five minutes at start and again on every input", () => {
    const r = rig("online");
    expect(r.armedFor).toBe(IDLE_MS);
    r.fire();
    r.rule.input();
    expect(r.armedFor).toBe(IDLE_MS);
  });

  it("turns online to away, and back at the next input", () => {
    const r = rig("online");
    r.fire();
    expect(r.status).toBe("away");
    r.rule.input();
    expect(r.status).toBe("online");
    expect(r.sets).toEqual(["away", "online"]);
    r.rule.input();
    expect(r.sets).toEqual(["away", "online"]);
  });

  it.each<MyStatus>(["dnd", "away", "na", "invisible"])("leaves %s alone when idle", (s) => {
    const r = rig(s);
    r.fire();
    r.rule.input();
    expect(r.sets).toEqual([]);
    expect(r.status).toBe(s);
  });

  it("keeps a status the user chose while away", () => {
    const r = rig("online");
    r.fire();
    r.user("dnd");
    r.rule.input();
    expect(r.status).toBe("dnd");
    expect(r.sets).toEqual(["away"]);
  });

  it("does nothing after it is stopped", () => {
    const r = rig("online");
    r.rule.stop();
    expect(r.armedFor).toBeNull();
    r.rule.input();
    expect(r.armedFor).toBeNull();
  });
});

describe("one rule for the program", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    localStorage.clear();
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  // Messages on the channel arrive on a later turn of the event loop: a listener of its own
  // tells when the last one has gone round (channels deliver in the order posted).
  let seen = 0;
  let probe: BroadcastChannel;
  beforeEach(() => {
    seen = 0;
    probe = new BroadcastChannel(ACTIVITY_CHANNEL);
    probe.onmessage = () => seen++;
  });
  afterEach(() => probe.close());
  const delivered = async (count: number) => {
    for (let i = 0; i < 1000 && seen < count; i++) await new Promise((r) => setImmediate(r));
    expect(seen).toBe(count);
    // The other listeners of the same message run in the same round.
    await new Promise((r) => setImmediate(r));
  };

  it("counts the input a chat window reports, so work there keeps the user online", async () => {
    let status: MyStatus = "online";
    const stop = watchIdle(() => status, (s) => (status = s));
    const chatWindow = new BroadcastChannel(ACTIVITY_CHANNEL);
    vi.advanceTimersByTime(IDLE_MS - 1_000);
    chatWindow.postMessage("input");
    await delivered(1);
    vi.advanceTimersByTime(IDLE_MS - 1_000);
    expect(status).toBe("online");
    vi.advanceTimersByTime(1_000);
    expect(status).toBe("away");
    expect(wasAutoAway()).toBe(true);
    chatWindow.postMessage("input");
    await delivered(2);
    expect(status).toBe("online");
    expect(wasAutoAway()).toBe(false);
    chatWindow.close();
    stop();
  });

  it("a chat window reports its input, at most every ten seconds, and never sets a status itself", async () => {
    const heard: unknown[] = [];
    const main = new BroadcastChannel(ACTIVITY_CHANNEL);
    main.onmessage = (e) => heard.push(e.data);
    const stop = reportActivity();
    for (let i = 0; i < 5; i++) document.dispatchEvent(new Event("mousemove"));
    await delivered(1);
    expect(heard).toEqual(["input"]);
    vi.advanceTimersByTime(ACTIVITY_REPORT_MS);
    document.dispatchEvent(new Event("keydown"));
    await delivered(2);
    expect(heard).toEqual(["input", "input"]);
    stop();
    main.close();
  });

  it("a status chosen after an automatic away clears its mark", () => {
    let status: MyStatus = "online";
    const watchers: (() => void)[] = [];
    const stop = watchIdle(() => status, (s) => {
      status = s;
      for (const w of watchers) w();
    }, (fn) => {
      watchers.push(fn);
      return () => undefined;
    });
    vi.advanceTimersByTime(IDLE_MS);
    expect(wasAutoAway()).toBe(true);
    status = "away"; // the user picks "away" themselves
    for (const w of watchers) w();
    expect(wasAutoAway()).toBe(false);
    stop();
  });
});
