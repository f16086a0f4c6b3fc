// The history of a conversation: its rows in blocks, paging back and the reading position.
// The surface draws the rows (a memoised block of them) and says how older history comes;
// the list keeps the reading position, follows the newest message and pages.
//
// The reading position is kept by hand rather than by the browser's scroll anchoring (which
// the list turns off): the first message in view is remembered with its distance from the
// top, and after every change of the list the scroll is moved so that it stays where it was.
// This covers older pages put in front, texts that arrive after their rows, reactions and
// edits above the view alike. At the bottom the list follows the newest message instead.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { dayLabel } from "../format";
import { partLog } from "../log";

// Counts as "at the bottom" within this distance of the end.
const BOTTOM_SLACK_PX = 100;
// A smooth scroll to the end that the list started itself is not the user leaving the end.
const AUTO_SCROLL_MS = 1000;

export type ListItem<M> = { kind: "day"; label: string } | { kind: "msg"; m: M };

// A run of rows drawn as one: the live block (the first page and what arrives after it) or
// one older page. `full`: an older page, drawn in full from the start.
export interface ListBlock<M> {
  key: string;
  className: string;
  full: boolean;
  items: readonly ListItem<M>[];
}

export interface Jump {
  id: number | string;
  smooth: boolean;
  until: number;
}

/** How long a jump to a message keeps its aim while the rows around it are laid out. */
const JUMP_AIM_MS = 1000;

/**
 * Brings a message's row to the middle of the view and keeps aiming at it while the rows
 * around it are laid out (see the list's resize handling). False when the row is not drawn.
 */
export function jumpToRow(root: ParentNode | null, jumpRef: RefObject<Jump | null>, id: number | string,
  smooth: boolean): boolean {
  const row = root?.querySelector<HTMLElement>(`[data-msg-id="${CSS.escape(String(id))}"]`);
  if (!row) return false;
  // Aiming again at the same message keeps the jump's first deadline.
  if (jumpRef.current?.id !== id || jumpRef.current.until <= performance.now()) {
    jumpRef.current = { id, smooth, until: performance.now() + JUMP_AIM_MS };
  }
  row.scrollIntoView({ block: "center", behavior: smooth ? "smooth" : "auto" });
  return true;
}

// How a surface's list looks: its classes and test ids.
export interface ListLook {
  history: string;
  scroll: string;
  scrollTestId: string;
  list: string;
  // The live block, a fresh older page and one that has settled.
  block: string;
  page: string;
  settled: string;
  loadMore: string | null;
  toBottom: string | null;
  // What the list is called (for assistive technology): "Сообщения" unless said.
  label?: string;
}

export interface MessageListProps<M> {
  look: ListLook;
  // Oldest first; every row carries data-msg-id with idOf.
  messages: readonly M[];
  idOf(m: M): number | string;
  // The message's time in milliseconds, for the day separators; none without it.
  dayOf?(m: M): number;
  renderBlock(block: ListBlock<M>): ReactNode;
  // Older history before `oldest`: answers how many rows came. Without it there is none.
  loadOlder?(oldest: M): Promise<number>;
  // Older history is offered while the first page (and each one after it) came full, unless
  // the surface knows better.
  pageSize: number;
  hasOlder?: boolean;
  // Older history is fetched when the view comes this close to the top.
  topTriggerPx: number;
  // The newest message is followed while the view is at the end (else a count of new ones
  // shows). A surface that wants the end in view on every new message passes a count here:
  // each change of it brings the end into view, smoothly unless the list was empty.
  followCount?: number;
  // Where the list opens: at the end (a conversation), or at the top (a feed whose newest
  // entries come first); a list opened at the top keeps its reading position as it changes.
  opensAt?: "end" | "top";
  empty: ReactNode;
  // Drawn before the rows (a thread's first message) and after them (someone typing).
  head?: ReactNode;
  tail?: ReactNode;
  boxRef: RefObject<HTMLDivElement | null>;
  /** The message a jump of the view is bringing to the middle, while it runs. */
  jumpRef: RefObject<Jump | null>;
  // The label of the button to the end with n new messages below.
  newBelow?(n: number): string;
}

interface Anchor {
  id: string;
  el: HTMLElement;
  offset: number;
}

const DAY_MS = 86_400_000;

// dayLabel for many record times against one "now". Formatting a date is costly and a long
// history has few distinct days, so each (day count, calendar date) is formatted once.
function dayLabeller(nowMs: number): (ms: number) => string {
  const cache = new Map<string, string>();
  return (ms) => {
    const d = new Date(ms);
    const key = `${Math.floor((nowMs - ms) / DAY_MS)}|${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
    let label = cache.get(key);
    if (label === undefined) cache.set(key, (label = dayLabel(ms, nowMs)));
    return label;
  };
}

export function MessageList<M>(p: MessageListProps<M>) {
  const { messages, boxRef, jumpRef, look, idOf, dayOf } = p;
  const listRef = useRef<HTMLDivElement>(null);
  const fromTop = p.opensAt === "top";
  const stick = useRef(!fromTop);
  const [atBottom, setAtBottom] = useState(true);
  const [growth, setGrowth] = useState(0);
  // null until the first page is in: only a full first page offers older history.
  const [hasMore, setHasMore] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(false);
  const loadingRef = useRef(false);
  const anchor = useRef<Anchor | null>(null);
  const newest = useRef<M | null>(null);
  const drawn = useRef<{ height: number; messages: readonly M[] }>({ height: 0, messages: [] });
  const autoUntil = useRef(0);
  // Where the list last put the scroll itself.
  const placedAt = useRef(0);
  const alive = useRef(true);
  const canLoad = p.loadOlder !== undefined;
  const more = p.hasOlder ?? hasMore;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (hasMore === null && messages.length > 0) setHasMore(canLoad && messages.length >= p.pageSize);
  }, [messages.length, hasMore, canLoad, p.pageSize]);

  // On opening, the end of the history is in view, unless the user has scrolled already.
  useEffect(() => {
    const t = window.setTimeout(() => {
      const el = boxRef.current;
      if (el && stick.current && Math.abs(el.scrollTop - placedAt.current) <= 1) scrollToEnd(false);
    }, 50);
    return () => window.clearTimeout(t);
    // Once, when the list appears.
  }, [boxRef]);

  const items = useMemo(() => {
    const out: ListItem<M>[] = [];
    if (!dayOf) {
      for (const m of messages) out.push({ kind: "msg", m });
      return out;
    }
    const labels = new Set<string>();
    const labelOf = dayLabeller(Date.now());
    for (const m of messages) {
      const label = labelOf(dayOf(m));
      if (!labels.has(label)) {
        labels.add(label);
        out.push({ kind: "day", label });
      }
      out.push({ kind: "msg", m });
    }
    return out;
  }, [messages, dayOf]);

  // Rows off screen are laid out by the engine only when they come near the view, at a guessed
  // height until then. That suits the page the list opens with and what arrives at its end
  // (the rows of the "live" block). An older page comes in right above the row being read,
  // where guessed heights turning real would push that row down: each older page is a block
  // of its own, drawn in full while it is the newest one put in front. Once the next one
  // comes, the block is laid out and painted only near the view again, at the height the
  // engine remembers from drawing it: a new page costs its own rows, not every page before it.
  // The oldest row before each older page came, newest first: page i holds the rows before
  // seams[i] and not before seams[i + 1]. A seam whose row has gone (a reload of the latest
  // page) no longer divides anything.
  const seams = useRef<(number | string)[]>([]);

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
          anchor.current = { id, el: r, offset: block.offsetTop + r.offsetTop - top };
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
    const row = a.el.isConnected ? a.el : list.querySelector<HTMLElement>(`[data-msg-id="${CSS.escape(a.id)}"]`);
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

  const lastCount = useRef<number | undefined>(undefined);
  useLayoutEffect(() => {
    const el = boxRef.current;
    const list = listRef.current;
    if (!el || !list) return;
    // Growth is a newer message at the end. Older pages come in at the top, and a reload of
    // the latest page keeps the count at a page while the newest message changes.
    const last = messages.length > 0 ? messages[messages.length - 1] : null;
    const before = newest.current;
    let newAtEnd = false;
    if (before !== null && last !== null && idOf(last) !== idOf(before)) {
      // The former newest row is still there, with rows after it.
      const id = idOf(before);
      for (let i = messages.length - 2; i >= 0; i--) {
        if (idOf(messages[i]) === id) {
          newAtEnd = true;
          break;
        }
      }
    }
    newest.current = last;
    const counted = lastCount.current;
    lastCount.current = p.followCount;
    // Nothing moved in the list (a mark, a menu): leave the scroll alone, also one that is
    // running towards a jump or a search hit.
    const height = el.scrollHeight;
    const changed = height !== drawn.current.height || messages !== drawn.current.messages;
    drawn.current = { height, messages };
    if (!changed) {
      captureAnchor();
      return;
    }
    if (p.followCount !== undefined && counted !== p.followCount) {
      scrollToEnd(counted !== undefined && counted !== 0);
      stick.current = true;
    } else if (stick.current) {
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
    // The list element lives as long as the list.
  }, [boxRef]);

  const loadOlder = async () => {
    const load = p.loadOlder;
    if (!load || loadingRef.current || more !== true) return;
    const oldest = messages[0];
    if (oldest === undefined) return;
    loadingRef.current = true;
    const id = idOf(oldest);
    if (seams.current[seams.current.length - 1] !== id) seams.current.push(id);
    setLoading(true);
    let n = 0;
    try {
      n = await load(oldest);
    } catch (e) {
      partLog("conversation").warn("older messages", e);
    }
    if (!alive.current) return;
    loadingRef.current = false;
    setLoading(false);
    if (n < p.pageSize) setHasMore(false);
  };

  const onScroll = () => {
    const el = boxRef.current;
    if (!el) return;
    const bottom = el.scrollTop + el.clientHeight >= el.scrollHeight - BOTTOM_SLACK_PX;
    if (bottom || autoUntil.current < performance.now()) {
      if (bottom) autoUntil.current = 0;
      stick.current = bottom && !fromTop;
      setAtBottom(bottom);
      if (bottom) setGrowth(0);
    }
    captureAnchor();
    if (el.scrollTop < p.topTriggerPx && more === true && !loadingRef.current) void loadOlder();
  };

  // The user taking the wheel ends a scroll the list started.
  const userScrolls = () => {
    autoUntil.current = 0;
    if (jumpRef.current) jumpRef.current.until = 0;
  };

  // The items cut into blocks: one per older page (oldest first), then the live block. A day
  // label goes with the row it stands above.
  const blocks: ListBlock<M>[] = [];
  {
    // Where each seam's row stands now; seams whose row is gone divide nothing.
    const at = new Map<number | string, number>();
    if (seams.current.length > 0) messages.forEach((m, i) => at.set(idOf(m), i));
    const cuts = seams.current.map((id) => at.get(id) ?? -1);
    const newestPage = seams.current.length - 1;
    let current: (ListBlock<M> & { items: ListItem<M>[] }) | null = null;
    let pendingDay: ListItem<M> | null = null;
    let index = -1;
    for (const it of items) {
      if (it.kind === "day") {
        pendingDay = it;
        continue;
      }
      index++;
      // -1 for the live block, else the older page's number.
      let page = -1;
      if (cuts.length > 0 && index < cuts[0]) {
        page = 0;
        while (page + 1 < cuts.length && index < cuts[page + 1]) page++;
      }
      const key = page < 0 ? "live" : `page-${page}`;
      if (!current || current.key !== key) {
        const className = page < 0 ? look.block : page === newestPage ? look.page : look.settled;
        current = { key, className, full: page >= 0, items: [] };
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
    <div className={look.history}>
      <div ref={boxRef} className={look.scroll} data-testid={look.scrollTestId} onScroll={onScroll} onWheel={userScrolls}
        onPointerDown={userScrolls} onKeyDown={userScrolls}>
        {more === true && look.loadMore !== null ? (
          <button type="button" className={look.loadMore} disabled={loading} onClick={() => void loadOlder()}>
            {loading ? "⏳ Загрузка…" : "↑ Загрузить ещё"}
          </button>
        ) : null}
        {p.head}
        {messages.length === 0 ? p.empty : null}
        <div ref={listRef} className={look.list} role="list" aria-label={look.label ?? "Сообщения"}>
          {blocks.map((b) => p.renderBlock(b))}
          {p.tail ? <div className={look.block} role="presentation">{p.tail}</div> : null}
        </div>
      </div>
      {!atBottom && look.toBottom !== null ? (
        <button type="button" className={look.toBottom} data-testid="to-bottom" onClick={() => scrollToEnd(true)}>
          {growth > 0 && p.newBelow ? p.newBelow(growth) : "↓ Вниз"}
        </button>
      ) : null}
    </div>
  );
}
