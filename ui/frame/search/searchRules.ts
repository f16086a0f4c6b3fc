// What the global search and the own contact card show, as pure functions.
import type { DbChat, DbContact, DbMessage } from "../../store";
import { findMatches, foldText } from "../../common/highlight";
import { contactName, findContact } from "../../common/names";

// Fewer characters than this search nothing: one letter would match nearly every message.
export { MIN_SEARCH_CHARS as MIN_QUERY } from "../../common/searchQuery";
// Per chat, the newest messages the search loads; and the most hits it shows.
export const MESSAGES_PER_CHAT = 200;
export const MAX_HITS = 100;

export interface SearchHit {
  chat: DbChat;
  message: DbMessage;
}

// The text a message is searched by: its stored plain text, else its content as stored.
export function messageText(m: DbMessage): string {
  return m.plaintext ?? m.content ?? "";
}

// The chat's name as a hit shows it.
export function chatTitle(chat: DbChat, contacts: readonly DbContact[]): string {
  if (chat.chat_type === "group") return chat.group_name || "Группа";
  return contactName(findContact(contacts, chat.peer_key)) || (chat.peer_key ?? "").slice(0, 12) || "Чат";
}

// The chats in list order, each chat's messages in order, until the limit.
export function collectHits(
  chats: readonly DbChat[],
  messagesOf: (chatId: number) => readonly DbMessage[] | undefined,
  query: string,
  limit = MAX_HITS,
): SearchHit[] {
  const hits: SearchHit[] = [];
  const needle = foldText(query);
  for (const chat of chats) {
    for (const message of messagesOf(chat.id) ?? []) {
      if (!foldText(messageText(message)).includes(needle)) continue;
      hits.push({ chat, message });
      if (hits.length >= limit) return hits;
    }
  }
  return hits;
}

const BEFORE = 30;
const AFTER = 50;
const FALLBACK = 80;

// The piece of the text around its first match: 30 characters before it to 50 after it,
// between ellipses; the first 80 characters when the query is not in it.
export function excerpt(text: string, query: string): string {
  const first = findMatches(text, query)[0];
  const piece = first
    ? text.slice(Math.max(0, first.start - BEFORE), first.end + AFTER)
    : text.slice(0, FALLBACK);
  return `…${piece}…`;
}

// A message time (Unix seconds) as local date and time: "05.03.2025, 14:07".
export function hitTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString("ru-RU", {
    day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit",
  });
}
