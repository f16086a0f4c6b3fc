// What a message row of a chat reads as: its display text (decrypted where it has to be), the
// name of a file it carries, and the stand-in chat of a contact without a stored chat. Pure
// but for the decryption command.
import { call } from "../api/commands";
import { safeFileName } from "../common/safety";
import type { DbChat, DbMessage } from "./records";

// A contact without a stored chat is opened as a stand-in until the first message creates
// the real chat. Nothing is ever loaded for it. Each contact's stand-in has an id of its own
// (below 0, the same in every window and session, so its draft stays that contact's), so two
// such tabs never mix; -1 is the first of them.
export const PLACEHOLDER_CHAT_ID = -1;

export function isPlaceholder(chat: Pick<DbChat, "id"> | null | undefined): boolean {
  return !!chat && chat.id < 0;
}

// FNV-1a of the key, folded below 0.
export function placeholderId(peerKey: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < peerKey.length; i++) {
    h ^= peerKey.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return -1 - (h % 0x7ffffffe);
}

export function placeholderChat(peerKey: string): DbChat {
  return {
    id: placeholderId(peerKey),
    chat_type: "direct",
    peer_key: peerKey,
    group_id: null,
    created_at: 0,
    last_message: null,
    last_message_time: null,
    unread_count: 0,
    group_name: null,
  };
}

export const DELETED_TEXT = "[Сообщение удалено]";
export const UNDECRYPTABLE_TEXT = "[не удалось расшифровать]";

// What to show for a message that could not be opened: an envelope stays hidden behind a
// notice, anything else (an old plain row, a malformed one) is shown as it stands.
export function undecryptedText(content: string | null): string {
  const trimmed = (content ?? "").trim();
  return trimmed.startsWith("{") && trimmed.includes('"ciphertext"') ? UNDECRYPTABLE_TEXT : trimmed;
}

// Content types whose stored envelope holds a file payload.
export const FILE_CONTENT_TYPES: ReadonlySet<string> = new Set(["file", "image", "audio"]);

// Direction controls (embeddings, overrides, isolates and marks). In a file name they serve
// only to disguise it: "photo\u202Egpj.exe" reads as "photoexe.jpg".
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

export function stripBidi(text: string): string {
  return text.replace(BIDI_CONTROLS, "");
}

// A peer's file name as shown and as saved: no folders, no control or direction characters.
export function displayFileName(name: string, fallback = "file"): string {
  const clean = stripBidi(name).trim();
  return clean === "" ? fallback : safeFileName(clean);
}

// The name a file row keeps as its stored text: the name itself for a sent file, the name in
// square brackets for a received one.
export function storedFileName(row: Pick<DbMessage, "plaintext" | "sender_key">, ownKey?: string): string {
  const t = row.plaintext ?? "";
  const bracketed = t.length >= 2 && t.startsWith("[") && t.endsWith("]");
  return bracketed && row.sender_key !== ownKey ? t.slice(1, -1) : t;
}

// What a file, picture or voice message reads as wherever it is taken as text (copy, reply,
// pin, export, search): its name, never the payload.
export function fileLabel(row: Pick<DbMessage, "plaintext" | "sender_key">, ownKey?: string): string {
  return `📎 ${displayFileName(storedFileName(row, ownKey), "Файл")}`;
}

// The text a message row shows. A row that cannot be decrypted never fails the load. A
// file's payload (up to megabytes of Base64) is no display text: its bubble opens it when it
// is drawn (chat/messages/filePayloads.ts).
export async function displayText(row: DbMessage, ownKey?: string): Promise<string> {
  if (row.is_deleted) return DELETED_TEXT;
  if (row.content_type === "sticker" || row.content_type === "system") return row.content ?? "";
  if (FILE_CONTENT_TYPES.has(row.content_type)) return fileLabel(row, ownKey);
  if (row.plaintext) return row.plaintext;
  // Nothing to open: the command would only refuse a missing text.
  if (row.content === null) return "";
  try {
    return await call("decrypt_message_text", { encryptedJson: row.content });
  } catch {
    return undecryptedText(row.content);
  }
}

// The texts of rows, all at once; the decryption calls run side by side. A row already
// shown with the same deletion and edit keeps its text (`known`), so a refresh opens only
// what is new.
export async function displayTexts(rows: DbMessage[], ownKey: string | undefined,
  known?: { rows: ReadonlyMap<number, DbMessage>; texts: Readonly<Record<number, string>> }): Promise<Record<number, string>> {
  const map: Record<number, string> = {};
  const todo: DbMessage[] = [];
  for (const row of rows) {
    const was = known?.rows.get(row.id);
    const text = known?.texts[row.id];
    if (was && text !== undefined && was.is_deleted === row.is_deleted && was.edited_at === row.edited_at) {
      map[row.id] = text;
    } else {
      todo.push(row);
    }
  }
  const texts = await Promise.all(todo.map((row) => displayText(row, ownKey)));
  todo.forEach((row, i) => {
    map[row.id] = texts[i];
  });
  return map;
}
