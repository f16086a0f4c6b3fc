// The servers a call's peer connection asks for its public address. Two public STUN servers
// and no TURN relay: media flow directly between the two peers or not at all. Page tests
// replace the list with [] (host candidates only), see e2e/relay.ts withMedia().
export const ICE_SERVERS: RTCIceServer[] = [
  { urls: "stun:stun.l.google.com:19302" },
  { urls: "stun:stun.cloudflare.com:3478" },
];
