// The offer/answer exchange with one other participant of a meeting. Both sides offer when
// they first see each other, so offers cross; one of them may also be lost, because a room
// subscribes to signals only after its camera request has finished. The rules below settle
// both cases without renegotiating a working connection:
//
// - Everything for one peer (our offer, their offer, answer and candidates) runs one step at
//   a time through a promise queue, so a step never sees a half-applied description.
// - Crossed offers: the polite side (decided by comparing the two keys, so exactly one side
//   is polite) rolls its own offer back and answers; the impolite side keeps its offer and
//   sends it again, because the polite side may never have seen it (it was sent before that
//   room listened). Its answer then completes the exchange.
// - An offer identical to the one already answered is answered again (that answer may be
//   the one that was lost). A different offer from the same connection (a late copy of an
//   offer that was rolled back) is ignored. An offer from a new connection of that peer
//   (they left and came back) is reported through `restart`, so that the room replaces the
//   old connection.
// - Answers count only while our offer is outstanding; candidates wait until a remote
//   description is in place.
import { MAX_SDP, peerCandidate } from "../../common/media/peerSignals";

export interface SignalConnection {
  readonly signalingState: RTCSignalingState;
  readonly localDescription: { type: RTCSdpType; sdp: string } | null;
  readonly remoteDescription: { type: RTCSdpType; sdp: string } | null;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(d?: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(d: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(c: RTCIceCandidateInit): Promise<void>;
}

export type SignalType = "offer" | "answer" | "ice";
export type SendSignal = (type: SignalType, data: unknown) => Promise<void>;

export interface Description {
  type: "offer" | "answer";
  sdp: string;
}

// Descriptions come from another participant: only the two fields the engine needs pass, and
// a description of absurd size (MAX_SDP, as for a call) is refused rather than handed to the
// engine. Candidates are read as a call reads them (peerCandidate).
const MAX_WAITING_CANDIDATES = 200;

export function readDescription(data: unknown, type: Description["type"]): Description | null {
  if (typeof data !== "object" || data === null) return null;
  const d = data as Record<string, unknown>;
  if (d.type !== type || typeof d.sdp !== "string" || d.sdp.length === 0 || d.sdp.length > MAX_SDP) return null;
  return { type, sdp: d.sdp };
}

// The session id of the "o=" line: the same for every description one connection makes, and
// different for every new connection.
export function sessionId(sdp: string | undefined | null): string | null {
  const m = sdp ? /^o=\S+ (\S+) /m.exec(sdp) : null;
  return m ? m[1] : null;
}

// Exactly one side of a pair is polite.
export function isPolite(ownPk: string, peerPk: string): boolean {
  return ownPk < peerPk;
}

// Runs tasks one after another; a failed task does not stop the ones behind it.
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(task: () => Promise<T>): Promise<T> {
    const next = this.tail.then(task, task);
    this.tail = next.catch(() => undefined);
    return next;
  }

  // Resolves once everything queued so far has run.
  idle(): Promise<void> {
    return this.tail.then(() => undefined);
  }
}

export interface NegotiatorHooks {
  send: SendSignal;
  // An offer from a new connection of the peer; the room replaces this one.
  restart(offer: Description): void;
  warn?(what: string, e?: unknown): void;
}

export class PeerNegotiator {
  private readonly queue = new SerialQueue();
  private waiting: RTCIceCandidateInit[] = [];
  private closed = false;

  constructor(
    private readonly pc: SignalConnection,
    readonly polite: boolean,
    private readonly hooks: NegotiatorHooks,
  ) {}

  close(): void {
    this.closed = true;
    this.waiting = [];
  }

  idle(): Promise<void> {
    return this.queue.idle();
  }

  offer(): Promise<void> {
    return this.step("offer", async () => {
      if (this.pc.signalingState !== "stable" || this.pc.remoteDescription) return;
      const offer = await this.pc.createOffer();
      if (this.closed) return;
      await this.pc.setLocalDescription(offer);
      if (this.closed) return;
      await this.hooks.send("offer", { type: "offer", sdp: offer.sdp ?? "" });
    });
  }

  onOffer(data: unknown): Promise<void> {
    const offer = readDescription(data, "offer");
    if (!offer) return Promise.resolve();
    return this.step("offer from peer", async () => {
      const pc = this.pc;
      if (pc.signalingState === "have-local-offer") {
        if (!this.polite) {
          // Ours stands; theirs may never have reached them.
          const mine = pc.localDescription;
          if (mine) await this.hooks.send("offer", { type: "offer", sdp: mine.sdp });
          return;
        }
        await pc.setLocalDescription({ type: "rollback" });
        if (this.closed) return;
      } else if (pc.signalingState !== "stable") {
        return;
      } else if (pc.remoteDescription) {
        const current = pc.remoteDescription;
        if (sessionId(current.sdp) !== sessionId(offer.sdp)) {
          this.hooks.restart(offer);
          return;
        }
        const answer = pc.localDescription;
        if (current.type === "offer" && current.sdp === offer.sdp && answer?.type === "answer") {
          await this.hooks.send("answer", { type: "answer", sdp: answer.sdp });
        }
        return;
      }
      await pc.setRemoteDescription(offer);
      await this.flushCandidates();
      if (this.closed) return;
      const answer = await pc.createAnswer();
      if (this.closed) return;
      await pc.setLocalDescription(answer);
      if (this.closed) return;
      await this.hooks.send("answer", { type: "answer", sdp: answer.sdp ?? "" });
    });
  }

  onAnswer(data: unknown): Promise<void> {
    const answer = readDescription(data, "answer");
    if (!answer) return Promise.resolve();
    return this.step("answer from peer", async () => {
      if (this.pc.signalingState !== "have-local-offer") return;
      await this.pc.setRemoteDescription(answer);
      await this.flushCandidates();
    });
  }

  onCandidate(data: unknown): Promise<void> {
    const candidate = peerCandidate(data);
    if (!candidate) return Promise.resolve();
    return this.step("candidate from peer", async () => {
      if (!this.pc.remoteDescription) {
        if (this.waiting.length < MAX_WAITING_CANDIDATES) this.waiting.push(candidate);
        return;
      }
      await this.addCandidate(candidate);
    });
  }

  private async flushCandidates(): Promise<void> {
    const list = this.waiting;
    this.waiting = [];
    for (const c of list) await this.addCandidate(c);
  }

  // A candidate of an offer that was rolled back or ignored no longer fits; that is expected.
  private async addCandidate(c: RTCIceCandidateInit): Promise<void> {
    if (this.closed) return;
    try {
      await this.pc.addIceCandidate(c);
    } catch (e) {
      this.hooks.warn?.("candidate not taken", e);
    }
  }

  private step(what: string, task: () => Promise<void>): Promise<void> {
    return this.queue.run(async () => {
      if (this.closed) return;
      try {
        await task();
      } catch (e) {
        if (!this.closed) this.hooks.warn?.(`${what} failed`, e);
      }
    });
  }
}
