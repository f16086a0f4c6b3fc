// The ICE servers of a meeting's connections: public STUN servers only, no relay server, so
// media goes directly between the participants or not at all.
//
// Page tests run without a network: they set `window.__tarnikIceServers = []` before the page
// loads, leaving host candidates only. Nothing else is taken from there, so a script can at
// most switch STUN off, never point the connections at a server of its choosing.
export const MEETING_ICE_SERVERS: readonly RTCIceServer[] = [
  { urls: "stun:stun.l.google.com:19302" },
  { urls: "stun:stun1.l.google.com:19302" },
  { urls: "stun:stun.cloudflare.com:3478" },
  { urls: "stun:stun.nextcloud.com:443" },
];

declare global {
  interface Window {
    __tarnikIceServers?: unknown;
  }
}

export function meetingIceServers(): RTCIceServer[] {
  const override = typeof window === "undefined" ? undefined : window.__tarnikIceServers;
  if (Array.isArray(override) && override.length === 0) return [];
  return MEETING_ICE_SERVERS.map((s) => ({ ...s }));
}
