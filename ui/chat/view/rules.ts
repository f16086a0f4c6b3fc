// The chat view's rules that need no DOM: labels and titles of chats, presence lines, the
// in-chat search, the text export and the keys of drafts.
import { avatarColor, GROUP_COLOR } from "../../common/avatar";
import { containsQuery } from "../../common/highlight";
import { contactName, findContact } from "../../common/names";
import type { DbChat, DbContact, DbMessage, GroupMember } from "../../store/records";
import { FILE_CONTENT_TYPES } from "../../store/messaging";

export const OTHER_COLOR = "#888";
export const PAGE_SIZE = 50;


// ---- tabs ------------------------------------------------------------------------------

export function tabLabel(chat: DbChat, contacts: readonly DbContact[]): string {
  if (chat.chat_type === "group") return chat.group_name || "Группа";
  if (chat.chat_type === "direct") {
    const name = contactName(findContact(contacts, chat.peer_key));
    return name || `${(chat.peer_key ?? "").slice(0, 10)}…`;
  }
  return "Чат";
}

// A label longer than max characters is cut to max and "…" (surrogate pairs count as one).
export function cutLabel(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join("")}…` : text;
}

export interface TabAvatar {
  picture: string | null;
  letter: string;
  color: string;
}

export function tabAvatar(chat: DbChat, label: string, contacts: readonly DbContact[]): TabAvatar {
  if (chat.chat_type === "group") {
    const first = Array.from(chat.group_name ?? "")[0];
    return { picture: null, letter: first ? first.toUpperCase() : "G", color: GROUP_COLOR };
  }
  const first = (Array.from(label)[0] ?? "?").toUpperCase();
  if (chat.chat_type === "direct") {
    const c = findContact(contacts, chat.peer_key);
    return { picture: c?.avatar_data || null, letter: first, color: avatarColor(chat.peer_key ?? "") };
  }
  return { picture: null, letter: first, color: OTHER_COLOR };
}

// ---- header ----------------------------------------------------------------------------

export function chatTitle(chat: DbChat, contacts: readonly DbContact[], members: readonly GroupMember[]): string {
  if (chat.chat_type === "group") return chat.group_name || `Группа (${members.length})`;
  const name = contactName(findContact(contacts, chat.peer_key));
  return name || `${(chat.peer_key ?? "").slice(0, 12)}...`;
}

export type PresenceTone = "online" | "muted" | "plain";

export interface Presence {
  text: string;
  tone: PresenceTone;
}

const STATUS_LABELS: Record<string, string> = {
  online: "в сети",
  away: "отошёл",
  na: "недоступен",
  dnd: "не беспокоить",
  invisible: "невидимка",
  offline: "не в сети",
};

// The presence line of a contact; lastSeen is in Unix seconds, now in milliseconds.
export function formatPresence(status: string, statusText: string | null | undefined,
  lastSeen: number | null | undefined, nowMs: number = Date.now()): Presence {
  if (statusText) return { text: statusText, tone: "plain" };
  if (status === "offline" && lastSeen) {
    const m = Math.floor((Math.floor(nowMs / 1000) - lastSeen) / 60);
    let text: string;
    if (m < 1) text = "был в сети только что";
    else if (m < 60) text = `был в сети ${m} мин назад`;
    else if (m < 1440) text = `был в сети ${Math.floor(m / 60)} ч назад`;
    else text = `был в сети ${Math.floor(m / 1440)} д назад`;
    return { text, tone: "muted" };
  }
  return { text: STATUS_LABELS[status] ?? status, tone: status === "online" ? "online" : "plain" };
}

// ---- messages --------------------------------------------------------------------------

// The text a message shows: the store's display text, else the stored plaintext.
export function shownText(m: DbMessage, texts: Readonly<Record<number, string>>): string {
  return texts[m.id] ?? m.plaintext ?? "";
}

// Positions in `messages` whose shown text contains the query, the query taken literally and
// without regard to case. An empty query finds nothing.
export function searchHits(messages: readonly DbMessage[], texts: Readonly<Record<number, string>>,
  query: string): number[] {
  if (query === "") return [];
  const hits: number[] = [];
  messages.forEach((m, i) => {
    if (containsQuery(shownText(m, texts), query)) hits.push(i);
  });
  return hits;
}

// The newest own message that can still be edited (Arrow-up in an empty composer).
export function lastEditable(messages: readonly DbMessage[], myKey: string): DbMessage | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.sender_key === myKey && !m.is_deleted && !FILE_CONTENT_TYPES.has(m.content_type)) return m;
  }
  return undefined;
}

// ---- export ----------------------------------------------------------------------------

const LOCALE = "ru-RU";

export function exportText(messages: readonly DbMessage[], texts: Readonly<Record<number, string>>,
  title: string, myKey: string, myNickname: string, nowMs: number = Date.now()): string {
  const me = myNickname || "Я";
  const lines = messages.map((m) => {
    const when = new Date(m.timestamp * 1000).toLocaleString(LOCALE);
    const name = m.sender_key === myKey ? me : title;
    return `[${when}] ${name}: ${shownText(m, texts)}`;
  });
  return [
    `Tarnik — история чата с ${title}`,
    `Экспортировано: ${new Date(nowMs).toLocaleString(LOCALE)}`,
    `Сообщений: ${messages.length}`,
    "=".repeat(60),
    "",
    ...lines,
  ].join("\n");
}

const NAME_CHAR = /[\p{Script=Latin}\p{Script=Cyrillic}]/u;
const LETTER = /\p{L}/u;

// "tarnik-chat-<title>-<ms>.txt", the title kept to Latin and Cyrillic letters, digits, "_"
// and "-" (anything else becomes "_").
export function exportFileName(title: string, nowMs: number = Date.now()): string {
  const safe = Array.from(title)
    .map((ch) => ((LETTER.test(ch) && NAME_CHAR.test(ch)) || /^[0-9_-]$/.test(ch) ? ch : "_"))
    .join("");
  return `tarnik-chat-${safe || "chat"}-${nowMs}.txt`;
}

// ---- drafts ----------------------------------------------------------------------------

export function draftKey(chatId: number): string {
  return `tarnik_draft_${chatId}`;
}

export function readDraft(chatId: number): string {
  try {
    return localStorage.getItem(draftKey(chatId)) ?? "";
  } catch {
    return "";
  }
}

// A blank draft is removed rather than stored.
export function storeDraft(chatId: number, text: string): void {
  try {
    if (text.trim() === "") localStorage.removeItem(draftKey(chatId));
    else localStorage.setItem(draftKey(chatId), text);
  } catch {
    // A webview that refuses storage keeps no drafts; the text in the composer stays.
  }
}
