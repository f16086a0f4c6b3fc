// The support conversation as the page shows it: the server's requests and their replies
// flattened into one list, the rule that decides when a reply counts as news, and the texts
// of a request's status.
import { formatTime } from "../../common/format";
import { idText, isRecord, text } from "../../common/fields";

export interface SupportEntry {
  id: string;
  text: string;
  isUser: boolean;
  time: string;
  status?: string;
}

export const POLL_MS = 3000;
export const SEND_FAILED = "Не удалось отправить. Проверьте подключение.";

export interface History {
  entries: SupportEntry[];
  // The ids of the replies, in the server's order.
  replyIds: string[];
}

// The history from `get_support_history`'s answer: each request followed by its replies, then
// the whole list ordered by the time texts (so requests and replies interleave by time,
// whatever request a reply belongs to). Null when the answer is not a list. Entries without
// an id are dropped: they could not be told apart from one poll to the next.
export function readHistory(raw: unknown): History | null {
  if (!Array.isArray(raw)) return null;
  const entries: SupportEntry[] = [];
  const replyIds: string[] = [];
  for (const req of raw) {
    if (!isRecord(req)) continue;
    const id = idText(req.id);
    if (id) {
      const status = text(req.status);
      entries.push({ id: `t-${id}`, text: text(req.message), isUser: true, time: text(req.created_at), ...(status ? { status } : {}) });
    }
    if (!Array.isArray(req.replies)) continue;
    for (const rep of req.replies) {
      if (!isRecord(rep)) continue;
      const rid = idText(rep.id);
      if (!rid) continue;
      replyIds.push(rid);
      entries.push({ id: `r-${rid}`, text: text(rep.message), isUser: false, time: text(rep.created_at) });
    }
  }
  // A stable sort: entries with equal times keep the request-then-replies order.
  entries.sort((a, b) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0));
  return { entries, replyIds };
}

// Which replies are news. Every reply not seen before joins the seen set; each one counts as
// unread when the set already held a reply (so the replies known before the first load do not
// count as news) and the chat is hidden. Answers the new seen set and how many
// replies count as unread.
export function takeReplies(seen: ReadonlySet<string>, replyIds: readonly string[], visible: boolean) {
  const next = new Set(seen);
  let unread = 0;
  for (const id of replyIds) {
    if (next.has(id)) continue;
    if (next.size > 0 && !visible) unread += 1;
    next.add(id);
  }
  return { seen: next, unread };
}

// The status of the most recent request entry that has one, or null.
export function lastStatus(entries: readonly SupportEntry[]): string | null {
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    const e = entries[i];
    if (e.isUser && e.status) return e.status;
  }
  return null;
}

const STATUS_LABELS: Record<string, string> = {
  open: "Открыт",
  in_progress: "В работе",
  resolved: "Решён",
  closed: "Закрыт",
};

export function statusLabel(status: string): string {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : status;
}

// The chip's colour family: one per known stage, grey for the rest.
export function statusTone(status: string): "open" | "in-progress" | "resolved" | "other" {
  if (status === "open") return "open";
  if (status === "in_progress") return "in-progress";
  if (status === "resolved") return "resolved";
  return "other";
}

// The time under a bubble: hours and minutes, empty when the text is not a date.
export function entryTime(time: string): string {
  return time ? formatTime(time) : "";
}

// Whether two lists show the same thing: a poll that brings nothing new leaves the view (and
// the reader's scroll position) alone.
export function sameEntries(a: readonly SupportEntry[], b: readonly SupportEntry[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((x, i) => {
    const y = b[i];
    return x.id === y.id && x.text === y.text && x.time === y.time && x.status === y.status && x.isUser === y.isUser;
  });
}
