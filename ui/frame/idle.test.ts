import { describe, expect, it } from "vitest";
import { startIdleRule, IDLE_MS } from "./idle";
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
