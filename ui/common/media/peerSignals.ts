// What a peer sends to set up a connection, read before it can reach the media engine: a
// call and a meeting read descriptions and candidates the same way.

// Descriptions and candidates come from the peer: only the fields the engine reads pass on,
// and texts of absurd size are refused rather than handed to it.
export const MAX_SDP = 256 * 1024;
const MAX_CANDIDATE = 4096;

// The peer's description as the engine takes it. A malformed one still becomes a description
// (with an empty SDP), so that the engine refuses it with its own message.
export function peerDescription(data: unknown, type: "offer" | "answer"): RTCSessionDescriptionInit {
  const d = typeof data === "object" && data !== null ? (data as Record<string, unknown>) : {};
  const sdp = typeof d.sdp === "string" && d.sdp.length <= MAX_SDP ? d.sdp : "";
  return { type, sdp };
}

export function peerCandidate(data: unknown): RTCIceCandidateInit | null {
  if (typeof data !== "object" || data === null) return null;
  const d = data as Record<string, unknown>;
  if (typeof d.candidate !== "string" || d.candidate.length > MAX_CANDIDATE) return null;
  const out: RTCIceCandidateInit = { candidate: d.candidate };
  if (typeof d.sdpMid === "string") out.sdpMid = d.sdpMid;
  if (typeof d.sdpMLineIndex === "number" && Number.isInteger(d.sdpMLineIndex)) out.sdpMLineIndex = d.sdpMLineIndex;
  if (typeof d.usernameFragment === "string") out.usernameFragment = d.usernameFragment;
  if (out.sdpMid === undefined && out.sdpMLineIndex === undefined) return null;
  return out;
}
