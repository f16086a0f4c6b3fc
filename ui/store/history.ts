// The history of the open chat as it is paged in: rows stand in (time, id) order, the
// latest page is laid over what is loaded, and older pages join at the oldest row.
import { call } from "../api/commands";
import type { DbMessage, MessageReaction } from "./records";

export const PAGE_SIZE = 50;

// Rows of one chat stand in (timestamp, id) order: messages of one second in the order
// they were stored, as the program pages them.
function newerThan(a: DbMessage, b: DbMessage): boolean {
  return a.timestamp > b.timestamp || (a.timestamp === b.timestamp && a.id > b.id);
}

// The page just older than `oldest`, the oldest row loaded: its id breaks ties in time, so a
// page boundary inside one second neither skips nor repeats rows.
export function olderPage(chatId: number, oldest: Pick<DbMessage, "timestamp" | "id">): Promise<DbMessage[]> {
  return call("get_messages", { chatId, limit: PAGE_SIZE, before: oldest.timestamp, beforeId: oldest.id });
}

// The latest page of a chat laid over what is loaded of it: the page is the truth for its
// own span (rows there that it lacks are gone), older loaded rows stay. Null when the page
// does not reach the loaded rows: the rows between are missing.
export function mergeLatest(loaded: readonly DbMessage[], latest: readonly DbMessage[], complete: boolean): DbMessage[] | null {
  if (loaded.length === 0) return [...latest];
  if (latest.length === 0) return complete ? [] : [...loaded];
  const ids = new Set(latest.map((r) => r.id));
  const first = latest[0];
  const reaches = complete || loaded.some((r) => ids.has(r.id)) || newerThan(loaded[loaded.length - 1], first);
  if (!reaches) return null;
  // A loaded row of the page's first second but stored after its first row is inside the
  // page's span: when the page lacks it, it is gone.
  const older = loaded.filter((r) => !ids.has(r.id) && newerThan(first, r));
  return [...older, ...latest];
}

// How far back a refresh reads to join the loaded history before it starts afresh.
export const MAX_JOIN_PAGES = 20;

// The texts of the rows that are loaded, without those of rows that left.
export function keepTextsOf(rows: readonly DbMessage[], texts: Readonly<Record<number, string>>): Record<number, string> {
  const out: Record<number, string> = {};
  for (const r of rows) {
    const t = texts[r.id];
    if (t !== undefined) out[r.id] = t;
  }
  return out;
}

export function groupReactions(rows: MessageReaction[]): Record<number, MessageReaction[]> {
  const map: Record<number, MessageReaction[]> = {};
  for (const r of rows) (map[r.message_id] ??= []).push(r);
  return map;
}
