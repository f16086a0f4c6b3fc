// What the contact list shows, worked out apart from drawing it: the filter, the sections and
// folders as one flat run of rows (the list draws only the rows in view), the labels of the
// own status, and the texts of message-search hits.
import type { ContactRequest, DbChat, DbContact, MyStatus, SearchResult } from "../../store/records";
import { contactName, findContact } from "../../common/names";
import { STATUS_LABELS, statusLabel } from "../../common/status";
import { isSearchable } from "../../common/searchQuery";

// Contact records may one day carry the short ID; until then the field is simply absent.
export type SidebarContact = DbContact & { custom_id?: string | null };

// A peer seen on the local network.
export interface LanPeer {
  public_key: string;
  nickname: string;
  addr: string;
}

// A peer reached peer-to-peer; only those that told their key can be added.
export interface P2pPeer {
  peer_id: string;
  tarnik_pk?: string | null;
  addrs: string[];
}

// The group of contacts without a folder in the set of collapsed folders.
export const UNASSIGNED = "__unassigned__";
export const COLLAPSED_KEY = "sidebar_folders_collapsed";
// The data type a dragged contact row carries: its public key.
export const CONTACT_MIME = "application/x-tarnik-contact";
export const SEARCH_DELAY_MS = 300;

export const TITLE_FAVOURITES = "Избранные";
export const TITLE_CONTACTS = "Контакты";
export const TITLE_UNASSIGNED = "Все контакты";
export const TITLE_GROUPS = "Группы";
export const TITLE_LAN = "Рядом (LAN)";
export const TITLE_P2P = "Интернет (P2P)";
export const NOTHING_FOUND = "Ничего не найдено";

// ---- own status ---------------------------------------------------------------------------

export const STATUS_CHOICES: readonly { status: MyStatus; label: string; color: string }[] = [
  { status: "online", label: STATUS_LABELS.online, color: "--online" },
  { status: "away", label: STATUS_LABELS.away, color: "--away" },
  { status: "dnd", label: STATUS_LABELS.dnd, color: "--busy" },
  { status: "na", label: STATUS_LABELS.na, color: "--offline" },
  { status: "invisible", label: STATUS_LABELS.invisible, color: "--text-muted" },
];

export const READY_PHRASES = ["На работе", "Обедаю", "Занят", "В отпуске", "На созвоне", "Кодю"] as const;

// The label of the own status; a value the page does not know is shown as it stands.
export function myStatusLabel(status: string): string {
  return statusLabel(status) ?? status;
}

// The colour variable of the own status dot in the header, the one the menu gives the status;
// a value the page does not know is drawn like offline.
export function statusColor(status: string): string {
  return STATUS_CHOICES.find((c) => c.status === status)?.color ?? "--offline";
}

// ---- the filter -----------------------------------------------------------------------------

const HEX_KEY_QUERY = /^[0-9a-fA-F]{32,}$/;

// Lower-cased fields of a contact, kept per record: the list is refiltered on every keystroke
// and a record is replaced (not changed) whenever the contacts are reloaded.
interface Folded {
  nickname: string;
  key: string;
  alias: string;
  customId: string;
}
const foldedCache = new WeakMap<SidebarContact, Folded>();

function folded(c: SidebarContact): Folded {
  let f = foldedCache.get(c);
  if (!f) {
    f = {
      nickname: (c.nickname ?? "").toLowerCase(),
      key: (c.public_key ?? "").toLowerCase(),
      alias: (c.local_alias ?? "").toLowerCase(),
      customId: (c.custom_id ?? "").toLowerCase(),
    };
    foldedCache.set(c, f);
  }
  return f;
}

// The contacts the search text lets through, in their given order. "@…" looks at the short
// ID only; a text of 32 or more hex digits is a key prefix; anything else is looked for in
// the name, the key, the local alias and the short ID. Groups and peers are never filtered.
export function filterContacts<C extends SidebarContact>(contacts: readonly C[], search: string): C[] {
  const q = search.trim();
  if (q === "") return [...contacts];
  const low = q.toLowerCase();
  if (q.startsWith("@")) {
    const rest = low.slice(1);
    return contacts.filter((c) => folded(c).customId.includes(rest));
  }
  if (HEX_KEY_QUERY.test(q)) return contacts.filter((c) => folded(c).key.startsWith(low));
  return contacts.filter((c) => {
    const f = folded(c);
    return f.nickname.includes(low) || f.key.includes(low) || f.alias.includes(low) || f.customId.includes(low);
  });
}

// What a name is highlighted with: the search text without a leading "@".
export function highlightQuery(search: string): string {
  const q = search.trim();
  return q.startsWith("@") ? q.slice(1) : q;
}

// ---- rows -----------------------------------------------------------------------------------

export type SidebarRow =
  | { kind: "section"; id: string; title: string }
  // folder null is the group of contacts without a folder
  | { kind: "folder"; id: string; title: string; folder: string | null; collapsed: boolean; count: number }
  | { kind: "contact"; id: string; contact: SidebarContact; chat: DbChat | null }
  | { kind: "group"; id: string; chat: DbChat }
  | { kind: "lan"; id: string; peer: LanPeer }
  | { kind: "p2p"; id: string; peer: P2pPeer; key: string }
  | { kind: "hit"; id: string; hit: SearchResult }
  | { kind: "note"; id: string; text: string };

export interface RowsInput {
  contacts: readonly SidebarContact[];
  chats: readonly DbChat[];
  lanPeers: readonly LanPeer[];
  p2pPeers: readonly P2pPeer[];
  search: string;
  searchResults: readonly SearchResult[];
  collapsed: ReadonlySet<string>;
  // False while the hits on show were asked for another text (the search waits for typing
  // to pause): "nothing found" is said only of a search that ran.
  searchAsked?: boolean;
}

export function byName(a: string, b: string): number {
  return a.localeCompare(b, "ru");
}

// The first stored direct chat of every peer, in the order of the chat list.
export function directChats(chats: readonly DbChat[]): Map<string, DbChat> {
  const map = new Map<string, DbChat>();
  for (const c of chats) {
    if (c.chat_type === "direct" && c.peer_key && !map.has(c.peer_key)) map.set(c.peer_key, c);
  }
  return map;
}

export function isLanPeer(p: unknown): p is LanPeer {
  const r = p as Partial<LanPeer> | null;
  return typeof r === "object" && r !== null && typeof r.public_key === "string" && r.public_key !== "";
}

export function isP2pPeer(p: unknown): p is P2pPeer {
  const r = p as Partial<P2pPeer> | null;
  return typeof r === "object" && r !== null && typeof r.peer_id === "string";
}

// The rows of the contacts tab, top to bottom: favourites, the other contacts (in folders
// when there are any), groups, nearby and internet peers, and message hits while a search
// of two or more characters is on.
export function sidebarRows(input: RowsInput, direct: Map<string, DbChat> = directChats(input.chats)): SidebarRow[] {
  const rows: SidebarRow[] = [];
  const shown = filterContacts(input.contacts, input.search);
  const contactRow = (c: SidebarContact): SidebarRow =>
    ({ kind: "contact", id: `c:${c.public_key}`, contact: c, chat: direct.get(c.public_key) ?? null });

  const favourites = shown.filter((c) => c.is_favorite);
  const others = shown.filter((c) => !c.is_favorite);
  if (favourites.length > 0) {
    rows.push({ kind: "section", id: "s:favourites", title: TITLE_FAVOURITES });
    for (const c of favourites) rows.push(contactRow(c));
  }

  const byFolder = new Map<string, SidebarContact[]>();
  const loose: SidebarContact[] = [];
  for (const c of others) {
    const f = c.local_folder;
    if (f) {
      const list = byFolder.get(f);
      if (list) list.push(c);
      else byFolder.set(f, [c]);
    } else {
      loose.push(c);
    }
  }
  if (byFolder.size === 0) {
    if (others.length > 0 && favourites.length > 0) rows.push({ kind: "section", id: "s:contacts", title: TITLE_CONTACTS });
    for (const c of others) rows.push(contactRow(c));
  } else {
    for (const name of [...byFolder.keys()].sort(byName)) {
      const members = byFolder.get(name)!;
      const collapsed = input.collapsed.has(name);
      rows.push({ kind: "folder", id: `f:${name}`, title: name, folder: name, collapsed, count: members.length });
      if (!collapsed) for (const c of members) rows.push(contactRow(c));
    }
    if (loose.length > 0) {
      const collapsed = input.collapsed.has(UNASSIGNED);
      rows.push({ kind: "folder", id: "f:", title: TITLE_UNASSIGNED, folder: null, collapsed, count: loose.length });
      if (!collapsed) for (const c of loose) rows.push(contactRow(c));
    }
  }

  const groups = input.chats.filter((c) => c.chat_type === "group");
  if (groups.length > 0) {
    rows.push({ kind: "section", id: "s:groups", title: TITLE_GROUPS });
    for (const g of groups) rows.push({ kind: "group", id: `g:${g.id}`, chat: g });
  }

  if (input.lanPeers.length > 0 || input.p2pPeers.length > 0) {
    const contactKeys = new Set(input.contacts.map((c) => c.public_key));
    const lan = input.lanPeers.filter((p) => !contactKeys.has(p.public_key));
    if (lan.length > 0) {
      rows.push({ kind: "section", id: "s:lan", title: TITLE_LAN });
      for (const p of lan) rows.push({ kind: "lan", id: `l:${p.public_key}`, peer: p });
    }
    const lanKeys = new Set(input.lanPeers.map((p) => p.public_key));
    const p2p = input.p2pPeers.filter((p) => p.tarnik_pk && !contactKeys.has(p.tarnik_pk) && !lanKeys.has(p.tarnik_pk));
    if (p2p.length > 0) {
      rows.push({ kind: "section", id: "s:p2p", title: TITLE_P2P });
      for (const p of p2p) rows.push({ kind: "p2p", id: `p:${p.peer_id}:${p.tarnik_pk}`, peer: p, key: p.tarnik_pk! });
    }
  }

  if (isSearchable(input.search)) {
    const n = input.searchResults.length;
    rows.push({ kind: "section", id: "s:hits", title: n > 0 ? `Сообщения (${n})` : "Сообщения" });
    if (n === 0 && input.searchAsked !== false) rows.push({ kind: "note", id: "n:hits", text: NOTHING_FOUND });
    input.searchResults.forEach((hit, i) => rows.push({ kind: "hit", id: `h:${hit.msg_id}:${hit.chat_id}:${i}`, hit }));
  }
  return rows;
}

// Every folder name in use among all contacts (favourites included), sorted: the choices of
// the move-to-folder panel.
export function allFolders(contacts: readonly SidebarContact[]): string[] {
  const names = new Set<string>();
  for (const c of contacts) if (c.local_folder) names.add(c.local_folder);
  return [...names].sort(byName);
}

// ---- small texts ----------------------------------------------------------------------------

// The name a contact is listed under: its own nickname, so a row reads the same for every
// user. The local alias is still found by the filter. A record without a nickname shows the
// start of its key rather than an empty row.
export function listedName(c: Pick<DbContact, "nickname" | "public_key">): string {
  return c.nickname || `${c.public_key.slice(0, 10)}…`;
}

export function cut(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

// The title of a message hit: the contact of a direct chat; for a group chat the start of the
// group's id while that chat is loaded, else just "Группа".
export function hitTitle(hit: SearchResult, contacts: readonly DbContact[], chats: readonly DbChat[]): string {
  if (hit.chat_type === "direct") {
    return contactName(findContact(contacts, hit.peer_key)) || `${(hit.peer_key ?? "").slice(0, 10)}…`;
  }
  if (hit.chat_type === "group") {
    const chat = hit.group_id ? chats.find((x) => x.chat_type === "group" && x.group_id === hit.group_id) : undefined;
    return chat ? `${(hit.group_id ?? "").slice(0, 12)}…` : "Группа";
  }
  return "Чат";
}

// The line under a hit's title: who wrote it, a file mark, and the start of the text.
export function hitLine(hit: SearchResult, myKey: string | null | undefined): string {
  const own = myKey && hit.sender_key === myKey ? "Вы: " : "";
  const file = hit.content_type === "file" ? "📎 " : "";
  return `${own}${file}${cut(hit.plaintext ?? "", 60)}`;
}

// The banner over the list names the newest request; the status bar only says there is one.
export function bannerRequest(requests: readonly ContactRequest[]): ContactRequest | null {
  return requests.length > 0 ? requests[0] : null;
}

// ---- collapsed folders ----------------------------------------------------------------------

// The folders the user folded, kept across restarts. Anything unreadable reads as none.
export function readCollapsed(storage: Pick<Storage, "getItem"> | null = safeStorage()): Set<string> {
  try {
    const raw = storage?.getItem(COLLAPSED_KEY);
    if (!raw) return new Set();
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return new Set();
    return new Set(parsed.filter((x): x is string => typeof x === "string"));
  } catch {
    return new Set();
  }
}

export function writeCollapsed(set: ReadonlySet<string>, storage: Pick<Storage, "setItem"> | null = safeStorage()): void {
  try {
    storage?.setItem(COLLAPSED_KEY, JSON.stringify([...set]));
  } catch {
    // A full or refused storage only costs the folding after a restart.
  }
}

export function toggled(set: ReadonlySet<string>, name: string): Set<string> {
  const next = new Set(set);
  if (next.has(name)) next.delete(name);
  else next.add(name);
  return next;
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
