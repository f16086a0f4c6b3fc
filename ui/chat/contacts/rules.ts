// The small calculations behind the contact views: names, presence, the week of activity,
// the bars' shapes and the user search.
import type { DbContact, DbMessage } from "../../store/records";
import { contactName } from "../../common/names";
import { isSearchable } from "../../common/searchQuery";

const DAY_MS = 86_400_000;
export const ACTIVITY_DAYS = 7;



// The presence line of the profile, from the status and the last-seen time in seconds.
export function presenceText(status: string, lastSeen: number | null, nowMs: number): string {
  if (status === "online") return "В сети";
  if (lastSeen === null || lastSeen === undefined) return "не в сети";
  const d = Math.floor(nowMs / 1000 - lastSeen);
  if (d < 60) return "был(а) в сети только что";
  if (d < 3600) return `был(а) в сети ${Math.floor(d / 60)} мин назад`;
  if (d < 86_400) return `был(а) в сети ${Math.floor(d / 3600)} ч назад`;
  return `был(а) в сети ${Math.floor(d / 86_400)} д назад`;
}

// Messages per whole UTC day over the last seven, index 6 being today.
export function activityCounts(messages: Pick<DbMessage, "timestamp">[], nowMs: number): number[] {
  const counts = new Array<number>(ACTIVITY_DAYS).fill(0);
  const today = Math.floor(nowMs / DAY_MS);
  for (const m of messages) {
    const diff = today - Math.floor((m.timestamp * 1000) / DAY_MS);
    if (diff >= 0 && diff < ACTIVITY_DAYS) counts[ACTIVITY_DAYS - 1 - diff] += 1;
  }
  return counts;
}

export interface BarShape {
  // Height in pixels of the 24 px column.
  height: number;
  opacity: number;
  active: boolean;
}

const BAR_PX = 24;

export function barShapes(counts: number[]): BarShape[] {
  const max = Math.max(1, ...counts);
  return counts.map((n) => {
    if (n <= 0) return { height: 0, opacity: 0.3, active: false };
    const share = Math.max(n / max, 0.08);
    return { height: Math.max(share * BAR_PX, 2), opacity: 0.75 + (0.25 * n) / max, active: true };
  });
}

export type HitSource = "contact" | "lan" | "p2p";

export interface SearchHit {
  pk: string;
  name: string;
  source: HitSource;
}

// Peers of the local network and of direct connections, as loosely as the store keeps them.
interface LanPeer {
  nickname?: unknown;
  public_key?: unknown;
}
interface P2pPeer {
  peer_id?: unknown;
  tarnik_pk?: unknown;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// The query as the search uses it: trimmed, lower-cased, one leading "@" dropped.
export function searchQuery(input: string): string {
  return input.trim().toLowerCase().replace(/^@/, "");
}

// Contacts, then LAN peers, then P2P peers whose name or key holds the query; the own key
// and keys already found are skipped.
export function searchHits(
  input: string,
  contacts: DbContact[],
  lanPeers: unknown[],
  p2pPeers: unknown[],
  ownKey: string,
): SearchHit[] {
  const q = searchQuery(input);
  if (!isSearchable(q)) return [];
  const seen = new Set<string>(ownKey ? [ownKey] : []);
  const hits: SearchHit[] = [];
  const add = (pk: string, name: string, source: HitSource) => {
    if (pk === "" || seen.has(pk)) return;
    seen.add(pk);
    hits.push({ pk, name, source });
  };
  for (const c of contacts) {
    const name = contactName(c);
    if (name.toLowerCase().includes(q) || c.public_key.toLowerCase().includes(q)) add(c.public_key, name, "contact");
  }
  for (const raw of lanPeers) {
    const p = (raw ?? {}) as LanPeer;
    const pk = text(p.public_key);
    const nick = text(p.nickname);
    if (nick.toLowerCase().includes(q) || pk.toLowerCase().includes(q)) add(pk, nick, "lan");
  }
  for (const raw of p2pPeers) {
    const p = (raw ?? {}) as P2pPeer;
    const pk = text(p.tarnik_pk);
    const id = text(p.peer_id);
    if (pk && (id.toLowerCase().includes(q) || pk.toLowerCase().includes(q))) add(pk, `${id.slice(0, 12)}…`, "p2p");
  }
  return hits;
}
