// The channel's messages, oldest at the top, in the conversation kit's list. A channel can
// hold thousands of messages: the list draws the newest ones and adds older ones as the user
// scrolls up, keeping the reading position. Rows are memoised, so a new message draws one
// row and leaves the others alone.
import { memo, useLayoutEffect, useRef, useState } from "react";
import {
  MessageList as ConversationList, type Jump, type ListBlock, type ListLook,
} from "../../common/conversation/MessageList";
import type { OrgMessage as OrgMessageRecord } from "../../store/records";
import { OrgMessage, type MessageActions } from "./OrgMessage";

// Rows drawn when the list opens (more than a window's height of them), and added per step
// upwards.
const FIRST_ROWS = 24;
const MORE_ROWS = 60;
// Older rows are added when the view comes this close to the top.
const TOP_TRIGGER_PX = 300;

const LOOK: ListLook = {
  history: "oc-history", scroll: "oc-list", scrollTestId: "org-message-list", list: "oc-rows", block: "oc-block",
  page: "oc-block", settled: "oc-block", loadMore: null, toBottom: null,
};

const idOf = (m: OrgMessageRecord) => String(m.id);

interface BlockProps {
  className: string;
  items: ListBlock<OrgMessageRecord>["items"];
  myPk: string;
  actions: MessageActions;
}

function sameBlock(a: BlockProps, b: BlockProps): boolean {
  if (a.className !== b.className || a.myPk !== b.myPk || a.actions !== b.actions || a.items.length !== b.items.length) {
    return false;
  }
  return a.items.every((x, i) => {
    const y = b.items[i];
    return x.kind === "msg" && y.kind === "msg" && x.m === y.m;
  });
}

const Block = memo(function Block({ className, items, myPk, actions }: BlockProps) {
  return (
    <div className={className} role="presentation">
      {items.map((it) => (it.kind === "msg"
        ? <OrgMessage key={idOf(it.m)} message={it.m} myPk={myPk} actions={actions} />
        : null))}
    </div>
  );
}, sameBlock);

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
  const boxRef = useRef<HTMLDivElement>(null);
  const jumpRef = useRef<Jump | null>(null);
  // The oldest row drawn, by id; null: the newest FIRST_ROWS.
  const [oldest, setOldest] = useState<{ key: string; id: string | null }>({ key: resetKey, id: null });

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

  // Older rows are all here already: the next step of them is drawn.
  const showOlder = () => {
    setOldest({ key: resetKey, id: String(messages[Math.max(0, start - MORE_ROWS)].id) });
    return Promise.resolve(MORE_ROWS);
  };

  return (
    <ConversationList key={resetKey} look={LOOK} messages={shown} idOf={idOf} pageSize={MORE_ROWS}
      hasOlder={start > 0} loadOlder={showOlder} topTriggerPx={TOP_TRIGGER_PX} followCount={storeCount}
      empty={<div className="oc-empty">{emptyText}</div>} boxRef={boxRef} jumpRef={jumpRef}
      renderBlock={(b) => <Block key={b.key} className={b.className} items={b.items} myPk={myPk} actions={actions} />} />
  );
}
