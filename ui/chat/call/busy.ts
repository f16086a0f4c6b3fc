// Whether a call is in progress, for the frame: an invitation that comes while the user is
// on (or placing, or being offered) another call must not replace it, and is answered busy.
// A window whose call has ended (it closes a moment later) no longer counts.
//
// The program's windows share one origin: a call in a chat window of its own counts in the
// main window too. Each window with a live call says so on a channel, again every
// HEARTBEAT_MS while it lasts, so that a window that went away without a word stops counting
// after EXPIRY_MS.
const live = new Set<object>();

const CHANNEL = "tarnik-calls";
export const HEARTBEAT_MS = 5_000;
export const EXPIRY_MS = 15_000;

interface Announcement {
  from: string;
  live: boolean;
}

const self = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
const elsewhere = new Map<string, number>();
let channel: BroadcastChannel | null | undefined;
let heartbeat: ReturnType<typeof setInterval> | null = null;

function isAnnouncement(v: unknown): v is Announcement {
  return typeof v === "object" && v !== null && typeof (v as Announcement).from === "string" &&
    typeof (v as Announcement).live === "boolean";
}

function openChannel(): BroadcastChannel | null {
  if (channel !== undefined) return channel;
  channel = null;
  try {
    if (typeof BroadcastChannel === "function") {
      const c = new BroadcastChannel(CHANNEL);
      c.onmessage = (e: MessageEvent) => {
        if (!isAnnouncement(e.data) || e.data.from === self) return;
        if (e.data.live) elsewhere.set(e.data.from, Date.now());
        else elsewhere.delete(e.data.from);
      };
      // Node's channel would keep a test run alive; browsers have no such method.
      (c as unknown as { unref?: () => void }).unref?.();
      channel = c;
    }
  } catch {
    channel = null;
  }
  return channel;
}

function announce(): void {
  const isLive = live.size > 0;
  openChannel()?.postMessage({ from: self, live: isLive } satisfies Announcement);
  if (isLive && heartbeat === null) {
    heartbeat = setInterval(announce, HEARTBEAT_MS);
  } else if (!isLive && heartbeat !== null) {
    clearInterval(heartbeat);
    heartbeat = null;
  }
}

export function setCallLive(token: object, isLive: boolean): void {
  const was = live.size > 0;
  if (isLive) live.add(token);
  else live.delete(token);
  if (was !== live.size > 0) announce();
}

// Starts listening to the other windows (the frame calls it at start, so that a call already
// running elsewhere is known before the first invitation).
export function watchOtherWindows(): void {
  openChannel();
}

export function callBusy(): boolean {
  if (live.size > 0) return true;
  const now = Date.now();
  for (const [from, seen] of elsewhere) {
    if (now - seen < EXPIRY_MS) return true;
    elsewhere.delete(from);
  }
  return false;
}

// A React key per invitation, so that every call gets a window of its own.
const keys = new WeakMap<object, string>();
let next = 0;

export function callKey(call: object): string {
  let k = keys.get(call);
  if (k === undefined) keys.set(call, (k = `call-${++next}`));
  return k;
}
