// The typing notice a composer sends while the user writes: "typing" on a change, "stopped"
// after a quiet spell, when the text goes blank and when the composer goes away. Where the
// notice goes (a peer, a channel) is the caller's; the stop goes where the start went, even
// when the conversation changed meanwhile.
import { useCallback, useEffect, useMemo, useRef } from "react";

export interface TypingRule {
  // Quiet this long: the notice is withdrawn.
  idleMs: number;
  // While typing goes on, "typing" is told again at most this often (0: on every change).
  renewMs: number;
  // What counts as no text: only the empty text, or one of blanks too.
  blank: "empty" | "whitespace";
}

export interface TypingNotice<T> {
  // The text changed in the conversation `target`.
  changed(target: T, text: string): void;
  // The notice ends; `tell` sends "stopped" when one was running.
  stop(tell: boolean): boolean;
}

export function useTypingNotice<T>(send: (target: T, typing: boolean) => void, rule: TypingRule): TypingNotice<T> {
  const sendNow = useRef(send);
  sendNow.current = send;
  const running = useRef<{ target: T; timer: number } | null>(null);
  const sentAt = useRef(0);
  const { idleMs, renewMs, blank } = rule;

  const stop = useCallback((tell: boolean): boolean => {
    const r = running.current;
    if (!r) return false;
    window.clearTimeout(r.timer);
    running.current = null;
    if (tell) sendNow.current(r.target, false);
    return true;
  }, []);

  const changed = useCallback((target: T, text: string) => {
    if (blank === "empty" ? text === "" : text.trim() === "") {
      stop(true);
      return;
    }
    const was = stop(false);
    const now = Date.now();
    if (!was || renewMs === 0 || now - sentAt.current >= renewMs) {
      sentAt.current = now;
      sendNow.current(target, true);
    }
    running.current = {
      target,
      timer: window.setTimeout(() => {
        running.current = null;
        sendNow.current(target, false);
      }, idleMs),
    };
  }, [blank, idleMs, renewMs, stop]);

  useEffect(() => () => void stop(true), [stop]);

  return useMemo(() => ({ changed, stop }), [changed, stop]);
}
