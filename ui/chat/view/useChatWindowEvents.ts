// What reaches the open chat through the window: the frame's Escape, Ctrl+F (the in-chat
// search) and any click (which closes the message menu and the reaction picker).
import { useEffect, useRef } from "react";

export interface ChatWindowEvents {
  onEscape(): void;
  onFind(): void;
  onClick(): void;
}

export function useChatWindowEvents(handlers: ChatWindowEvents): void {
  const now = useRef(handlers);
  now.current = handlers;
  useEffect(() => {
    const onEscape = () => now.current.onEscape();
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.code === "KeyF") {
        e.preventDefault();
        now.current.onFind();
      }
    };
    const onClick = () => now.current.onClick();
    window.addEventListener("tarnik:escape", onEscape);
    window.addEventListener("keydown", onKey);
    window.addEventListener("click", onClick);
    return () => {
      window.removeEventListener("tarnik:escape", onEscape);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("click", onClick);
    };
  }, []);
}
