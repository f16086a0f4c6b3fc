import { describe, expect, it } from "vitest";
import { MeetingMesh } from "./mesh";
import type { Participant } from "./participants";
import type { SignalType } from "./signalling";
import { fakeStream, FakeConnection, negotiated } from "./testing/fakeConnection";

const MEETING = "meet-1";
const ALICE = "A".repeat(44);
const BORIS = "B".repeat(44);
const CARL = "C".repeat(44);
const MALLORY = "M".repeat(44);

const who = (...pks: string[]): Participant[] => pks.map((pk) => ({ user_pk: pk, nickname: pk[0] }));

interface Sent {
  type: SignalType;
  to: string;
  data: unknown;
}

function room(ownPk: string, local: MediaStream | null = fakeStream("audio", "video")) {
  // Every connection the mesh made, in order.
  const made: FakeConnection[] = [];
  const sent: Sent[] = [];
  let deliver: (s: Sent) => void = () => undefined;
  const mesh = new MeetingMesh({
    ownPk,
    meetingId: MEETING,
    connect: (events) => {
      const c = new FakeConnection(events);
      made.push(c);
      return c;
    },
    send: async (type, to, data) => {
      const s = { type, to, data };
      sent.push(s);
      deliver(s);
    },
    changed: () => undefined,
  });
  return {
    mesh, sent, local, made,
    wire: (fn: (s: Sent) => void) => {
      deliver = fn;
    },
    signal: (type: string, from: string, data: unknown, meetingId = MEETING) =>
      mesh.handleSignal({ type: `org_meeting_${type}`, payload: { meeting_id: meetingId, from_pk: from, data } }),
  };
}

const settle = async (...meshes: MeetingMesh[]) => {
  for (let i = 0; i < 15; i++) {
    await new Promise((r) => setTimeout(r, 3));
    await Promise.all(meshes.map((m) => m.settled()));
  }
};

const OFFER = { type: "offer", sdp: "v=0\r\no=- 42 1 IN IP4 127.0.0.1\r\n" };

describe("MeetingMesh", () => {
  it("alone in the meeting, nothing is offered", async () => {
    const r = room(ALICE);
    r.mesh.start(r.local, who(ALICE));
    await settle(r.mesh);
    expect(r.sent).toEqual([]);
    expect(r.mesh.states().size).toBe(0);
  });

  it.each([
    ["a key outside the meeting", MALLORY, MEETING],
    ["the user's own key", ALICE, MEETING],
    ["another meeting", BORIS, "meet-2"],
  ])("an offer from %s gets no connection and no answer", async (_, from, meetingId) => {
    const r = room(ALICE);
    const made = r.made;
    r.mesh.start(r.local, who(ALICE, BORIS));
    await settle(r.mesh);
    const before = r.sent.length;
    expect(made).toHaveLength(1);
    r.signal("offer", from, OFFER, meetingId);
    r.signal("ice", from, { candidate: "candidate:1 1 udp 1 127.0.0.1 1 typ host", sdpMid: "0" }, meetingId);
    r.signal("answer", from, { type: "answer", sdp: OFFER.sdp }, meetingId);
    await settle(r.mesh);
    expect(r.sent.slice(before)).toEqual([]);
    expect(made).toHaveLength(1);
    expect(made[0].remoteDescription).toBeNull();
    expect([...r.mesh.states().keys()]).toEqual([BORIS]);
    expect(r.mesh.has(MALLORY)).toBe(false);
  });

  it("an offer from a participant is answered on a connection that carries the local tracks", async () => {
    const r = room(ALICE);
    const made = r.made;
    r.mesh.start(r.local, who(ALICE));
    r.mesh.setParticipants(who(ALICE, BORIS));
    // The growth sends Alice's own offer; Boris's crosses it.
    await settle(r.mesh);
    r.signal("offer", BORIS, OFFER);
    await settle(r.mesh);
    expect(made).toHaveLength(1);
    expect(made[0].senders.map((s) => s.track?.kind)).toEqual(["audio", "video"]);
    // Alice < Boris: Alice is polite, rolls back and answers.
    expect(r.sent.map((s) => `${s.type}→${s.to[0]}`)).toEqual(["offer→B", "answer→B"]);
  });

  it("two rooms reach one exchange when the joiner's first signals are lost", async () => {
    const a = room(ALICE);
    const b = room(BORIS);
    const madeA = a.made;
    const madeB = b.made;
    // Boris's room does not listen yet: what Alice sends is lost.
    a.wire(() => undefined);
    b.wire((s) => setTimeout(() => a.signal(s.type, BORIS, s.data), 0));
    a.mesh.start(a.local, who(ALICE));
    a.mesh.setParticipants(who(ALICE, BORIS));
    await settle(a.mesh);
    a.wire((s) => setTimeout(() => b.signal(s.type, ALICE, s.data), 0));
    b.mesh.start(b.local, who(ALICE, BORIS));
    await settle(a.mesh, b.mesh);
    expect(madeA).toHaveLength(1);
    expect(madeB).toHaveLength(1);
    expect(negotiated(madeA[0], madeB[0])).toBe(true);
  });

  it("a participant who comes back with a new connection replaces the old one", async () => {
    const a = room(ALICE);
    let b = room(BORIS);
    const link = () => {
      a.wire((s) => setTimeout(() => b.signal(s.type, ALICE, s.data), 0));
      b.wire((s) => setTimeout(() => a.signal(s.type, BORIS, s.data), 0));
    };
    link();
    a.mesh.start(a.local, who(ALICE, BORIS));
    b.mesh.start(b.local, who(ALICE, BORIS));
    await settle(a.mesh, b.mesh);
    expect(negotiated(a.made[0], b.made[0])).toBe(true);

    // Boris's page reloads: his new room offers from a new connection; Alice never saw him go.
    b.mesh.close();
    b = room(BORIS);
    link();
    b.mesh.start(b.local, who(ALICE, BORIS));
    await settle(a.mesh, b.mesh);
    expect(a.made).toHaveLength(2);
    expect(a.made[0].signalingState).toBe("closed");
    expect(negotiated(a.made[1], b.made[0])).toBe(true);
  });

  it("offers follow growth of the list only; a participant who leaves loses the connection", async () => {
    const r = room(ALICE);
    const made = r.made;
    r.mesh.start(r.local, who(ALICE, BORIS));
    await settle(r.mesh);
    expect(r.sent.filter((s) => s.type === "offer").map((s) => s.to)).toEqual([BORIS]);

    // Boris's connection failed: dropped; an unchanged list sends nothing.
    made[0].setState("failed");
    expect(r.mesh.has(BORIS)).toBe(false);
    r.mesh.setParticipants(who(ALICE, BORIS));
    await settle(r.mesh);
    expect(r.sent.filter((s) => s.type === "offer")).toHaveLength(1);

    // Carl joins: both without a connection get an offer, one after the other.
    r.mesh.setParticipants(who(ALICE, BORIS, CARL));
    await settle(r.mesh);
    expect(r.sent.filter((s) => s.type === "offer").map((s) => s.to)).toEqual([BORIS, BORIS, CARL]);

    // Carl leaves: his connection is closed at once.
    const carl = made[made.length - 1];
    r.mesh.setParticipants(who(ALICE, BORIS));
    expect(carl.signalingState).toBe("closed");
    expect(r.mesh.has(CARL)).toBe(false);
    // and a late signal of his is ignored.
    r.signal("offer", CARL, OFFER);
    await settle(r.mesh);
    expect(r.mesh.has(CARL)).toBe(false);
  });

  it("the video sender takes the screen and the camera back; audio-only connections stay as they are", async () => {
    const r = room(ALICE);
    const made = r.made;
    r.mesh.start(r.local, who(ALICE, BORIS));
    await settle(r.mesh);
    const camera = r.local!.getVideoTracks()[0];
    const screen = { kind: "video", id: "screen" } as unknown as MediaStreamTrack;
    await r.mesh.replaceVideo(screen);
    expect(made[0].senders.map((s) => s.track)).toEqual([r.local!.getAudioTracks()[0], screen]);
    // A connection made while sharing sends the screen too.
    r.mesh.setParticipants(who(ALICE, BORIS, CARL));
    await settle(r.mesh);
    expect(made[1].senders.map((s) => s.track)).toEqual([r.local!.getAudioTracks()[0], screen]);
    await r.mesh.replaceVideo(camera);
    expect(made.map((c) => c.senders[1].track)).toEqual([camera, camera]);

    const mic = room(ALICE, fakeStream("audio"));
    const micMade = mic.made;
    mic.mesh.start(mic.local, who(ALICE, BORIS));
    await settle(mic.mesh);
    await mic.mesh.replaceVideo(screen);
    expect(micMade[0].senders.map((s) => s.track?.kind)).toEqual(["audio"]);
  });

  it("without local media the room still answers; closing ends every connection", async () => {
    const r = room(ALICE, null);
    const made = r.made;
    r.mesh.start(null, who(ALICE, BORIS, CARL));
    await settle(r.mesh);
    expect(made).toHaveLength(2);
    expect(made[0].senders).toEqual([]);
    const stream = fakeStream("audio");
    made[0].events.track(stream);
    expect(r.mesh.remoteStreams().get(BORIS)).toBe(stream);
    r.mesh.close();
    expect(made.map((c) => c.signalingState)).toEqual(["closed", "closed"]);
    expect(r.mesh.remoteStreams().size).toBe(0);
    r.signal("offer", BORIS, OFFER);
    await settle(r.mesh);
    expect(made).toHaveLength(2);
  });
});
