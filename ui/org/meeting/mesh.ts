// The meeting's full mesh: one connection to every other participant, kept in a table by
// key for the life of the room. The room hands it the participant list (on every change of
// the meeting record), the incoming signals and the outgoing video track; it hands back the
// remote streams and the connection states.
import {
  isPolite, PeerNegotiator, SerialQueue, type Description, type SignalConnection, type SignalType,
} from "./signalling";
import { isOtherParticipant, type Participant } from "./participants";

export interface VideoSender {
  readonly track: MediaStreamTrack | null;
  replaceTrack(track: MediaStreamTrack | null): Promise<void>;
}

export interface MeshConnection extends SignalConnection {
  readonly connectionState: RTCPeerConnectionState;
  addTrack(track: MediaStreamTrack, stream: MediaStream): unknown;
  getSenders(): readonly VideoSender[];
  close(): void;
}

export interface ConnectionEvents {
  candidate(c: RTCIceCandidateInit): void;
  track(stream: MediaStream): void;
  state(): void;
}

export interface MeshOptions {
  ownPk: string;
  meetingId: string;
  connect(events: ConnectionEvents): MeshConnection;
  send(type: SignalType, toPk: string, data: unknown): Promise<void>;
  changed(): void;
  warn?(what: string, e?: unknown): void;
}

interface Peer {
  pc: MeshConnection;
  negotiator: PeerNegotiator;
  stream: MediaStream | null;
  // Sends to this peer leave in order: a candidate never overtakes the offer it belongs to.
  out: SerialQueue;
}

const SIGNAL_TYPES: Record<string, "offer" | "answer" | "ice"> = {
  org_meeting_offer: "offer",
  org_meeting_answer: "answer",
  org_meeting_ice: "ice",
};

export class MeetingMesh {
  private readonly peers = new Map<string, Peer>();
  private participants: Participant[] = [];
  private count = 0;
  private local: MediaStream | null = null;
  // What the video senders carry: the camera, or the screen while sharing.
  private video: MediaStreamTrack | null = null;
  private started = false;
  private closed = false;
  private readonly offering = new SerialQueue();

  constructor(private readonly opts: MeshOptions) {}

  // Called once the local media request has finished (with the stream, or none).
  start(local: MediaStream | null, participants: readonly Participant[]): void {
    if (this.started || this.closed) return;
    this.started = true;
    this.local = local;
    this.video = local?.getVideoTracks()[0] ?? null;
    this.participants = [...participants];
    this.count = participants.length;
    void this.offerMissing();
  }

  // A new meeting record: someone who left loses their connection at once (they must not go
  // on receiving the user's media); a grown list brings offers to those without one.
  setParticipants(participants: readonly Participant[]): void {
    if (this.closed) return;
    this.participants = [...participants];
    for (const pk of [...this.peers.keys()]) {
      if (!isOtherParticipant(this.participants, pk, this.opts.ownPk)) this.drop(pk);
    }
    const grew = participants.length > this.count;
    this.count = participants.length;
    if (this.started && grew) void this.offerMissing();
  }

  // One `org-meeting-signal` event. Only the meeting's own signals from other participants
  // count; an offer from anyone else gets no connection and no answer.
  handleSignal(event: unknown): void {
    if (!this.started || this.closed || typeof event !== "object" || event === null) return;
    const { type, payload } = event as { type?: unknown; payload?: unknown };
    const kind = typeof type === "string" ? SIGNAL_TYPES[type] : undefined;
    if (!kind || typeof payload !== "object" || payload === null) return;
    const { meeting_id, from_pk, data } = payload as Record<string, unknown>;
    if (meeting_id !== this.opts.meetingId) return;
    if (!isOtherParticipant(this.participants, from_pk, this.opts.ownPk)) {
      this.opts.warn?.(`meeting signal from a key outside the meeting ignored (${kind})`);
      return;
    }
    if (kind === "offer") {
      const peer = this.peers.get(from_pk) ?? this.create(from_pk);
      void peer.negotiator.onOffer(data);
      return;
    }
    const peer = this.peers.get(from_pk);
    if (!peer) return;
    void (kind === "answer" ? peer.negotiator.onAnswer(data) : peer.negotiator.onCandidate(data));
  }

  // Puts `track` (the screen, or the camera again) into every connection's video sender.
  // Connections without a video sender stay as they are; with no track (a room without a
  // camera whose screen share ended) nothing is replaced.
  async replaceVideo(track: MediaStreamTrack | null): Promise<void> {
    this.video = track;
    if (!track) return;
    await Promise.all([...this.peers.values()].map(async ({ pc }) => {
      const sender = pc.getSenders().find((s) => s.track?.kind === "video");
      if (!sender) return;
      try {
        await sender.replaceTrack(track);
      } catch (e) {
        this.opts.warn?.("video track not replaced", e);
      }
    }));
  }

  remoteStreams(): Map<string, MediaStream> {
    const out = new Map<string, MediaStream>();
    for (const [pk, peer] of this.peers) if (peer.stream) out.set(pk, peer.stream);
    return out;
  }

  states(): Map<string, RTCPeerConnectionState> {
    const out = new Map<string, RTCPeerConnectionState>();
    for (const [pk, peer] of this.peers) out.set(pk, peer.pc.connectionState);
    return out;
  }

  has(pk: string): boolean {
    return this.peers.has(pk);
  }

  // Waits until every peer's signalling queue has run (tests).
  async settled(): Promise<void> {
    await this.offering.idle();
    await Promise.all([...this.peers.values()].map((p) => Promise.all([p.negotiator.idle(), p.out.idle()])));
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const pk of [...this.peers.keys()]) this.drop(pk, false);
    this.local = null;
    this.video = null;
  }

  // Participants handled one after another, each offer sent before the next connection.
  private offerMissing(): Promise<void> {
    return this.offering.run(async () => {
      for (const p of this.participants) {
        if (this.closed) return;
        if (!isOtherParticipant(this.participants, p.user_pk, this.opts.ownPk) || this.peers.has(p.user_pk)) continue;
        await this.create(p.user_pk).negotiator.offer();
      }
    });
  }

  private create(pk: string): Peer {
    const out = new SerialQueue();
    const send = (type: SignalType, data: unknown) =>
      out.run(() => this.opts.send(type, pk, data)).catch((e: unknown) => this.opts.warn?.(`${type} not sent`, e));
    let peer: Peer | null = null;
    const pc = this.opts.connect({
      candidate: (c) => {
        if (this.peers.get(pk) === peer) void send("ice", c);
      },
      track: (stream) => {
        if (this.peers.get(pk) !== peer || !peer) return;
        peer.stream = stream;
        this.opts.changed();
      },
      state: () => {
        if (this.peers.get(pk) !== peer || !peer) return;
        if (pc.connectionState === "failed" || pc.connectionState === "closed") this.drop(pk);
        else this.opts.changed();
      },
    });
    if (this.local) {
      for (const track of this.local.getTracks()) {
        // A connection made while the screen is shown sends the screen.
        const sent = track.kind === "video" && this.video ? this.video : track;
        pc.addTrack(sent, this.local);
      }
    }
    const negotiator = new PeerNegotiator(pc, isPolite(this.opts.ownPk, pk), {
      send,
      restart: (offer: Description) => this.restart(pk, offer),
      warn: this.opts.warn,
    });
    peer = { pc, negotiator, stream: null, out };
    this.peers.set(pk, peer);
    this.opts.changed();
    return peer;
  }

  // The peer came back with a new connection: the old one goes, the new offer is answered.
  private restart(pk: string, offer: Description): void {
    if (this.closed || !isOtherParticipant(this.participants, pk, this.opts.ownPk)) return;
    this.drop(pk, false);
    void this.create(pk).negotiator.onOffer(offer);
  }

  private drop(pk: string, notify = true): void {
    const peer = this.peers.get(pk);
    if (!peer) return;
    this.peers.delete(pk);
    peer.negotiator.close();
    try {
      peer.pc.close();
    } catch {
      /* already closed */
    }
    if (notify) this.opts.changed();
  }
}
