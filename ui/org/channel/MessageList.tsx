// The channel's messages, oldest at the top. A channel can hold thousands of messages: the
// list draws the newest ones and adds older ones as the user scrolls up, keeping the reading
// position. Rows are memoised, so a new message draws one row and leaves the others alone.
import { useLayoutEffect, useRef, useState } from "react";
import type { OrgMessage as OrgMessageRecord } from "../../store/records";
import { OrgMessage, type MessageActions } from "./OrgMessage";

// Rows drawn when the list opens (more than a window's height of them), and added per step
// upwards.
const FIRST_ROWS = 24;
const MORE_ROWS = 60;
// Older rows are added when the view comes this close to the top.
const TOP_TRIGGER_PX = 300;

interface MessageListProps {
  // Oldest first.
  messages: readonly OrgMessageRecord[];
  // Changes of this count (the store's number of messages) scroll to the end.
  storeCount: number;
  // A new channel or a new search starts again from the newest rows.
  resetKey: string;
  myPk: string;
  actions: MessageActions;
  emptyText: string;
}

export function MessageList({ messages, storeCount, resetKey, myPk, actions, emptyText }: MessageListProps) {
  const box = useRef<HTMLDivElement>(null);
  // The oldest row drawn, by id; null: the newest FIRST_ROWS.
  const [oldest, setOldest] = useState<{ key: string; id: string | null }>({ key: resetKey, id: null });
  const keep = useRef<{ height: number; top: number } | null>(null);
  const lastCount = useRef<{ key: string; count: number }>({ key: "", count: 0 });

  const oldestId = oldest.key === resetKey ? oldest.id : null;
  let start = Math.max(0, messages.length - FIRST_ROWS);
  let pinned = false;
  if (oldestId !== null) {
    const at = messages.findIndex((m) => String(m.id) === oldestId);
    if (at >= 0) {
      start = at;
      pinned = true;
    }
  }
  const shown = start === 0 ? messages : messages.slice(start);

  // Pin the window to its oldest row, so new messages add rows instead of moving it (again
  // when a reloaded list no longer holds the row it was pinned to).
  useLayoutEffect(() => {
    if (!pinned && shown.length > 0) setOldest({ key: resetKey, id: String(shown[0].id) });
  }, [pinned, shown, resetKey]);

  // Older rows went in above: the rows in view stay where they were.
  useLayoutEffect(() => {
    const el = box.current;
    const k = keep.current;
    if (!el || !k) return;
    keep.current = null;
    el.scrollTop = k.top + (el.scrollHeight - k.height);
  }, [start]);

  // The end comes into view whenever the number of messages changes: at once for a channel
  // just opened, smoothly for a message that came in.
  useLayoutEffect(() => {
    const el = box.current;
    const last = lastCount.current;
    lastCount.current = { key: resetKey, count: storeCount };
    if (!el || (last.key === resetKey && last.count === storeCount)) return;
    const fresh = last.key !== resetKey || last.count === 0;
    el.scrollTo({ top: el.scrollHeight, behavior: fresh ? "auto" : "smooth" });
  }, [storeCount, resetKey]);

  const onScroll = () => {
    const el = box.current;
    if (!el || start === 0 || el.scrollTop > TOP_TRIGGER_PX || keep.current) return;
    keep.current = { height: el.scrollHeight, top: el.scrollTop };
    setOldest({ key: resetKey, id: String(messages[Math.max(0, start - MORE_ROWS)].id) });
  };

  return (
    <div ref={box} className="oc-list" data-testid="org-message-list" onScroll={onScroll}>
      {shown.length === 0 ? <div className="oc-empty">{emptyText}</div> : null}
      {shown.map((m) => <OrgMessage key={String(m.id)} message={m} myPk={myPk} actions={actions} />)}
    </div>
  );
}
