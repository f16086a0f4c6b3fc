// The typing notice of a composer, as a hook over the one typing rule (common/typing): the
// conversation it goes to is the caller's (a peer, a channel), and a stop goes where the
// start went, even when the conversation changed meanwhile. Leaving tells at once.
import { useEffect, useMemo, useRef } from "react";
import { TypingNotice } from "../typing";

export interface TypingNoticeHook<T> {
  // The text changed in the conversation `target`.
  changed(target: T, text: string): void;
  // The notice ends ("stopped" goes out when "typing" still stood); true when it stood.
  stop(): boolean;
}

// `renewMs`: how often "typing" is told again while typing goes on (0: on every change).
// `keyOf` names a conversation, so a target handed in anew each time is still the same one.
export function useTypingNotice<T>(
  send: (target: T, typing: boolean) => void, renewMs: number, keyOf: (target: T) => string = String,
): TypingNoticeHook<T> {
  const sendNow = useRef(send);
  sendNow.current = send;
  const keyNow = useRef(keyOf);
  keyNow.current = keyOf;
  const current = useRef<{ key: string; notice: TypingNotice; standing: boolean } | null>(null);

  const hook = useMemo<TypingNoticeHook<T>>(() => ({
    changed(target, text) {
      const key = keyNow.current(target);
      let c = current.current;
      if (!c || c.key !== key) {
        c?.notice.stop();
        const entry = {
          key,
          standing: false,
          notice: new TypingNotice((on) => {
            entry.standing = on;
            sendNow.current(target, on);
          }, renewMs),
        };
        current.current = c = entry;
      }
      c.notice.changed(text);
    },
    stop() {
      const c = current.current;
      if (!c) return false;
      const stood = c.standing;
      c.notice.stop();
      return stood;
    },
  }), [renewMs]);

  useEffect(() => () => void hook.stop(), [hook]);
  return hook;
}
