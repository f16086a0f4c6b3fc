// Records of the server's workspace (channels, organisations, meetings) as the page takes
// them: only objects are records, ids of messages are texts, and a refusal is read for its
// status. Shared by the workspace domains of the store.
import type { OrgMessage, ServerObject } from "./records";

// Only objects are taken as records: an answer of another shape (null, say) is none.
export function isRecord(v: unknown): v is ServerObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// A list answer, or the empty list for anything else (null when the server refused).
export function listOf<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v.filter(isRecord) as unknown as T[]) : [];
}

// A created, joined or changed record is taken only with an id of its own (an error object,
// or anything else in place of a record, is not one).
export function isEntity<T extends { id: string } = ServerObject>(v: unknown): v is T {
  return isRecord(v) && typeof v.id === "string" && v.id !== "";
}

export const NOT_A_LIST = "the server did not answer a list";

// The status of a server refusal, whose text is "<what failed>: <status>: <server's text>";
// null for a failure that never got an answer (no connection, a broken exchange).
export function refusalStatus(e: unknown): number | null {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
  const m = /^[^:\n]*: (\d{3}):/.exec(text);
  return m ? Number(m[1]) : null;
}

// "Not found" or "gone": the thing asked about no longer exists (a meeting someone else
// ended, a pin taken away).
export const isGone = (e: unknown): boolean => {
  const status = refusalStatus(e);
  return status === 404 || status === 410;
};

// Message ids (and the ids a message refers to) are texts in the page: a server that sends
// them as numbers would otherwise miss every comparison with the ids the views hand back.
export const idText = (v: unknown): unknown => (typeof v === "number" && Number.isFinite(v) ? String(v) : v);
const MESSAGE_ID_KEYS = ["id", "channel_id", "reply_to_id", "thread_id", "parent_id", "message_id"] as const;

export function messageOf<T extends ServerObject>(m: T): T {
  if (!MESSAGE_ID_KEYS.some((k) => typeof m[k] === "number")) return m;
  const out: Record<string, unknown> = { ...m };
  for (const k of MESSAGE_ID_KEYS) if (k in out) out[k] = idText(out[k]);
  return out as T;
}

export const messagesOf = (v: unknown): OrgMessage[] => listOf<OrgMessage>(v).map(messageOf);

// A pinned answer: the message inside it (or the record itself) with its ids as texts.
export function pinnedOf(v: unknown): unknown {
  if (!isRecord(v)) return v;
  return isRecord(v.message) ? { ...v, message: messageOf(v.message) } : messageOf(v);
}

export const replaceById = <T extends { id: string }>(list: T[], item: T): T[] =>
  list.map((x) => (x.id === item.id ? item : x));

export const withoutId = <T extends { id: string }>(list: T[], id: unknown): T[] => list.filter((x) => x.id !== id);

export const toFront = <T extends { id: string }>(list: T[], item: T): T[] => [item, ...withoutId(list, item.id)];

export function without<V>(map: Record<string, V>, key: string): Record<string, V> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

// Per-loader call counters: of overlapping calls (a search typed letter by letter, months
// paged quickly) only the latest one's answer is applied. One per store and domain.
export function latestCalls(): (key: string) => () => boolean {
  const calls = new Map<string, number>();
  return (key) => {
    const n = (calls.get(key) ?? 0) + 1;
    calls.set(key, n);
    return () => calls.get(key) === n;
  };
}

// Whether the organisation channel shown is the one an answer or event is about.
export const shownChannel = (s: { activeOrgChannel: { id: string } | null }, channelId: unknown): boolean =>
  s.activeOrgChannel !== null && s.activeOrgChannel.id === channelId;
