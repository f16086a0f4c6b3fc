// The history of the open chat: day separators, the bubbles, the typing bubble, paging back
// and the reading position.
//
// The reading position is kept by hand rather than by the browser's scroll anchoring (which
// the list turns off): the first message in view is remembered with its distance from the
// top, and after every change of the list the scroll is moved so that it stays where it was.
// This covers older pages put in front, texts that arrive after their rows, reactions and
// edits above the view alike. At the bottom the list follows the newest message instead.
import {
  memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject,
} from "react";
import { useUiStore } from "../../store";
import type { DbChat, DbContact, DbMessage, MessageReaction } from "../../store/records";
import { DELETED_TEXT } from "../../store/messaging";
import { dayLabel } from "../../common/format";
import { DaySeparator, MessageBubble, type FilePayload } from "../messages";
import { hasFilePayload, keptFilePayload, loadFilePayload } from "../messages/filePayloads";
import { TypingDots } from "./TypingDots";
import { contactName, findContact } from "../../common/names";
import { countBadge } from "../../common/badge";
import { PAGE_SIZE } from "./rules";

// Counts as "at the bottom" within this distance of the end.
const BOTTOM_SLACK_PX = 100;
// Older history is fetched when the view comes this close to the top.
const TOP_TRIGGER_PX = 80;
// A smooth scroll to the end that the list started itself is not the user leaving the end.
const AUTO_SCROLL_MS = 1000;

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

type Item = { kind: "day"; label: string } | { kind: "msg"; m: DbMessage };

// A place in the history: rows stand in (timestamp, id) order.
type Cursor = Pick<DbMessage, "timestamp" | "id">;
function olderThan(m: Cursor, c: Cursor): boolean {
  return m.timestamp < c.timestamp || (m.timestamp === c.timestamp && m.id < c.id);
}

const DAY_MS = 86_400_000;

// dayLabel for many record times against one "now". Formatting a date is costly and a long
// history has few distinct days, so each (day count, calendar date) is formatted once.
function dayLabeller(nowMs: number): (seconds: number) => string {
  const cache = new Map<string, string>();
  return (seconds) => {
    const ms = seconds * 1000;
    const d = new Date(ms);
    const key = `${Math.floor((nowMs - ms) / DAY_MS)}|${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
    let label = cache.get(key);
    if (label === undefined) cache.set(key, (label = dayLabel(ms, nowMs)));
    return label;
  };
}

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

interface BlockProps extends RowView {
  className: string;
  full: boolean;
  items: readonly Item[];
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

export interface Jump {
  id: number;
  smooth: boolean;
  until: number;
}

/** How long a jump to a message keeps its aim while the rows around it are laid out. */
const JUMP_AIM_MS = 1000;

/**
 * Brings a message's row to the middle of the view and keeps aiming at it while the rows
 * around it are laid out (see the list's resize handling). False when the row is not drawn.
 */
export function jumpToRow(root: ParentNode | null, jumpRef: RefObject<Jump | null>, id: number, smooth: boolean): boolean {
  const row = root?.querySelector<HTMLElement>(`[data-msg-id="${id}"]`);
  if (!row) return false;
  // Aiming again at the same message keeps the jump's first deadline.
  if (jumpRef.current?.id !== id || jumpRef.current.until <= performance.now()) {
    jumpRef.current = { id, smooth, until: performance.now() + JUMP_AIM_MS };
  }
  row.scrollIntoView({ block: "center", behavior: smooth ? "smooth" : "auto" });
  return true;
}

interface Anchor {
  id: number;
  el: HTMLElement;
  offset: number;
}

export function MessageList(p: MessageListProps) {
  const { chat, messages, texts, boxRef, jumpRef } = p;
  const listRef = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const [atBottom, setAtBottom] = useState(true);
  const [growth, setGrowth] = useState(0);
  // null until the chat's first page is in: only a full first page offers older history.
  const [hasMore, setHasMore] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(false);
  const loadingRef = useRef(false);
  const anchor = useRef<Anchor | null>(null);
  const newest = useRef<DbMessage | null>(null);
  const drawn = useRef<{ height: number; messages: readonly DbMessage[] }>({ height: 0, messages: [] });
  const autoUntil = useRef(0);
  // Where the list last put the scroll itself.
  const placedAt = useRef(0);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (hasMore === null && messages.length > 0) setHasMore(messages.length >= PAGE_SIZE);
  }, [messages.length, hasMore]);

  // On opening, the end of the history is in view, unless the user has scrolled already.
  useEffect(() => {
    const t = window.setTimeout(() => {
      const el = boxRef.current;
      if (el && stick.current && Math.abs(el.scrollTop - placedAt.current) <= 1) scrollToEnd(false);
    }, 50);
    return () => window.clearTimeout(t);
    // Once, when the chat's list appears.
  }, [boxRef]);

  const items = useMemo(() => {
    const out: Item[] = [];
    const labels = new Set<string>();
    const labelOf = dayLabeller(Date.now());
    for (const m of messages) {
      const label = labelOf(m.timestamp);
      if (!labels.has(label)) {
        labels.add(label);
        out.push({ kind: "day", label });
      }
      out.push({ kind: "msg", m });
    }
    return out;
  }, [messages]);

  // Which block a row belongs to: -1 for the live block, else the older page's number.
  const blockOf = (m: DbMessage): number => {
    const s = seams.current;
    if (s.length === 0 || !olderThan(m, s[0])) return -1;
    let i = 0;
    while (i + 1 < s.length && olderThan(m, s[i + 1])) i++;
    return i;
  };

  // Rows off screen are laid out by the engine only when they come near the view, at a guessed
  // height until then. That suits the page the chat opens with and what arrives at its end
  // (the rows of the "live" block). An older page comes in right above the row being read,
  // where guessed heights turning real would push that row down: each older page is a block
  // of its own, drawn in full while it is the newest one put in front. Once the next one
  // comes, the block is laid out and painted only near the view again, at the height the
  // engine remembers from drawing it: a new page costs its own rows, not every page before it.
  // The oldest row (its time and id) before each older page came, newest first: page i holds
  // the rows older than seams[i] and not older than seams[i + 1]. Rows of one second stand
  // in id order, so a page boundary inside a second falls between two ids.
  const seams = useRef<Cursor[]>([]);

  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);

  // The first message row whose top is in view (or below it), and how far below the top of the
  // view it is. A row cut by the top edge may still change its height as it is laid out, which
  // would move the rows under it. Rows sit in blocks (see above): the block is found first,
  // then the row in it, so only rows near the view are measured.
  const captureAnchor = () => {
    const el = boxRef.current;
    const list = listRef.current;
    if (!el || !list) return;
    const top = el.scrollTop - list.offsetTop;
    const blocks = list.children;
    let lo = 0;
    let hi = blocks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const b = blocks[mid] as HTMLElement;
      if (b.offsetTop + b.offsetHeight <= top) lo = mid + 1;
      else hi = mid;
    }
    for (let k = lo; k < blocks.length; k++) {
      const block = blocks[k] as HTMLElement;
      const rows = block.children;
      const inner = top - block.offsetTop;
      let a = 0;
      let z = rows.length;
      while (a < z) {
        const mid = (a + z) >> 1;
        if ((rows[mid] as HTMLElement).offsetTop < inner) a = mid + 1;
        else z = mid;
      }
      for (let i = a; i < rows.length; i++) {
        const r = rows[i] as HTMLElement;
        const id = r.dataset.msgId;
        if (id !== undefined) {
          anchor.current = { id: Number(id), el: r, offset: block.offsetTop + r.offsetTop - top };
          return;
        }
      }
    }
    anchor.current = null;
  };

  // Puts the row captured last back at its distance from the top of the view.
  const keepAnchor = (el: HTMLElement, list: HTMLElement) => {
    const a = anchor.current;
    if (!a) return;
    const row = a.el.isConnected ? a.el : list.querySelector<HTMLElement>(`[data-msg-id="${a.id}"]`);
    const block = row?.parentElement;
    if (!row || !block) return;
    const delta = block.offsetTop + row.offsetTop - (el.scrollTop - list.offsetTop) - a.offset;
    if (delta !== 0) el.scrollTop += delta;
  };

  const scrollToEnd = (smooth: boolean) => {
    const el = boxRef.current;
    if (!el) return;
    if (smooth) {
      autoUntil.current = performance.now() + AUTO_SCROLL_MS;
      el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    } else {
      el.scrollTop = el.scrollHeight;
      placedAt.current = el.scrollTop;
    }
  };

  useLayoutEffect(() => {
    const el = boxRef.current;
    const list = listRef.current;
    if (!el || !list) return;
    // Growth is a newer message at the end. Older pages come in at the top, and a reload of
    // the latest page keeps the count at a page while the newest message changes.
    const last = messages.length > 0 ? messages[messages.length - 1] : null;
    const before = newest.current;
    const newAtEnd = before !== null && last !== null && last.id !== before.id && last.timestamp >= before.timestamp;
    newest.current = last;
    // Nothing moved in the list (a mark, a menu): leave the scroll alone, also one that is
    // running towards a jump or a search hit.
    const height = el.scrollHeight;
    const changed = height !== drawn.current.height || messages !== drawn.current.messages;
    drawn.current = { height, messages };
    if (!changed) {
      captureAnchor();
      return;
    }
    if (stick.current) {
      if (newAtEnd) scrollToEnd(true);
      else if (autoUntil.current < performance.now()) scrollToEnd(false);
    } else {
      keepAnchor(el, list);
      if (newAtEnd) setGrowth((g) => g + 1);
    }
    captureAnchor();
  });

  // The list also changes height without a render: rows are laid out only as they come near
  // the view, and pictures and previews arrive after their row. Keep the end in view, or the
  // row being read where it was.
  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      const el = boxRef.current;
      if (!el || el.scrollHeight === drawn.current.height) return;
      drawn.current = { ...drawn.current, height: el.scrollHeight };
      // A scroll under way towards a message or the end aims again at where that is now.
      const now = performance.now();
      const jump = jumpRef.current;
      if (jump && jump.until > now) {
        jumpToRow(list, jumpRef, jump.id, jump.smooth);
      } else if (autoUntil.current > now) {
        el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
      } else if (stick.current) {
        scrollToEnd(false);
      } else {
        keepAnchor(el, list);
      }
      captureAnchor();
    });
    ro.observe(list);
    return () => ro.disconnect();
    // The list element lives as long as the chat's view.
  }, [boxRef]);

  const loadOlder = async () => {
    if (loadingRef.current || hasMore !== true) return;
    const s = useUiStore.getState();
    const oldest = s.messages[0];
    if (!oldest || s.activeChat?.id !== chat.id) return;
    loadingRef.current = true;
    if (seams.current[seams.current.length - 1]?.id !== oldest.id) {
      seams.current.push({ timestamp: oldest.timestamp, id: oldest.id });
    }
    setLoading(true);
    let n = 0;
    try {
      n = await s.loadMoreMessages(chat.id, oldest.timestamp, oldest.id);
    } catch (e) {
      console.warn("[chat] older messages:", e);
    }
    if (!alive.current) return;
    loadingRef.current = false;
    setLoading(false);
    if (n < PAGE_SIZE) setHasMore(false);
  };

  const onScroll = () => {
    const el = boxRef.current;
    if (!el) return;
    const bottom = el.scrollTop + el.clientHeight >= el.scrollHeight - BOTTOM_SLACK_PX;
    if (bottom || autoUntil.current < performance.now()) {
      if (bottom) autoUntil.current = 0;
      stick.current = bottom;
      setAtBottom(bottom);
      if (bottom) setGrowth(0);
    }
    captureAnchor();
    if (el.scrollTop < TOP_TRIGGER_PX && hasMore === true && !loadingRef.current) void loadOlder();
  };

  // The user taking the wheel ends a scroll the list started.
  const userScrolls = () => {
    autoUntil.current = 0;
    if (jumpRef.current) jumpRef.current.until = 0;
  };

  const myKey = p.myKey;
  const contacts = p.contacts;
  const editing = p.editing;

  // The items cut into blocks: one per older page (oldest first), then the live block. A day
  // label goes with the row it stands above.
  const blocks: { key: string; className: string; full: boolean; items: Item[] }[] = [];
  {
    const newestPage = seams.current.length - 1;
    let current: (typeof blocks)[number] | null = null;
    let pendingDay: Item | null = null;
    for (const it of items) {
      if (it.kind === "day") {
        pendingDay = it;
        continue;
      }
      const i = blockOf(it.m);
      const key = i < 0 ? "live" : `page-${i}`;
      if (!current || current.key !== key) {
        const className = i < 0 ? "cv-block" : i === newestPage ? "cv-block cv-page" : "cv-block cv-page settled";
        current = { key, className, full: i >= 0, items: [] };
        blocks.push(current);
      }
      if (pendingDay) {
        current.items.push(pendingDay);
        pendingDay = null;
      }
      current.items.push(it);
    }
  }

  return (
    <div className="cv-history">
      <div ref={boxRef} className="cv-scroll" data-testid="message-list" onScroll={onScroll} onWheel={userScrolls}
        onPointerDown={userScrolls} onKeyDown={userScrolls}>
        {hasMore === true ? (
          <button type="button" className="cv-load-more" disabled={loading} onClick={() => void loadOlder()}>
            {loading ? "⏳ Загрузка…" : "↑ Загрузить ещё"}
          </button>
        ) : null}
        {messages.length === 0 ? (
          <div className="cv-empty" data-testid="chat-empty">
            <div className="cv-empty-lock" aria-hidden="true">🔒</div>
            <div>Сообщения зашифрованы E2E.</div>
            <div>Напишите первое сообщение!</div>
          </div>
        ) : null}
        <div ref={listRef} className="cv-list" role="list" aria-label="Сообщения">
          {blocks.map((b) => (
            <Block key={b.key} className={b.className} full={b.full} items={b.items} texts={texts}
              reactions={p.reactions} myKey={myKey} contacts={contacts} byId={byId} editing={editing}
              pickerFor={p.pickerFor} searchText={p.searchText} hitIds={p.hitIds} currentHitId={p.currentHitId}
              jumpedId={p.jumpedId} actions={p.actions} />
          ))}
          {p.peerTyping ? <div className="cv-block" role="presentation"><TypingDots /></div> : null}
        </div>
      </div>
      {!atBottom ? (
        <button type="button" className="cv-to-bottom" data-testid="to-bottom" onClick={() => scrollToEnd(true)}>
          {growth > 0 ? `↓ ${countBadge(growth)} новых` : "↓ Вниз"}
        </button>
      ) : null}
    </div>
  );
}
