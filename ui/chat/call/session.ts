// One call from start to end: the media, the peer connection, the signalling through the
// server and the window's state. The window renders `view()` and calls the actions; the
// engine, the transport and the timers come in as dependencies so the rules can be tested
// without a browser's media stack.
//
// Every step that waits (the devices, the offer/answer steps, a command) looks again at
// whether the call was released meanwhile: a window closed while the camera was still
// starting must not leave the camera on or send anything more.
import { errorText } from "../../api/core";
import { peerCandidate, peerDescription } from "../../common/media/peerSignals";
import {
  CLOSE_AFTER_DECLINE_MS, CLOSE_AFTER_MS, CONNECT_TIMEOUT_MS, TEXT, TICK_MS, fromPeer,
  type CallPeer, type CallPhase,
} from "./callModel";

export interface CallView {
  phase: CallPhase;
  elapsed: number;
  muted: boolean;
  cameraOff: boolean;
  // The media path is up (the clock runs from then on).
  connected: boolean;
  error: string;
  local: MediaStream | null;
  remote: MediaStream | null;
}

// The part of RTCPeerConnection a call uses.
export interface CallConnection {
  readonly remoteDescription: RTCSessionDescriptionInit | null;
  onicecandidate: ((e: { candidate: { toJSON(): RTCIceCandidateInit } | null }) => void) | null;
  // The state of the media path; engines without the first report the second.
  readonly connectionState?: string;
  readonly iceConnectionState?: string;
  onconnectionstatechange?: (() => void) | null;
  oniceconnectionstatechange?: (() => void) | null;
  ontrack: ((e: { track: MediaStreamTrack; streams: readonly MediaStream[] }) => void) | null;
  addTrack(track: MediaStreamTrack, stream: MediaStream): unknown;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(d: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(d: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(c: RTCIceCandidateInit): Promise<void>;
  close(): void;
}

export interface CallDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  createConnection(): CallConnection;
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export function initialView(peer: CallPeer): CallView {
  return {
    phase: peer.incoming ? "incoming" : "outgoing",
    elapsed: 0,
    muted: false,
    cameraOff: false,
    connected: false,
    error: "",
    local: null,
    remote: null,
  };
}

// A peer that keeps sending candidates must not grow the queue without bound.
const MAX_WAITING_CANDIDATES = 200;

const quiet = () => undefined;

export class CallSession {
  private state: CallView;
  private readonly watchers = new Set<() => void>();
  private conn: CallConnection | null = null;
  private local: MediaStream | null = null;
  private remote: MediaStream | null = null;
  private waitingCandidates: RTCIceCandidateInit[] = [];
  private subscriptions: (() => void)[] = [];
  private ticker: unknown = null;
  private connectTimer: unknown = null;
  private closer: unknown = null;
  private released = false;
  private accepting = false;
  private invited = false;

  constructor(
    private readonly peer: CallPeer,
    private readonly offer: unknown,
    private readonly deps: CallDeps,
    private readonly onEnd: () => void,
  ) {
    this.state = initialView(peer);
  }

  // ---- for the window ---------------------------------------------------------------------

  view(): CallView {
    return this.state;
  }

  watch(fn: () => void): () => void {
    this.watchers.add(fn);
    return () => {
      this.watchers.delete(fn);
    };
  }

  // Subscribes to the peer's signals and, for an outgoing call, calls at once.
  open(): void {
    const on = (event: string, fn: (p: Record<string, unknown>) => void) =>
      this.deps.listen(event, (raw) => {
        const p = fromPeer(raw, this.peer.peerKey);
        if (p && !this.released) fn(p);
      });
    this.subscriptions = [
      on("call-answer", (p) => void this.peerAnswered(p.data)),
      on("call-ice", (p) => this.peerCandidate(p.data)),
      on("call-hangup", (p) => this.peerHungUp(p.reason)),
    ];
    if (this.state.phase === "outgoing") void this.call();
  }

  // The window is going away (its page changed, the chat closed): everything stops. A call
  // the peer knows of is hung up, so that their window does not wait for media that will
  // never come; after that nothing more is sent or closed.
  dispose(): void {
    const peerKnows = !this.released && (this.state.phase === "active" || (this.state.phase === "outgoing" && this.invited));
    if (peerKnows) this.deps.invoke("send_call_hangup", { toPk: this.peer.peerKey, reason: "hangup" }).catch(quiet);
    if (this.closer !== null) this.deps.clearTimeout(this.closer);
    this.closer = null;
    this.release();
    this.watchers.clear();
  }

  accept(): void {
    if (this.state.phase !== "incoming" || this.accepting || this.released) return;
    this.accepting = true;
    void this.answer().finally(() => {
      this.accepting = false;
    });
  }

  decline(): void {
    if (this.state.phase !== "incoming" || this.closing()) return;
    this.set({ phase: "ended" });
    this.deps.invoke("send_call_hangup", { toPk: this.peer.peerKey, reason: "declined" }).catch(quiet);
    this.release();
    this.closeAfter(CLOSE_AFTER_DECLINE_MS);
  }

  hangUp(): void {
    if (this.state.phase === "incoming" || this.closing()) return;
    this.set({ phase: "ended" });
    this.deps.invoke("send_call_hangup", { toPk: this.peer.peerKey, reason: "hangup" }).catch(quiet);
    this.release();
    this.closeAfter(CLOSE_AFTER_MS);
  }

  toggleMute(): void {
    this.set({ muted: !this.state.muted });
    this.applyTrackSwitches();
  }

  toggleCamera(): void {
    if (this.peer.callType !== "video") return;
    this.set({ cameraOff: !this.state.cameraOff });
    this.applyTrackSwitches();
  }

  // ---- the call ---------------------------------------------------------------------------

  private async call(): Promise<void> {
    const conn = await this.setUpMedia();
    if (!conn) return;
    try {
      const offer = await conn.createOffer();
      await conn.setLocalDescription(offer);
      if (this.released) return;
      this.invited = true;
      await this.deps.invoke("send_call_invite", {
        toPk: this.peer.peerKey,
        callType: this.peer.callType,
        offer: { type: offer.type, sdp: offer.sdp },
      });
    } catch (e) {
      if (this.released) return;
      // The window stays with the reason until the user ends it; the devices stop now.
      this.set({ phase: "ended", error: TEXT.callFailed + errorText(e) });
      this.release();
    }
  }

  private async answer(): Promise<void> {
    const conn = await this.setUpMedia();
    if (!conn || this.released) return;
    this.set({ phase: "active" });
    this.awaitConnection(conn);
    try {
      await conn.setRemoteDescription(peerDescription(this.offer, "offer"));
      this.flushCandidates(conn);
      const answer = await conn.createAnswer();
      await conn.setLocalDescription(answer);
      if (this.released) return;
      await this.deps.invoke("send_call_answer", {
        toPk: this.peer.peerKey,
        answer: { type: answer.type, sdp: answer.sdp },
      });
    } catch (e) {
      if (this.released) return;
      this.set({ error: TEXT.answerFailed + errorText(e) });
      this.hangUp();
    }
  }

  private async peerAnswered(data: unknown): Promise<void> {
    const conn = this.conn;
    if (!conn || this.state.phase !== "outgoing") return;
    try {
      await conn.setRemoteDescription(peerDescription(data, "answer"));
    } catch {
      return;
    }
    if (this.released || this.conn !== conn || this.state.phase !== "outgoing") return;
    this.flushCandidates(conn);
    this.set({ phase: "active" });
    this.awaitConnection(conn);
  }

  // Candidates count only once a connection exists (the callee's, after accepting); until
  // the peer's description is in place the engine cannot take them, so they wait for it.
  private peerCandidate(data: unknown): void {
    const conn = this.conn;
    const candidate = peerCandidate(data);
    if (!conn || !candidate) return;
    if (conn.remoteDescription) {
      conn.addIceCandidate(candidate).catch(quiet);
    } else if (this.waitingCandidates.length < MAX_WAITING_CANDIDATES) {
      this.waitingCandidates.push(candidate);
    }
  }

  private peerHungUp(reason: unknown): void {
    if (this.closing()) return;
    // A callee already on another call answers "busy": the caller is told so.
    this.set(reason === "busy" && this.state.phase === "outgoing" ? { phase: "ended", error: TEXT.busy } : { phase: "ended" });
    this.release();
    this.closeAfter(CLOSE_AFTER_MS);
  }

  // The connection with the local media on it, or null when the devices were refused (the
  // error is shown and the call stays where it was, so the user may try again or end it).
  private async setUpMedia(): Promise<CallConnection | null> {
    let conn: CallConnection;
    try {
      conn = this.deps.createConnection();
    } catch (e) {
      // No engine for the media at all: nothing is asked of the devices, and the call stays
      // where it was, so it can still be declined or ended.
      console.warn("[call] no peer connection:", e);
      if (!this.released) this.set({ error: TEXT.noEngine });
      return null;
    }
    this.conn = conn;
    this.waitingCandidates = [];
    conn.onicecandidate = (e) => {
      if (!e.candidate || this.released || this.conn !== conn) return;
      this.deps.invoke("send_call_ice", { toPk: this.peer.peerKey, candidate: e.candidate.toJSON() }).catch(quiet);
    };
    conn.ontrack = (e) => {
      if (this.released || this.conn !== conn) return;
      if (this.remote) {
        if (e.streams.length === 0 && !this.remote.getTracks().includes(e.track)) this.remote.addTrack(e.track);
        return;
      }
      this.remote = e.streams[0] ?? new MediaStream([e.track]);
      this.set({ remote: this.remote });
    };

    let stream: MediaStream;
    try {
      stream = await this.deps.getUserMedia({ audio: true, video: this.peer.callType === "video" });
    } catch (e) {
      console.warn("[call] no media:", e);
      if (this.conn === conn) {
        this.conn = null;
        conn.close();
        if (!this.released) this.set({ error: TEXT.noMedia });
      }
      return null;
    }
    if (this.released || this.conn !== conn) {
      stopAll(stream);
      return null;
    }
    this.local = stream;
    for (const track of stream.getTracks()) conn.addTrack(track, stream);
    this.applyTrackSwitches();
    this.set({ local: stream, error: "" });
    return conn;
  }

  private flushCandidates(conn: CallConnection): void {
    const waiting = this.waitingCandidates;
    this.waitingCandidates = [];
    for (const c of waiting) conn.addIceCandidate(c).catch(quiet);
  }

  private applyTrackSwitches(): void {
    if (!this.local) return;
    for (const t of this.local.getAudioTracks()) t.enabled = !this.state.muted;
    for (const t of this.local.getVideoTracks()) t.enabled = !this.state.cameraOff;
  }

  // An answered call runs its clock once the media path is up. One that fails, or is not up
  // within CONNECT_TIMEOUT_MS, ends with the reason on screen (the window stays until the
  // user closes it) and the peer is told, instead of a clock running over silence.
  private awaitConnection(conn: CallConnection): void {
    const check = () => {
      if (this.released || this.conn !== conn || this.state.phase !== "active") return;
      const state = conn.connectionState ?? conn.iceConnectionState ?? "";
      if (state === "connected" || state === "completed") {
        this.clearConnectTimer();
        if (!this.state.connected) this.set({ connected: true });
        this.startTicking();
      } else if (state === "failed") {
        this.connectionLost();
      }
    };
    conn.onconnectionstatechange = check;
    conn.oniceconnectionstatechange = check;
    this.clearConnectTimer();
    this.connectTimer = this.deps.setTimeout(() => {
      this.connectTimer = null;
      if (!this.state.connected) this.connectionLost();
    }, CONNECT_TIMEOUT_MS);
    check();
  }

  private connectionLost(): void {
    if (this.released || this.closing() || this.state.connected) return;
    this.clearConnectTimer();
    this.set({ phase: "ended", error: TEXT.noConnection });
    this.deps.invoke("send_call_hangup", { toPk: this.peer.peerKey, reason: "hangup" }).catch(quiet);
    this.release();
  }

  private clearConnectTimer(): void {
    if (this.connectTimer !== null) this.deps.clearTimeout(this.connectTimer);
    this.connectTimer = null;
  }

  private startTicking(): void {
    if (this.ticker !== null) return;
    this.ticker = this.deps.setInterval(() => this.set({ elapsed: this.state.elapsed + 1 }), TICK_MS);
  }

  // Stops the timer, every track and the connection, and ends the subscriptions.
  private release(): void {
    if (this.ticker !== null) this.deps.clearInterval(this.ticker);
    this.ticker = null;
    this.clearConnectTimer();
    if (this.released) return;
    this.released = true;
    for (const unlisten of this.subscriptions) unlisten();
    this.subscriptions = [];
    if (this.local) stopAll(this.local);
    if (this.remote) stopAll(this.remote);
    this.local = null;
    this.remote = null;
    this.waitingCandidates = [];
    const conn = this.conn;
    this.conn = null;
    if (conn) {
      conn.onicecandidate = null;
      conn.ontrack = null;
      conn.onconnectionstatechange = null;
      conn.oniceconnectionstatechange = null;
      conn.close();
    }
    this.set({ local: null, remote: null });
  }

  private closing(): boolean {
    return this.closer !== null;
  }

  private closeAfter(ms: number): void {
    this.closer = this.deps.setTimeout(() => this.onEnd(), ms);
  }

  private set(patch: Partial<CallView>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.watchers]) fn();
  }
}

function stopAll(stream: MediaStream): void {
  for (const t of stream.getTracks()) t.stop();
}

// The browser's engine, transport and timers.
export function browserDeps(
  invoke: CallDeps["invoke"],
  listen: CallDeps["listen"],
  iceServers: RTCIceServer[],
): CallDeps {
  return {
    invoke,
    listen,
    createConnection: () => {
      if (typeof RTCPeerConnection !== "function") throw new Error("this engine has no RTCPeerConnection");
      return new RTCPeerConnection({ iceServers }) as unknown as CallConnection;
    },
    getUserMedia: (c) => {
      if (!navigator.mediaDevices?.getUserMedia) return Promise.reject(new Error("no media devices"));
      return navigator.mediaDevices.getUserMedia(c);
    },
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id as number),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (id) => window.clearInterval(id as number),
  };
}
