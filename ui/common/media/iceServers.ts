// The servers a peer connection asks for its public address: public STUN servers only and no
// TURN relay, so media flow directly between the peers or not at all. A call asks two of
// them, a meeting's connections all four. Page tests replace the list with [] (host
// candidates only), see e2e/relay.ts withMedia().
const PUBLIC_STUN: readonly string[] = [
  "stun:stun.l.google.com:19302",
  "stun:stun.cloudflare.com:3478",
  "stun:stun1.l.google.com:19302",
  "stun:stun.nextcloud.com:443",
];

export type IceUse = "call" | "meeting";

const HOW_MANY: Record<IceUse, number> = { call: 2, meeting: 4 };

// A fresh list for each connection: the engine may keep what it is given.
export function iceServers(use: IceUse): RTCIceServer[] {
  return PUBLIC_STUN.slice(0, HOW_MANY[use]).map((urls) => ({ urls }));
}
