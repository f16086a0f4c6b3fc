// Typing notices, one rule for every conversation (a direct chat, an organisation channel):
//   - the sender says "typing" while the text changes, and "stopped" once it has been still
//     for TYPING_IDLE_MS, or at once when the text is emptied or the conversation is left;
//   - a conversation that renews the notice only every so often (renewMs) sends "typing"
//     again no sooner than that while the user goes on typing;
//   - the receiver shows a sender as typing for TYPING_SHOWN_MS after their last notice,
//     so a sender whose "stopped" was lost still disappears.

export const TYPING_IDLE_MS = 3000;
// Renewals must come sooner than the receiver forgets: someone who types on never vanishes
// from the others' typing line.
export const TYPING_RENEW_MS = 2000;
export const TYPING_SHOWN_MS = 4000;

interface Clock {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => number;
  clearTimeout: (id: number) => void;
}

const WINDOW_CLOCK: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
};

// The sender's side for one conversation at a time: `send(true|false)` goes to the peer(s).
export class TypingNotice {
  private timer: number | null = null;
  private sentAt = 0;

  constructor(
    private readonly send: (typing: boolean) => void,
    private readonly renewMs = 0,
    private readonly clock: Clock = WINDOW_CLOCK,
  ) {}

  // The text changed to `text`.
  changed(text: string): void {
    if (text.trim() === "") {
      this.stop();
      return;
    }
    const now = this.clock.now();
    const running = this.clear();
    if (!running || now - this.sentAt >= this.renewMs) {
      this.sentAt = now;
      this.send(true);
    }
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.send(false);
    }, TYPING_IDLE_MS);
  }

  // The text was sent or emptied, or the conversation is left: "stopped" goes out at once,
  // if "typing" was still standing.
  stop(): void {
    if (this.clear()) this.send(false);
  }

  private clear(): boolean {
    if (this.timer === null) return false;
    this.clock.clearTimeout(this.timer);
    this.timer = null;
    return true;
  }
}
