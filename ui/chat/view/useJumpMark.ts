// A jump to a message (from a reply's quote): the row comes to the middle of the view and is
// marked for a moment.
import { useCallback, useEffect, useRef, useState } from "react";

const JUMP_MARK_MS = 1500;

export function useJumpMark(scrollTo: (id: number) => boolean) {
  const [jumpedId, setJumpedId] = useState<number | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const scroll = useRef(scrollTo);
  scroll.current = scrollTo;

  useEffect(() => () => window.clearTimeout(timer.current), []);

  const jumpTo = useCallback((id: number) => {
    if (!scroll.current(id)) return;
    window.clearTimeout(timer.current);
    setJumpedId(null);
    // A second jump to the same message starts its mark again.
    requestAnimationFrame(() => setJumpedId(id));
    timer.current = window.setTimeout(() => setJumpedId(null), JUMP_MARK_MS);
  }, []);

  return { jumpedId, jumpTo, clear: useCallback(() => setJumpedId(null), []) };
}
