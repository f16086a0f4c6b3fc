// The chat's history: the kit's list with the chat's rows (bubbles, day separators, the
// typing bubble), paging back through the store.
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { MessageList as ConversationList, type Jump, type ListBlock, type ListLook } from "../../common/conversation/MessageList";
import { useUiStore } from "../../store";
import type { DbChat, DbContact, DbMessage, MessageReaction } from "../../store/records";
import { DELETED_TEXT } from "../../store/messaging";
import { DaySeparator, MessageBubble, type FilePayload } from "../messages";
import { hasFilePayload, keptFilePayload, loadFilePayload } from "../messages/filePayloads";
import { TypingDots } from "./TypingDots";
import { contactName, findContact } from "../../common/names";
import { countBadge } from "../../common/badge";
import { PAGE_SIZE } from "./rules";

// Older history is fetched when the view comes this close to the top.
const TOP_TRIGGER_PX = 80;

const NO_REACTIONS: readonly MessageReaction[] = [];

// What a row shows before (or without) the store's display text: the same rules, as far as
// they need no decryption, so rows with a stored text never flash empty.
export function rowText(m: DbMessage, texts: Readonly<Record<number, string>>): string {
  const t = texts[m.id];
  if (t !== undefined) return t;
  if (m.is_deleted) return DELETED_TEXT;
  if (m.content_type === "sticker" || m.content_type === "system") return m.content ?? "";
  return m.plaintext ?? "";
}

// The row callbacks the chat view hands down; one object for the life of the view, so that
// rows that did not change are not drawn again.
export interface RowActions {
  contextMenu(m: DbMessage, e: ReactMouseEvent): void;
  react(m: DbMessage, emoji: string): void;
  togglePicker(m: DbMessage, e: ReactMouseEvent | undefined): void;
  jump(m: DbMessage): void;
  editChange(text: string): void;
  editSubmit(): void;
  editCancel(): void;
}

interface RowProps {
  message: DbMessage;
  text: string;
  reactions: readonly MessageReaction[];
  myKey: string;
  isEditing: boolean;
  editText: string;
  pickerOpen: boolean;
  replyQuote: string | null;
  replySenderName: string | null;
  searchText: string | null;
  currentHit: boolean;
  jumped: boolean;
  /** Drawn in full from the start: a row of an older page (see the blocks). */
  full: boolean;
  actions: RowActions;
}

// How near the view a file row comes before its payload is opened.
const PAYLOAD_MARGIN = "300px 0px";

// A file row's payload, opened once the row comes near the view (and only then): undefined
// until then or for any other row, null when it cannot be opened.
function usePayloadNearView(m: DbMessage, row: RefObject<HTMLDivElement | null>): FilePayload | null | undefined {
  const wanted = hasFilePayload(m);
  const [payload, setPayload] = useState<FilePayload | null | undefined>(() => (wanted ? keptFilePayload(m.id) : undefined));
  useEffect(() => {
    const el = row.current;
    if (!wanted || !el || payload !== undefined) return;
    let live = true;
    const open = () => {
      loadFilePayload(m).then((p) => {
        if (live) setPayload(p);
      }, () => undefined);
    };
    if (typeof IntersectionObserver === "undefined") {
      open();
      return () => {
        live = false;
      };
    }
    const io = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      io.disconnect();
      open();
    }, { root: el.closest<HTMLElement>(".cv-scroll"), rootMargin: PAYLOAD_MARGIN });
    io.observe(el);
    return () => {
      live = false;
      io.disconnect();
    };
  }, [m, row, wanted, payload]);
  return wanted ? payload : undefined;
}

const MessageRow = memo(function MessageRow(p: RowProps) {
  const m = p.message;
  const rowRef = useRef<HTMLDivElement>(null);
  const payload = usePayloadNearView(m, rowRef);
  const cls = ["cv-row"];
  if (p.currentHit) cls.push("search-current");
  if (p.jumped) cls.push("message-jumped");
  if (p.full) cls.push("full");
  if (m.content_type === "system") {
    return (
      <div className={`${cls.join(" ")} cv-system`} data-msg-id={m.id}>
        <span>{p.text}</span>
      </div>
    );
  }
  return (
    <div ref={rowRef} className={cls.join(" ")} data-msg-id={m.id} data-testid="message-row">
      <MessageBubble
        message={m}
        payload={payload}
        isOwn={m.sender_key === p.myKey}
        text={p.text}
        reactions={p.reactions}
        myKey={p.myKey}
        isEditing={p.isEditing}
        editText={p.editText}
        onEditChange={p.actions.editChange}
        onEditSubmit={p.actions.editSubmit}
        onEditCancel={p.actions.editCancel}
        onContextMenu={(e) => p.actions.contextMenu(m, e)}
        onReact={(emoji) => p.actions.react(m, emoji)}
        pickerOpen={p.pickerOpen}
        onTogglePicker={(e?: ReactMouseEvent) => p.actions.togglePicker(m, e)}
        replyQuote={p.replyQuote}
        replySenderName={p.replySenderName}
        searchText={p.searchText}
        onJumpToReply={m.reply_to !== null ? () => p.actions.jump(m) : null}
      />
    </div>
  );
});

// What every row of the list reads beside its own message, handed down unchanged from the
// list to each block.
interface RowView {
  texts: Readonly<Record<number, string>>;
  reactions: Readonly<Record<number, MessageReaction[]>>;
  myKey: string;
  contacts: readonly DbContact[];
  editing: { id: number; text: string } | null;
  pickerFor: number | null;
  searchText: string;
  hitIds: ReadonlySet<number>;
  currentHitId: number | null;
  jumpedId: number | null;
  actions: RowActions;
}

interface BlockProps extends RowView, Omit<ListBlock<DbMessage>, "key"> {
  byId: ReadonlyMap<number, DbMessage>;
}

// Whether a block would draw the same: its own rows and what each of them reads. A page put
// in front, or a row at the end, then costs the blocks it touches, not the whole history.
function sameBlock(a: BlockProps, b: BlockProps): boolean {
  if (a.className !== b.className || a.full !== b.full || a.myKey !== b.myKey || a.contacts !== b.contacts ||
    a.actions !== b.actions || a.items.length !== b.items.length) return false;
  const searchChanged = a.searchText !== b.searchText;
  for (let i = 0; i < a.items.length; i++) {
    const x = a.items[i];
    const y = b.items[i];
    if (x.kind !== y.kind) return false;
    if (x.kind === "day" || y.kind === "day") {
      if ((x as { label: string }).label !== (y as { label: string }).label) return false;
      continue;
    }
    const m = x.m;
    const id = m.id;
    if (m !== y.m || a.texts[id] !== b.texts[id] || a.reactions[id] !== b.reactions[id]) return false;
    const hit = a.hitIds.has(id);
    if (hit !== b.hitIds.has(id) || (hit && searchChanged)) return false;
    if ((a.currentHitId === id) !== (b.currentHitId === id) || (a.jumpedId === id) !== (b.jumpedId === id) ||
      (a.pickerFor === id) !== (b.pickerFor === id)) return false;
    const ea = a.editing?.id === id ? a.editing.text : null;
    const eb = b.editing?.id === id ? b.editing.text : null;
    if (ea !== eb) return false;
    if (m.reply_to !== null) {
      const r = m.reply_to;
      if (a.byId.get(r) !== b.byId.get(r) || a.texts[r] !== b.texts[r]) return false;
    }
  }
  return true;
}

const Block = memo(function Block(p: BlockProps) {
  const { texts, myKey, contacts, editing } = p;
  return (
    <div className={p.className} role="presentation">
      {p.items.map((it) => {
        if (it.kind === "day") return <DaySeparator key={`day-${it.label}`} label={it.label} />;
        const m = it.m;
        const replied = m.reply_to !== null ? p.byId.get(m.reply_to) : undefined;
        let replyQuote: string | null = null;
        let replySenderName: string | null = null;
        if (replied) {
          replyQuote = texts[replied.id] ?? replied.plaintext ?? null;
          replySenderName = replied.sender_key === myKey ? "Вы"
            : contactName(findContact(contacts, replied.sender_key)) || null;
        }
        const hit = p.hitIds.has(m.id);
        const isEditing = editing !== null && editing.id === m.id;
        return (
          <MessageRow key={m.id} message={m} text={rowText(m, texts)} reactions={p.reactions[m.id] ?? NO_REACTIONS}
            myKey={myKey} isEditing={isEditing} editText={isEditing ? editing.text : ""}
            pickerOpen={p.pickerFor === m.id} replyQuote={replyQuote} replySenderName={replySenderName}
            searchText={hit ? p.searchText : null} currentHit={p.currentHitId === m.id} jumped={p.jumpedId === m.id}
            full={p.full} actions={p.actions} />
        );
      })}
    </div>
  );
}, sameBlock);

export interface MessageListProps extends RowView {
  chat: DbChat;
  messages: readonly DbMessage[];
  peerTyping: boolean;
  boxRef: RefObject<HTMLDivElement | null>;
  /** The message a jump of the view is bringing to the middle, while it runs. */
  jumpRef: RefObject<Jump | null>;
}

const LOOK: ListLook = {
  history: "cv-history", scroll: "cv-scroll", scrollTestId: "message-list", list: "cv-list", block: "cv-block",
  page: "cv-block cv-page", settled: "cv-block cv-page settled", loadMore: "cv-load-more", toBottom: "cv-to-bottom",
};

const idOf = (m: DbMessage) => m.id;
const dayOf = (m: DbMessage) => m.timestamp * 1000;
const newBelow = (n: number) => `↓ ${countBadge(n)} новых`;

const EMPTY = (
  <div className="cv-empty" data-testid="chat-empty">
    <div className="cv-empty-lock" aria-hidden="true">🔒</div>
    <div>Сообщения зашифрованы E2E.</div>
    <div>Напишите первое сообщение!</div>
  </div>
);

export function MessageList(p: MessageListProps) {
  const { chat, messages } = p;
  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);

  // A page older than the store's oldest row, for this chat while it is the open one.
  const loadOlder = async (): Promise<number> => {
    const s = useUiStore.getState();
    const oldest = s.messages[0];
    if (!oldest || s.activeChat?.id !== chat.id) return PAGE_SIZE;
    return s.loadMoreMessages(chat.id, oldest.timestamp, oldest.id);
  };

  return (
    <ConversationList look={LOOK} messages={messages} idOf={idOf} dayOf={dayOf} pageSize={PAGE_SIZE}
      topTriggerPx={TOP_TRIGGER_PX} loadOlder={loadOlder} empty={EMPTY} newBelow={newBelow}
      tail={p.peerTyping ? <TypingDots /> : null} boxRef={p.boxRef} jumpRef={p.jumpRef}
      renderBlock={(b) => (
        <Block key={b.key} className={b.className} full={b.full} items={b.items} texts={p.texts}
          reactions={p.reactions} myKey={p.myKey} contacts={p.contacts} byId={byId} editing={p.editing}
          pickerFor={p.pickerFor} searchText={p.searchText} hitIds={p.hitIds} currentHitId={p.currentHitId}
          jumpedId={p.jumpedId} actions={p.actions} />
      )} />
  );
}
