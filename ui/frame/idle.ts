// Auto-away: five minutes without input turn an online user to away, and the next input
// turns them back, unless they chose another status meanwhile.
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

// Binds the rule to the document's input events (passive: the rule never blocks scrolling).
export function watchIdle(getStatus: () => MyStatus, setStatus: (s: MyStatus) => void): () => void {
  const rule = startIdleRule({
    getStatus,
    setStatus,
    setTimer: (fn, ms) => window.setTimeout(fn, ms),
    clearTimer: (h) => window.clearTimeout(h as number),
  });
  const onInput = () => rule.input();
  for (const ev of IDLE_INPUTS) document.addEventListener(ev, onInput, { passive: true });
  return () => {
    for (const ev of IDLE_INPUTS) document.removeEventListener(ev, onInput);
    rule.stop();
  };
}
