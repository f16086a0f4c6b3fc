// Runs when the open chat becomes another one (not on the first showing), before the new
// chat is painted, with the chat that was left.
import { useLayoutEffect, useRef } from "react";
import type { DbChat } from "../../store/records";

export function useChatSwitch(chat: DbChat, onSwitch: (left: DbChat) => void): void {
  const shown = useRef(chat);
  const run = useRef(onSwitch);
  run.current = onSwitch;
  useLayoutEffect(() => {
    const left = shown.current;
    shown.current = chat;
    if (left.id !== chat.id) run.current(left);
  }, [chat]);
}
