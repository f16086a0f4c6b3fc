// Auto-away: five minutes without input turn an online user to away, and the next input
// turns them back, unless they chose another status meanwhile. The rule runs once for the
// program, in the main window; a chat window of its own only reports its input to it, so
// that work there keeps the user "online" and an idle chat window never sets "away".
import type { MyStatus } from "../store/records";

export const IDLE_MS = 300_000;
export const IDLE_INPUTS = ["mousemove", "mousedown", "keydown", "wheel", "touchstart"] as const;

export interface IdleDeps {
  getStatus(): MyStatus;
  setStatus(status: MyStatus): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface IdleRule {
  input(): void;
  stop(): void;
}

export function startIdleRule(deps: IdleDeps, timeoutMs = IDLE_MS): IdleRule {
  let timer: unknown = null;
  let setByRule = false;
  let stopped = false;

  const arm = () => {
    if (timer !== null) deps.clearTimer(timer);
    timer = deps.setTimer(fire, timeoutMs);
  };
  function fire() {
    timer = null;
    if (stopped) return;
    if (deps.getStatus() === "online") {
      deps.setStatus("away");
      setByRule = true;
    }
  }

  arm();
  return {
    input() {
      if (stopped) return;
      if (setByRule) {
        setByRule = false;
        if (deps.getStatus() === "away") deps.setStatus("online");
      }
      arm();
    },
    stop() {
      stopped = true;
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
    },
  };
}

// The windows of the program share one origin: a chat window's input reaches the main
// window over this channel.
export const ACTIVITY_CHANNEL = "tarnik-activity";
// A chat window reports its input at most this often; far below the idle time, so the main
// window's rule is never misled.
export const ACTIVITY_REPORT_MS = 10_000;

function openChannel(): BroadcastChannel | null {
  try {
    return typeof BroadcastChannel === "function" ? new BroadcastChannel(ACTIVITY_CHANNEL) : null;
  } catch {
    return null;
  }
}

// Local storage: set while "away" stands because of this rule, not the user's choice, so
// that a restart (which restores the stored status) brings the user back "online".
export const AUTO_AWAY_KEY = "tarnik_auto_away";

function rememberAutoAway(on: boolean): void {
  try {
    if (on) localStorage.setItem(AUTO_AWAY_KEY, "1");
    else localStorage.removeItem(AUTO_AWAY_KEY);
  } catch {
    /* the next start keeps "away" then: the first input does not lift it */
  }
}

export function wasAutoAway(): boolean {
  try {
    return localStorage.getItem(AUTO_AWAY_KEY) === "1";
  } catch {
    return false;
  }
}

// The main window: binds the rule to the document's input events (passive: the rule never
// blocks scrolling) and to the input that chat windows report.
// `onStatus` tells of every change of the own status, so that a status the user chose
// clears the mark of an automatic "away".
export function watchIdle(
  getStatus: () => MyStatus,
  setStatus: (s: MyStatus) => void,
  onStatus?: (fn: () => void) => () => void,
): () => void {
  let byRule = false;
  const stopWatching = onStatus?.(() => {
    if (!byRule) rememberAutoAway(false);
  });
  const rule = startIdleRule({
    getStatus,
    setStatus: (s) => {
      byRule = true;
      try {
        setStatus(s);
      } finally {
        byRule = false;
      }
      rememberAutoAway(s === "away");
    },
    setTimer: (fn, ms) => window.setTimeout(fn, ms),
    clearTimer: (h) => window.clearTimeout(h as number),
  });
  const onInput = () => rule.input();
  for (const ev of IDLE_INPUTS) document.addEventListener(ev, onInput, { passive: true });
  const channel = openChannel();
  if (channel) channel.onmessage = onInput;
  return () => {
    for (const ev of IDLE_INPUTS) document.removeEventListener(ev, onInput);
    channel?.close();
    stopWatching?.();
    rule.stop();
  };
}

// A chat window: reports its input to the main window's rule, at most every
// ACTIVITY_REPORT_MS (and at once for the first input after a pause).
export function reportActivity(now: () => number = Date.now): () => void {
  const channel = openChannel();
  if (!channel) return () => undefined;
  let last = -Infinity;
  const onInput = () => {
    const t = now();
    if (t - last < ACTIVITY_REPORT_MS) return;
    last = t;
    channel.postMessage("input");
  };
  for (const ev of IDLE_INPUTS) document.addEventListener(ev, onInput, { passive: true });
  return () => {
    for (const ev of IDLE_INPUTS) document.removeEventListener(ev, onInput);
    channel.close();
  };
}
