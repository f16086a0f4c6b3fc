// The text area of a composer: it grows with its text up to the surface's limit, and a
// selection the composer sets with a text of its own (a mention, a code block, a command)
// is put in place once that text is drawn.
import { useLayoutEffect, useRef, type RefObject } from "react";

// An empty area keeps its one row without measuring: opening a conversation costs no layout.
export function growArea(el: HTMLTextAreaElement, maxPx: number): void {
  if (el.value === "") {
    el.style.height = "";
    return;
  }
  el.style.height = "auto";
  el.style.height = `${Math.min(el.scrollHeight, maxPx)}px`;
}

export interface ComposerArea {
  // Focuses the area with this selection once it shows `text` (at once when it does).
  select(text: string, start: number, end: number): void;
}

export function useComposerArea(area: RefObject<HTMLTextAreaElement | null>, text: string, maxPx: number): ComposerArea {
  const pending = useRef<{ text: string; start: number; end: number } | null>(null);

  const apply = (el: HTMLTextAreaElement) => {
    const sel = pending.current;
    if (!sel || el.value !== sel.text) return;
    pending.current = null;
    el.focus();
    el.setSelectionRange(sel.start, sel.end);
  };

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    growArea(el, maxPx);
    apply(el);
  }, [text, maxPx, area]);

  return {
    select(next, start, end) {
      pending.current = { text: next, start, end };
      // The same text draws nothing new.
      if (area.current) apply(area.current);
    },
  };
}
