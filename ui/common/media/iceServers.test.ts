import { describe, expect, it } from "vitest";
import { iceServers } from "./iceServers";

describe("the ICE servers", () => {
  it.each([["call", 2], ["meeting", 4]] as const)("a %s asks %i distinct public STUN servers and no relay", (use, n) => {
    const list = iceServers(use);
    const urls = list.map((s) => s.urls);
    expect(urls).toHaveLength(n);
    expect(new Set(urls).size).toBe(n);
    for (const s of list) {
      expect(s.urls).toMatch(/^stun:[a-z0-9.-]+:\d+$/);
      expect(s).not.toHaveProperty("credential");
    }
  });

  it("a call's servers are among the meeting's, and each connection gets its own copy", () => {
    const meeting = iceServers("meeting").map((s) => s.urls);
    for (const s of iceServers("call")) expect(meeting).toContain(s.urls);
    const a = iceServers("call");
    a[0].urls = "turn:changed";
    expect(iceServers("call")[0].urls).not.toBe("turn:changed");
  });
});
