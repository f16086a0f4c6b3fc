// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { CallCommand } from "../../api/commands";
import { CONNECT_TIMEOUT_MS, TEXT, type CallPeer } from "./callModel";
import { CallSession, type CallConnection, type CallDeps } from "./session";

class Track {
  enabled = true;
  stopped = false;
  constructor(readonly kind: "audio" | "video") {}
  stop() {
    this.stopped = true;
  }
}

class Stream {
  constructor(readonly tracks: Track[]) {}
  getTracks() {
    return [...this.tracks];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === "audio");
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === "video");
  }
  addTrack(t: Track) {
    this.tracks.push(t);
  }
}

const asStream = (s: Stream) => s as unknown as MediaStream;

class Conn implements CallConnection {
  remoteDescription: RTCSessionDescriptionInit | null = null;
  localDescription: RTCSessionDescriptionInit | null = null;
  onicecandidate: CallConnection["onicecandidate"] = null;
  ontrack: CallConnection["ontrack"] = null;
  added: Track[] = [];
  candidates: RTCIceCandidateInit[] = [];
  closed = false;
  failRemote: Error | null = null;
  connectionState = "new";
  onconnectionstatechange: (() => void) | null = null;
  addTrack(track: MediaStreamTrack) {
    this.added.push(track as unknown as Track);
  }
  async createOffer() {
    return { type: "offer" as const, sdp: "OFFER-SDP" };
  }
  async createAnswer() {
    return { type: "answer" as const, sdp: "ANSWER-SDP" };
  }
  async setLocalDescription(d: RTCSessionDescriptionInit) {
    this.localDescription = d;
  }
  async setRemoteDescription(d: RTCSessionDescriptionInit) {
    if (this.failRemote) throw this.failRemote;
    this.remoteDescription = d;
  }
  async addIceCandidate(c: RTCIceCandidateInit) {
    this.candidates.push(c);
  }
  close() {
    this.closed = true;
  }
  // The engine found a local candidate / a remote track arrived.
  gather(candidate: RTCIceCandidateInit) {
    this.onicecandidate?.({ candidate: { toJSON: () => candidate } });
  }
  // The media path came up, or failed.
  reach(state: "connected" | "failed") {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
  receive(stream: Stream) {
    for (const t of stream.tracks) {
      this.ontrack?.({ track: t as unknown as MediaStreamTrack, streams: [asStream(stream)] });
    }
  }
}

const PEER = "PEER_KEY";
const OFFER = { type: "offer", sdp: "REMOTE-OFFER" };

interface World {
  session: CallSession;
  deps: CallDeps;
  sent: { cmd: string; args: Record<string, unknown> }[];
  conns: Conn[];
  streams: Stream[];
  listeners: Map<string, Set<(p: unknown) => void>>;
  emit(event: string, payload: unknown): void;
  ended: ReturnType<typeof vi.fn>;
  media: { refuse: boolean; hold: boolean; release(): void; constraints: MediaStreamConstraints[] };
  invokeFails: Record<string, string>;
}

function world(peer: Partial<CallPeer> = {}): World {
  const sent: World["sent"] = [];
  const conns: Conn[] = [];
  const streams: Stream[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const invokeFails: Record<string, string> = {};
  let waiting: (() => void)[] = [];
  const media: World["media"] = {
    refuse: false,
    hold: false,
    constraints: [],
    release() {
      const w = waiting;
      waiting = [];
      w.forEach((f) => f());
    },
  };
  const deps: CallDeps = {
    command: (async (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args });
      if (invokeFails[cmd]) throw invokeFails[cmd];
      return null;
    }) as CallCommand,
    listen: (event, fn) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(fn);
      return () => set!.delete(fn);
    },
    createConnection: () => {
      const c = new Conn();
      conns.push(c);
      return c;
    },
    getUserMedia: async (c) => {
      media.constraints.push(c);
      if (media.hold) await new Promise<void>((r) => waiting.push(r));
      if (media.refuse) throw new DOMException("denied", "NotAllowedError");
      const s = new Stream(c.video ? [new Track("audio"), new Track("video")] : [new Track("audio")]);
      streams.push(s);
      return asStream(s);
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  };
  const ended = vi.fn();
  const full: CallPeer = { peerKey: PEER, name: "Аня", callType: "video", incoming: false, ...peer };
  const session = new CallSession(full, full.incoming ? OFFER : null, deps, ended);
  return {
    session, deps, sent, conns, streams, listeners, ended, media, invokeFails,
    emit: (event, payload) => [...(listeners.get(event) ?? [])].forEach((f) => f(payload)),
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const cmds = (w: World) => w.sent.map((s) => s.cmd);
const subscribed = (w: World) => [...w.listeners.values()].reduce((n, s) => n + s.size, 0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("outgoing call", () => {
  it("invites with the offer, trickles candidates, goes active on the peer's answer and hangs up", async () => {
    const w = world();
    w.session.open();
    expect(w.session.view().phase).toBe("outgoing");
    await flush();
    expect(w.media.constraints).toEqual([{ audio: true, video: true }]);
    const conn = w.conns[0];
    expect(conn.added.map((t) => t.kind)).toEqual(["audio", "video"]);
    expect(w.session.view().local).toBe(w.streams[0]);
    expect(w.sent).toEqual([
      { cmd: "send_call_invite", args: { toPk: PEER, callType: "video", offer: { type: "offer", sdp: "OFFER-SDP" } } },
    ]);

    conn.gather({ candidate: "cand-1", sdpMid: "0" });
    expect(w.sent[1]).toEqual({ cmd: "send_call_ice", args: { toPk: PEER, candidate: { candidate: "cand-1", sdpMid: "0" } } });

    // The peer's candidates wait for their answer, then go in.
    w.emit("call-ice", { from_pk: PEER, data: { candidate: "early", sdpMid: "0" } });
    expect(conn.candidates).toEqual([]);
    w.emit("call-answer", { from_pk: PEER, data: { type: "answer", sdp: "ANS" } });
    await flush();
    expect(conn.remoteDescription).toEqual({ type: "answer", sdp: "ANS" });
    expect(conn.candidates).toEqual([{ candidate: "early", sdpMid: "0" }]);
    expect(w.session.view().phase).toBe("active");

    const remote = new Stream([new Track("audio"), new Track("video")]);
    conn.receive(remote);
    conn.receive(new Stream([new Track("video")]));
    expect(w.session.view().remote).toBe(remote);

    // The clock runs from the moment the media path is up.
    await vi.advanceTimersByTimeAsync(5_000);
    expect(w.session.view().elapsed).toBe(0);
    conn.reach("connected");
    expect(w.session.view().connected).toBe(true);
    await vi.advanceTimersByTimeAsync(3725_000);
    expect(w.session.view().elapsed).toBe(3725);

    w.session.hangUp();
    expect(w.session.view().phase).toBe("ended");
    expect(w.sent.at(-1)).toEqual({ cmd: "send_call_hangup", args: { toPk: PEER, reason: "hangup" } });
    expect(w.streams[0].tracks.every((t) => t.stopped)).toBe(true);
    expect(remote.tracks.every((t) => t.stopped)).toBe(true);
    expect(conn.closed).toBe(true);
    expect(subscribed(w)).toBe(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.session.view().elapsed).toBe(3725);

    // A second press while it closes sends nothing more.
    w.session.hangUp();
    expect(cmds(w).filter((c) => c === "send_call_hangup")).toHaveLength(1);
  });

  it("closes 1.5 s after the own hang-up and 1.5 s after the peer's, not before", async () => {
    for (const who of ["me", "peer"]) {
      const w = world({ callType: "audio" });
      w.session.open();
      await flush();
      if (who === "me") w.session.hangUp();
      else w.emit("call-hangup", { from_pk: PEER, reason: "declined" });
      expect(w.session.view().phase).toBe("ended");
      await vi.advanceTimersByTimeAsync(1499);
      expect(w.ended).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(w.ended).toHaveBeenCalledTimes(1);
      expect(w.conns[0].closed).toBe(true);
    }
  });

  it("a refused camera shows the error and sends no invitation; the window stays outgoing", async () => {
    const w = world();
    w.media.refuse = true;
    w.session.open();
    await flush();
    expect(w.session.view()).toMatchObject({ phase: "outgoing", error: "Нет доступа к микрофону/камере" });
    expect(w.sent).toEqual([]);
    expect(w.conns[0].closed).toBe(true);
    // Without a connection the peer's signals have nothing to act on.
    w.emit("call-answer", { from_pk: PEER, data: { type: "answer", sdp: "ANS" } });
    await flush();
    expect(w.session.view().phase).toBe("outgoing");
  });

  it.each([
    ["outgoing", false],
    ["incoming", true],
  ])("without WebRTC in the window (%s): the reason shows, no device is asked and nothing is sent", async (_, incoming) => {
    const w = world({ incoming });
    w.deps.createConnection = () => {
      throw new Error("no RTCPeerConnection");
    };
    w.session.open();
    if (incoming) w.session.accept();
    await flush();
    expect(w.session.view()).toMatchObject({ phase: incoming ? "incoming" : "outgoing", error: "Звонки здесь недоступны: в этом окне нет WebRTC" });
    expect(w.media.constraints).toEqual([]);
    expect(w.sent).toEqual([]);
    // Declining or ending still works.
    if (incoming) w.session.decline();
    else w.session.hangUp();
    await flush();
    expect(w.session.view().phase).toBe("ended");
  });

  it("a failed invitation shows the reason, stops the devices and waits for Завершить", async () => {
    const w = world();
    w.invokeFails.send_call_invite = "Не подключено к серверу";
    w.session.open();
    await flush();
    expect(w.session.view()).toMatchObject({ phase: "ended", error: "Ошибка звонка: Не подключено к серверу" });
    expect(w.streams[0].tracks.every((t) => t.stopped)).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(w.ended).not.toHaveBeenCalled();
    w.session.hangUp();
    await vi.advanceTimersByTimeAsync(1500);
    expect(w.ended).toHaveBeenCalledTimes(1);
  });

  it("closing the window while the devices start stops them when they come and sends nothing", async () => {
    const w = world();
    w.media.hold = true;
    w.session.open();
    await flush();
    w.session.dispose();
    w.media.release();
    await flush();
    expect(w.streams[0].tracks.every((t) => t.stopped)).toBe(true);
    expect(w.sent).toEqual([]);
    expect(subscribed(w)).toBe(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(w.ended).not.toHaveBeenCalled();
  });
});

describe("incoming call", () => {
  it("drops candidates before accepting, answers on accept and takes candidates afterwards", async () => {
    const w = world({ incoming: true });
    w.session.open();
    expect(w.session.view().phase).toBe("incoming");
    w.emit("call-ice", { from_pk: PEER, data: { candidate: "before", sdpMid: "0" } });
    expect(w.conns).toHaveLength(0);
    // An answer makes no sense to the callee.
    w.emit("call-answer", { from_pk: PEER, data: { type: "answer", sdp: "X" } });

    w.session.accept();
    w.session.accept();
    await flush();
    expect(w.conns).toHaveLength(1);
    const conn = w.conns[0];
    expect(conn.remoteDescription).toEqual(OFFER);
    expect(w.session.view().phase).toBe("active");
    expect(w.sent).toEqual([
      { cmd: "send_call_answer", args: { toPk: PEER, answer: { type: "answer", sdp: "ANSWER-SDP" } } },
    ]);
    w.emit("call-ice", { from_pk: PEER, data: { candidate: "after", sdpMLineIndex: 0 } });
    expect(conn.candidates).toEqual([{ candidate: "after", sdpMLineIndex: 0 }]);
    conn.reach("connected");
    await vi.advanceTimersByTimeAsync(2000);
    expect(w.session.view().elapsed).toBe(2);

    w.emit("call-hangup", { from_pk: PEER, reason: "hangup" });
    expect(w.session.view().phase).toBe("ended");
    await vi.advanceTimersByTimeAsync(1500);
    expect(w.ended).toHaveBeenCalledTimes(1);
  });

  it("declining sends the reason declined and closes after 0.5 s, not before", async () => {
    const w = world({ incoming: true });
    w.session.open();
    w.session.decline();
    expect(w.session.view().phase).toBe("ended");
    expect(w.sent).toEqual([{ cmd: "send_call_hangup", args: { toPk: PEER, reason: "declined" } }]);
    expect(subscribed(w)).toBe(0);
    await vi.advanceTimersByTimeAsync(499);
    expect(w.ended).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(w.ended).toHaveBeenCalledTimes(1);
  });

  it("declining while the devices start after accepting stops them and sends no answer", async () => {
    const w = world({ incoming: true });
    w.media.hold = true;
    w.session.open();
    w.session.accept();
    await flush();
    w.session.decline();
    w.media.release();
    await flush();
    expect(cmds(w)).toEqual(["send_call_hangup"]);
    expect(w.streams[0].tracks.every((t) => t.stopped)).toBe(true);
    expect(w.conns[0].closed).toBe(true);
  });

  it("a refused microphone keeps the call ringing with the error; accepting again can succeed", async () => {
    const w = world({ incoming: true, callType: "audio" });
    w.media.refuse = true;
    w.session.open();
    w.session.accept();
    await flush();
    expect(w.session.view()).toMatchObject({ phase: "incoming", error: "Нет доступа к микрофону/камере" });
    expect(w.sent).toEqual([]);
    w.media.refuse = false;
    w.session.accept();
    await flush();
    expect(w.media.constraints).toEqual([{ audio: true, video: false }, { audio: true, video: false }]);
    expect(w.session.view()).toMatchObject({ phase: "active", error: "" });
    expect(cmds(w)).toEqual(["send_call_answer"]);
  });

  it("an offer the engine refuses shows Ошибка ответа and hangs up", async () => {
    const w = world({ incoming: true });
    const make = w.deps.createConnection;
    w.deps.createConnection = () => {
      const c = make() as Conn;
      c.failRemote = new Error("bad offer");
      return c;
    };
    w.session.open();
    w.session.accept();
    await flush();
    expect(w.session.view()).toMatchObject({ phase: "ended", error: "Ошибка ответа: bad offer" });
    expect(w.sent).toEqual([{ cmd: "send_call_hangup", args: { toPk: PEER, reason: "hangup" } }]);
    expect(w.conns[0].closed).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect(w.ended).toHaveBeenCalledTimes(1);
  });

  it("the caller hanging up while it still rings closes the window after 1.5 s", async () => {
    const w = world({ incoming: true });
    w.session.open();
    w.emit("call-hangup", { from_pk: PEER });
    expect(w.session.view().phase).toBe("ended");
    expect(w.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1499);
    expect(w.ended).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(w.ended).toHaveBeenCalledTimes(1);
  });
});

describe("the window going away", () => {
  it.each([
    ["an active call", { incoming: true }, ["send_call_answer", "send_call_hangup"]],
    ["an outgoing call whose invitation went", {}, ["send_call_invite", "send_call_hangup"]],
    ["a call that still rings", { incoming: true }, []],
    ["an outgoing call without devices", {}, []],
  ] as const)("%s: releases everything and hangs up only when the peer knows of the call",
    async (name, peer, sent) => {
      const w = world(peer);
      if (name.includes("without devices")) w.media.refuse = true;
      w.session.open();
      if (name === "an active call") w.session.accept();
      await flush();
      w.session.dispose();
      expect(cmds(w)).toEqual(sent);
      if (sent.length) expect(w.sent.at(-1)!.args).toEqual({ toPk: PEER, reason: "hangup" });
      expect(subscribed(w)).toBe(0);
      for (const s of w.streams) expect(s.tracks.every((t) => t.stopped)).toBe(true);
      for (const c of w.conns) expect(c.closed).toBe(true);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(w.ended).not.toHaveBeenCalled();
    });

  it("after the call ended nothing more is sent", async () => {
    const w = world();
    w.session.open();
    await flush();
    w.session.hangUp();
    w.session.dispose();
    expect(cmds(w)).toEqual(["send_call_invite", "send_call_hangup"]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(w.ended).not.toHaveBeenCalled();
  });
});

describe("signals that are not from the call's peer", () => {
  const strangers = [
    { from_pk: "STRANGER" },
    { from_pk: "" },
    {},
    { from_pk: PEER.toLowerCase() },
  ];
  const events = (extra: Record<string, unknown>): [string, unknown][] => [
    ["call-answer", { ...extra, data: { type: "answer", sdp: "EVIL" } }],
    ["call-ice", { ...extra, data: { candidate: "evil", sdpMid: "0" } }],
    ["call-hangup", { ...extra, reason: "hangup" }],
  ];

  it.each(["outgoing", "incoming", "active"] as const)("change nothing while %s", async (phase) => {
    const w = world({ incoming: phase !== "outgoing" });
    w.session.open();
    if (phase === "active") w.session.accept();
    await flush();
    const before = w.session.view();
    const sentBefore = w.sent.length;
    for (const who of strangers) for (const [e, p] of events(who)) w.emit(e, p);
    w.emit("call-hangup", null);
    w.emit("call-hangup", "PEER_KEY");
    await vi.advanceTimersByTimeAsync(phase === "active" ? 0 : 5000);
    expect(w.session.view()).toBe(before);
    expect(w.sent.length).toBe(sentBefore);
    for (const c of w.conns) {
      expect(c.candidates).toEqual([]);
      expect(c.closed).toBe(false);
      expect(c.remoteDescription?.sdp).not.toBe("EVIL");
    }
    expect(w.ended).not.toHaveBeenCalled();
  });
});

describe("microphone and camera", () => {
  it("switch the local tracks, also when pressed before the devices were ready", async () => {
    const w = world();
    w.media.hold = true;
    w.session.open();
    w.session.toggleMute();
    w.session.toggleCamera();
    w.media.release();
    await flush();
    const [audio, video] = w.streams[0].tracks;
    expect([audio.enabled, video.enabled]).toEqual([false, false]);
    expect(w.session.view()).toMatchObject({ muted: true, cameraOff: true });
    w.session.toggleMute();
    expect([audio.enabled, video.enabled]).toEqual([true, false]);
    w.session.toggleCamera();
    expect([audio.enabled, video.enabled]).toEqual([true, true]);
  });

  it("a voice call has no camera to switch", async () => {
    const w = world({ callType: "audio" });
    w.session.open();
    await flush();
    w.session.toggleCamera();
    expect(w.session.view().cameraOff).toBe(false);
  });
});

describe("a connection that never comes up", () => {
  // The caller after the peer's answer, and the callee after accepting.
  async function answered(incoming: boolean) {
    const w = world({ callType: "audio", incoming });
    w.session.open();
    await flush();
    if (incoming) w.session.accept();
    else w.emit("call-answer", { from_pk: PEER, data: { type: "answer", sdp: "ANS" } });
    await flush();
    expect(w.session.view().phase).toBe("active");
    expect(w.session.view().connected).toBe(false);
    return { w, conn: w.conns[0] };
  }

  it.each([
    ["the media path fails (caller)", false, "fail"],
    ["the media path fails (callee)", true, "fail"],
    ["no media within the bound (caller)", false, "timeout"],
    ["no media within the bound (callee)", true, "timeout"],
  ] as const)("%s: the call ends with the reason, no clock ran, the peer is told", async (_what, incoming, how) => {
    const { w, conn } = await answered(incoming);
    if (how === "fail") {
      await vi.advanceTimersByTimeAsync(3_000);
      conn.reach("failed");
    } else {
      await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS - 1);
      expect(w.session.view().phase).toBe("active");
      await vi.advanceTimersByTimeAsync(1);
    }
    const view = w.session.view();
    expect(view.phase).toBe("ended");
    expect(view.error).toBe(TEXT.noConnection);
    expect(view.elapsed).toBe(0);
    expect(w.sent.at(-1)).toEqual({ cmd: "send_call_hangup", args: { toPk: PEER, reason: "hangup" } });
    expect(conn.closed).toBe(true);
    // The window stays with the reason until the user ends it.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(w.ended).not.toHaveBeenCalled();
    w.session.hangUp();
    await vi.advanceTimersByTimeAsync(1500);
    expect(w.ended).toHaveBeenCalledTimes(1);
  });

  it("a connection that comes up in time is kept, whatever the bound", async () => {
    const { w, conn } = await answered(false);
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS - 1_000);
    conn.reach("connected");
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(w.session.view().phase).toBe("active");
    expect(w.session.view().error).toBe("");
    expect(w.session.view().elapsed).toBe(CONNECT_TIMEOUT_MS / 1000);
  });

  it("a callee on another call answers busy, and the caller reads it", async () => {
    const w = world({ callType: "audio" });
    w.session.open();
    await flush();
    w.emit("call-hangup", { from_pk: PEER, reason: "busy" });
    expect(w.session.view().phase).toBe("ended");
    expect(w.session.view().error).toBe(TEXT.busy);
  });
});

describe("the peer's tracks", () => {
  // A picture announced in a stream other than the sound's (or in none) reaches the player in
  // a new stream with both, since the player does not take up a track added to its stream.
  it.each([
    ["in a stream of its own", true],
    ["in no stream", false],
  ])("a picture %s joins the sound in a new stream", async (_what, ownStream) => {
    vi.stubGlobal("MediaStream", Stream);
    onTestFinished(() => {
      vi.unstubAllGlobals();
    });
    const w = world();
    w.session.open();
    await flush();
    w.emit("call-answer", { from_pk: PEER, data: { type: "answer", sdp: "ANS" } });
    await flush();
    const conn = w.conns[0];
    const sound = new Stream([new Track("audio")]);
    conn.receive(sound);
    expect(w.session.view().remote).toBe(sound);
    const picture = new Track("video");
    conn.ontrack?.({ track: picture as unknown as MediaStreamTrack, streams: ownStream ? [asStream(new Stream([picture]))] : [] });
    const remote = w.session.view().remote!;
    expect(remote).not.toBe(sound);
    expect(remote.getTracks()).toEqual([...sound.tracks, picture]);
    // Nothing more changes for a track the player has, or a second of a kind it has.
    conn.ontrack?.({ track: picture as unknown as MediaStreamTrack, streams: [] });
    conn.receive(new Stream([new Track("video")]));
    expect(w.session.view().remote).toBe(remote);
  });
});
