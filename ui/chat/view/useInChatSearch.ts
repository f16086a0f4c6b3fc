// The in-chat search: its text, the messages that match and the one being shown, which the
// view scrolls to.
import { useEffect, useMemo, useRef, useState } from "react";
import type { DbMessage } from "../../store/records";
import { takeFocus } from "../../common/focus";
import { searchHits } from "./rules";

const FOCUS_DELAY_MS = 50;

export function useInChatSearch(
  messages: readonly DbMessage[], texts: Readonly<Record<number, string>>, show: (id: number) => void,
) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [hitIndex, setHitIndex] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);

  const hits = useMemo(() => (open ? searchHits(messages, texts, query) : []), [open, messages, texts, query]);
  useEffect(() => setHitIndex(0), [hits]);
  const hitIds = useMemo(() => new Set(hits.map((i) => messages[i].id)), [hits, messages]);
  const current = hits.length > 0 ? Math.min(hitIndex, hits.length - 1) : 0;
  const currentHitId = hits.length > 0 ? messages[hits[current]]?.id ?? null : null;

  const showNow = useRef(show);
  showNow.current = show;
  useEffect(() => {
    if (currentHitId !== null) showNow.current(currentHitId);
  }, [currentHitId, hits]);

  return {
    open, query, setQuery, hitIds, currentHitId, inputRef, count: hits.length, current,
    // Both touch only setters and refs: any render's copies serve.
    show() {
      setOpen(true);
      window.setTimeout(() => takeFocus(inputRef.current), FOCUS_DELAY_MS);
    },
    close() {
      setOpen(false);
      setQuery("");
    },
    next: () => setHitIndex((i) => (hits.length ? (i + 1) % hits.length : 0)),
    prev: () => setHitIndex((i) => (hits.length ? (i - 1 + hits.length) % hits.length : 0)),
  };
}
