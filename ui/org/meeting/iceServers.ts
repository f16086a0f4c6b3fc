// The ICE servers of a meeting's connections: public STUN servers only, no relay server, so
// media goes directly between the participants or not at all. Page tests take the list away
// (host candidates only), see e2e/relay.ts withMedia().
export const MEETING_ICE_SERVERS: readonly RTCIceServer[] = [
  { urls: "stun:stun.l.google.com:19302" },
  { urls: "stun:stun1.l.google.com:19302" },
  { urls: "stun:stun.cloudflare.com:3478" },
  { urls: "stun:stun.nextcloud.com:443" },
];

export function meetingIceServers(): RTCIceServer[] {
  return MEETING_ICE_SERVERS.map((s) => ({ ...s }));
}
