import { describe, expect, it } from "vitest";
import { peerCandidate, peerDescription } from "./peerSignals";

describe("what passes from the peer to the engine", () => {
  it("descriptions keep only their SDP; a malformed one becomes an empty one for the engine to refuse", () => {
    expect(peerDescription({ type: "answer", sdp: "v=0", extra: "x" }, "answer")).toEqual({ type: "answer", sdp: "v=0" });
    expect(peerDescription({ type: "offer", sdp: "v=0" }, "answer")).toEqual({ type: "answer", sdp: "v=0" });
    expect(peerDescription(null, "offer")).toEqual({ type: "offer", sdp: "" });
    expect(peerDescription({ sdp: 5 }, "offer")).toEqual({ type: "offer", sdp: "" });
    expect(peerDescription({ sdp: "x".repeat(300_000) }, "offer")).toEqual({ type: "offer", sdp: "" });
  });

  it.each([
    [{ candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host", sdpMid: "0", sdpMLineIndex: 0, evil: 1 },
      { candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host", sdpMid: "0", sdpMLineIndex: 0 }],
    [{ candidate: "", sdpMLineIndex: 1, usernameFragment: "u" }, { candidate: "", sdpMLineIndex: 1, usernameFragment: "u" }],
    [{ candidate: "c" }, null],
    [{ candidate: 1, sdpMid: "0" }, null],
    [{ candidate: "c".repeat(5000), sdpMid: "0" }, null],
    [{ candidate: "c", sdpMLineIndex: 0.5 }, null],
    ["candidate", null],
  ])("candidate %j reads as %j", (data, out) => {
    expect(peerCandidate(data)).toEqual(out);
  });
});
