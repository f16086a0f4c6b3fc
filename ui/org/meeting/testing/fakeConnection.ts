// A stand-in for the webview's peer connection in unit tests: it keeps the signalling state
// machine (and refuses what the engine refuses: an offer applied in the wrong state, an
// answer without an offer, a candidate before any remote description), makes descriptions
// whose "o=" line names the connection, and records what it was given. Every call yields to
// the event loop once, so that steps of different peers interleave as they do in the engine.
import type { ConnectionEvents, MeshConnection, VideoSender } from "../mesh";

let sessions = 1000;

const tick = () => new Promise<void>((r) => setTimeout(r, 0));

export class FakeTrack {
  enabled = true;
  readyState: "live" | "ended" = "live";
  constructor(readonly kind: "audio" | "video", readonly id: string) {}
  stop() {
    this.readyState = "ended";
  }
  addEventListener() {}
}

export class FakeStream {
  constructor(private readonly tracks: FakeTrack[]) {}
  getTracks() {
    return [...this.tracks] as unknown as MediaStreamTrack[];
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === "video") as unknown as MediaStreamTrack[];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === "audio") as unknown as MediaStreamTrack[];
  }
}

export function fakeStream(...kinds: ("audio" | "video")[]): MediaStream {
  return new FakeStream(kinds.map((k, i) => new FakeTrack(k, `${k}-${i}`))) as unknown as MediaStream;
}

class FakeSender implements VideoSender {
  constructor(public track: MediaStreamTrack | null) {}
  async replaceTrack(t: MediaStreamTrack | null) {
    this.track = t;
  }
}

type Desc = { type: RTCSdpType; sdp: string };

export class FakeConnection implements MeshConnection {
  readonly session = String(sessions++);
  signalingState: RTCSignalingState = "stable";
  connectionState: RTCPeerConnectionState = "new";
  localDescription: Desc | null = null;
  remoteDescription: Desc | null = null;
  readonly candidates: RTCIceCandidateInit[] = [];
  readonly senders: FakeSender[] = [];
  readonly log: string[] = [];
  private version = 0;
  private stableLocal: Desc | null = null;

  constructor(readonly events: ConnectionEvents) {}

  private sdp(kind: string) {
    return `v=0\r\no=- ${this.session} ${++this.version} IN IP4 127.0.0.1\r\ns=${kind}\r\n`;
  }

  async createOffer(): Promise<RTCSessionDescriptionInit> {
    await tick();
    return { type: "offer", sdp: this.sdp("offer") };
  }

  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    await tick();
    if (this.signalingState !== "have-remote-offer") throw new Error("InvalidStateError: createAnswer");
    return { type: "answer", sdp: this.sdp("answer") };
  }

  async setLocalDescription(d?: RTCSessionDescriptionInit): Promise<void> {
    await tick();
    const type = d?.type;
    this.log.push(`local ${type}`);
    if (type === "rollback") {
      if (this.signalingState !== "have-local-offer") throw new Error("InvalidStateError: rollback");
      this.signalingState = "stable";
      this.localDescription = this.stableLocal;
      return;
    }
    if (type === "offer") {
      if (this.signalingState !== "stable") throw new Error("InvalidStateError: local offer");
      this.signalingState = "have-local-offer";
    } else if (type === "answer") {
      if (this.signalingState !== "have-remote-offer") throw new Error("InvalidStateError: local answer");
      this.signalingState = "stable";
    }
    this.localDescription = { type: type as RTCSdpType, sdp: d?.sdp ?? "" };
    if (this.signalingState === "stable") this.stableLocal = this.localDescription;
  }

  async setRemoteDescription(d: RTCSessionDescriptionInit): Promise<void> {
    await tick();
    this.log.push(`remote ${d.type}`);
    if (d.type === "offer") {
      if (this.signalingState !== "stable") throw new Error("InvalidStateError: remote offer");
      this.signalingState = "have-remote-offer";
    } else if (d.type === "answer") {
      if (this.signalingState !== "have-local-offer") throw new Error("InvalidStateError: remote answer");
      this.signalingState = "stable";
      this.stableLocal = this.localDescription;
    }
    this.remoteDescription = { type: d.type as RTCSdpType, sdp: d.sdp ?? "" };
  }

  async addIceCandidate(c: RTCIceCandidateInit): Promise<void> {
    await tick();
    if (!this.remoteDescription) throw new Error("InvalidStateError: no remote description");
    this.candidates.push(c);
  }

  addTrack(track: MediaStreamTrack): unknown {
    const s = new FakeSender(track);
    this.senders.push(s);
    return s;
  }

  getSenders(): readonly VideoSender[] {
    return this.senders;
  }

  close(): void {
    this.signalingState = "closed";
    this.connectionState = "closed";
    this.log.push("close");
  }

  setState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.events.state();
  }
}

// True when the two connections completed one exchange with each other: each holds the
// other's last description and neither waits for anything.
export function negotiated(a: FakeConnection, b: FakeConnection): boolean {
  return a.signalingState === "stable" && b.signalingState === "stable"
    && a.localDescription !== null && b.localDescription !== null
    && a.remoteDescription?.sdp === b.localDescription.sdp
    && b.remoteDescription?.sdp === a.localDescription.sdp;
}
