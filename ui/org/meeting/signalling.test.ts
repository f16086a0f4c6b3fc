import { describe, expect, it, vi } from "vitest";
import { peerCandidate } from "../../common/media/peerSignals";
import {
  isPolite, PeerNegotiator, readDescription, SerialQueue, sessionId, type SignalType,
} from "./signalling";
import { FakeConnection } from "./testing/fakeConnection";

const noEvents = { candidate: () => undefined, track: () => undefined, state: () => undefined };

// Two negotiators wired to each other; `deliver` decides what reaches the other side.
function pair(opts: { politeA: boolean; deliver?: (from: "a" | "b", type: SignalType, n: number) => boolean }) {
  const a = new FakeConnection(noEvents);
  const b = new FakeConnection(noEvents);
  const sent: { from: "a" | "b"; type: SignalType; data: unknown }[] = [];
  const counts = { a: 0, b: 0 };
  const restarts: string[] = [];
  const side: { a?: PeerNegotiator; b?: PeerNegotiator } = {};
  const route = (from: "a" | "b") => async (type: SignalType, data: unknown) => {
    sent.push({ from, type, data });
    const n = counts[from]++;
    if (opts.deliver && !opts.deliver(from, type, n)) return;
    const to = (from === "a" ? side.b : side.a)!;
    setTimeout(() => {
      void (type === "offer" ? to.onOffer(data) : type === "answer" ? to.onAnswer(data) : to.onCandidate(data));
    }, 0);
  };
  const na = (side.a = new PeerNegotiator(a, opts.politeA, { send: route("a"), restart: () => restarts.push("a") }));
  const nb = (side.b = new PeerNegotiator(b, !opts.politeA, { send: route("b"), restart: () => restarts.push("b") }));
  const settle = async () => {
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 5));
      await Promise.all([na.idle(), nb.idle()]);
    }
  };
  return { a, b, na, nb, sent, restarts, settle };
}

function matched(a: FakeConnection, b: FakeConnection) {
  return a.signalingState === "stable" && b.signalingState === "stable"
    && a.remoteDescription?.sdp === b.localDescription?.sdp && b.remoteDescription?.sdp === a.localDescription?.sdp;
}

describe("PeerNegotiator", () => {
  it.each([
    ["A polite", true],
    ["A impolite", false],
  ])("crossed offers end in one exchange (%s); only the polite side rolls back", async (_, politeA) => {
    const p = pair({ politeA });
    await Promise.all([p.na.offer(), p.nb.offer()]);
    await p.settle();
    expect(matched(p.a, p.b)).toBe(true);
    const polite = politeA ? p.a : p.b;
    const impolite = politeA ? p.b : p.a;
    expect(polite.log).toContain("local rollback");
    expect(impolite.log).not.toContain("local rollback");
    // The impolite side's offer is the one in force.
    expect(impolite.localDescription?.type).toBe("offer");
  });

  it.each([
    ["the polite side's", true],
    ["the impolite side's", false],
  ])("%s first offer lost: the other side's offer still ends in one exchange", async (_, lostFromPolite) => {
    // A is the side whose first offer is lost.
    const p = pair({ politeA: lostFromPolite, deliver: (from, type, n) => !(from === "a" && type === "offer" && n === 0) });
    await p.na.offer();
    await p.settle();
    expect(p.b.remoteDescription).toBeNull();
    await p.nb.offer();
    await p.settle();
    expect(matched(p.a, p.b)).toBe(true);
    // The impolite side repeats its offer when it sees the other's.
    if (!lostFromPolite) expect(p.sent.filter((s) => s.from === "a" && s.type === "offer")).toHaveLength(2);
  });

  it("a repeated offer is answered again, a late one from the same connection is ignored, a new connection restarts", async () => {
    const p = pair({ politeA: false });
    await p.na.offer();
    await p.settle();
    expect(matched(p.a, p.b)).toBe(true);
    const firstOffer = p.a.localDescription!;
    const answers = () => p.sent.filter((s) => s.from === "b" && s.type === "answer").length;
    expect(answers()).toBe(1);

    await p.nb.onOffer({ type: "offer", sdp: firstOffer.sdp });
    expect(answers()).toBe(2);
    expect(p.b.remoteDescription?.sdp).toBe(firstOffer.sdp);

    const late = firstOffer.sdp.replace(/ (\d+) IN IP4/, " 99 IN IP4");
    await p.nb.onOffer({ type: "offer", sdp: late });
    expect(answers()).toBe(2);
    expect(p.b.remoteDescription?.sdp).toBe(firstOffer.sdp);

    await p.nb.onOffer({ type: "offer", sdp: "v=0\r\no=- 777 1 IN IP4 127.0.0.1\r\n" });
    expect(p.restarts).toEqual(["b"]);
    expect(matched(p.a, p.b)).toBe(true);
  });

  it("answers count only while an offer is out; candidates wait for the remote description", async () => {
    const pc = new FakeConnection(noEvents);
    const send = vi.fn(async () => undefined);
    const n = new PeerNegotiator(pc, true, { send, restart: () => undefined });
    await n.onAnswer({ type: "answer", sdp: "v=0\r\no=- 5 1 IN IP4 x\r\n" });
    expect(pc.remoteDescription).toBeNull();

    const cand = { candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host", sdpMid: "0", sdpMLineIndex: 0 };
    await n.onCandidate(cand);
    expect(pc.candidates).toEqual([]);
    await n.onOffer({ type: "offer", sdp: "v=0\r\no=- 5 1 IN IP4 x\r\n" });
    expect(pc.candidates).toEqual([cand]);
    expect(send).toHaveBeenCalledWith("answer", expect.objectContaining({ type: "answer" }));
    await n.onCandidate({ ...cand, candidate: "candidate:2 1 udp 1 127.0.0.1 5001 typ host" });
    expect(pc.candidates).toHaveLength(2);
  });

  it("a closed negotiator does nothing more", async () => {
    const pc = new FakeConnection(noEvents);
    const send = vi.fn(async () => undefined);
    const n = new PeerNegotiator(pc, true, { send, restart: () => undefined });
    n.close();
    await n.offer();
    await n.onOffer({ type: "offer", sdp: "v=0\r\no=- 5 1 IN IP4 x\r\n" });
    expect(send).not.toHaveBeenCalled();
    expect(pc.log).toEqual([]);
  });
});

describe("SerialQueue", () => {
  it("runs tasks in order, one at a time, and goes on after a failure", async () => {
    const q = new SerialQueue();
    const seen: string[] = [];
    let running = 0;
    const task = (name: string, fail = false) => async () => {
      running++;
      expect(running).toBe(1);
      await new Promise((r) => setTimeout(r, 1));
      seen.push(name);
      running--;
      if (fail) throw new Error(name);
    };
    const results = await Promise.allSettled([q.run(task("a")), q.run(task("b", true)), q.run(task("c"))]);
    expect(seen).toEqual(["a", "b", "c"]);
    expect(results.map((r) => r.status)).toEqual(["fulfilled", "rejected", "fulfilled"]);
  });
});

describe("signal data from a peer", () => {
  it.each([
    [{ type: "offer", sdp: "v=0" }, "offer", { type: "offer", sdp: "v=0" }],
    [{ type: "offer", sdp: "v=0", extra: 1 }, "offer", { type: "offer", sdp: "v=0" }],
    [{ type: "answer", sdp: "v=0" }, "offer", null],
    [{ type: "offer", sdp: "" }, "offer", null],
    [{ type: "offer", sdp: 5 }, "offer", null],
    [{ type: "offer", sdp: "x".repeat(300_000) }, "offer", null],
    ["v=0", "offer", null],
    [null, "answer", null],
  ] as const)("description %#", (data, type, want) => {
    expect(readDescription(data, type)).toEqual(want);
  });

  it.each([
    [{ candidate: "c", sdpMid: "0", sdpMLineIndex: 0, usernameFragment: "u" }, { candidate: "c", sdpMid: "0", sdpMLineIndex: 0, usernameFragment: "u" }],
    [{ candidate: "c", sdpMid: "0", evil: "<img>" }, { candidate: "c", sdpMid: "0" }],
    [{ candidate: "c" }, null],
    [{ candidate: 1, sdpMid: "0" }, null],
    [{ candidate: "c", sdpMLineIndex: 0.5 }, null],
    ["c", null],
  ] as const)("candidate %#", (data, want) => {
    expect(peerCandidate(data)).toEqual(want);
  });

  it("reads the session id and picks exactly one polite side", () => {
    expect(sessionId("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-")).toBe("4611731400430051336");
    expect(sessionId("v=0")).toBeNull();
    expect(isPolite("aa", "bb")).not.toBe(isPolite("bb", "aa"));
  });
});
