// The composer's rules that need no page: the emoji and reaction sets, the expiry cycle,
// the length counter, the code block, mentions, the send keys, the poll's readiness, the
// outbox rows of the transfer window and the file and voice formats.
import type { OutboxItem as OutboxRecord } from "../../api/commands";
import { formatDuration } from "../../common/format";
import type { DbChat, ServerSticker } from "../../store/records";

export const EMOJI_SET = [
  "😀", "😂", "😍", "🥺", "😎", "😢", "😡", "🤔", "👍", "👎",
  "❤️", "🔥", "✨", "💯", "🙏", "👋", "🎉", "🤝", "💪", "🏆",
  "😊", "🥰", "😘", "🤗", "😜", "🤣", "😔", "😴", "🤩", "🥳",
  "👀", "💬", "✅", "❌", "⚡", "🌟", "💡", "🔒", "🐻", "🚀",
] as const;


// ---- expiry -------------------------------------------------------------------------------

// Seconds; null is "no expiry".
export type ExpiryChoice = null | 10 | 60 | 300 | 3600 | 86400;

export const EXPIRY_STEPS: readonly ExpiryChoice[] = [null, 10, 60, 300, 3600, 86400];

export function nextExpiry(current: ExpiryChoice): ExpiryChoice {
  const i = EXPIRY_STEPS.indexOf(current);
  return EXPIRY_STEPS[(i + 1) % EXPIRY_STEPS.length];
}

export const EXPIRY_IDLE_TITLE = "Исчезающее сообщение";

// The selector's label and title for a choice; no label means the clock icon.
export function expiryView(choice: ExpiryChoice): { label: string | null; title: string } {
  if (choice === null) return { label: null, title: EXPIRY_IDLE_TITLE };
  const label = formatDuration(choice);
  return { label, title: `Исчезнет через ${label}` };
}

// ---- length counter -----------------------------------------------------------------------

export const COUNTER_FROM = 800;
export const COUNTER_BUSY_FROM = 950;
export const COUNTER_LIMIT = 1000;

// The counter under a long text; null while the text is short. The text itself is never cut.
export function lengthCounter(text: string): { label: string; busy: boolean } | null {
  const n = text.length;
  if (n <= COUNTER_FROM) return null;
  return { label: `${n}/${COUNTER_LIMIT}`, busy: n > COUNTER_BUSY_FROM };
}

// ---- code block ---------------------------------------------------------------------------

const FENCE = "```";

export interface Edit {
  text: string;
  // Where the cursor goes, or null when the text area is not there to take it.
  cursor: number | null;
}

// Wraps the selection in a fenced block, or drops an empty block at the cursor with the
// cursor on its inner line. Without a text area (selection null) the empty block is appended.
export function insertCodeBlock(text: string, selection: { start: number; end: number } | null): Edit {
  if (selection === null) return { text: `${text}${FENCE}\n\n${FENCE}`, cursor: null };
  const start = Math.max(0, Math.min(selection.start, text.length));
  const end = Math.max(start, Math.min(selection.end, text.length));
  if (end > start) {
    const block = `${FENCE}\n${text.slice(start, end)}\n${FENCE}`;
    return { text: text.slice(0, start) + block + text.slice(end), cursor: start + block.length };
  }
  return { text: `${text.slice(0, start)}${FENCE}\n\n${FENCE}${text.slice(start)}`, cursor: start + 4 };
}

// ---- keys ---------------------------------------------------------------------------------

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  // An input method is still composing: its Enter picks a candidate, it does not send.
  isComposing?: boolean;
}

// What a key press in the text area does: "send", "edit-last" (arrow-up in a blank text)
// or nothing (the text area's own behaviour: Shift+Enter is a line break).
export function composerKey(e: KeyLike, text: string): "send" | "edit-last" | null {
  if (e.isComposing) return null;
  if (e.key === "Enter") {
    if (e.ctrlKey || e.metaKey) return "send";
    return e.shiftKey ? null : "send";
  }
  if (e.key === "ArrowUp" && !e.shiftKey && !e.ctrlKey && !e.metaKey && text.trim() === "") return "edit-last";
  return null;
}

// ---- sending ------------------------------------------------------------------------------

// Whether the chat now shown is the one a send began in: the same chat, or the stored chat
// that a contact's stand-in became with that send.
export function sameConversation(now: DbChat, sentFrom: DbChat): boolean {
  if (now.id === sentFrom.id) return true;
  return (now.id < 0 || sentFrom.id < 0) && now.chat_type === "direct" && sentFrom.chat_type === "direct" &&
    !!now.peer_key && now.peer_key === sentFrom.peer_key;
}

// What remains of a text once the sent text has gone: null when the text no longer starts
// with it (the user rewrote it meanwhile: leave it alone).
export function unsent(text: string, sent: string): string | null {
  if (text === sent) return "";
  return text.startsWith(sent) ? text.slice(sent.length).replace(/^\s+/, "") : null;
}

// ---- stickers -----------------------------------------------------------------------------

export function sortedStickers(stickers: readonly ServerSticker[]): ServerSticker[] {
  return [...stickers].sort((a, b) => a.sort_order - b.sort_order);
}

// ---- files --------------------------------------------------------------------------------

export const MAX_FILE_BYTES = 10 * 1024 * 1024;
export const FILE_TOO_LARGE = "Файл слишком большой (макс. 10 МБ)";
export const NO_MICROPHONE = "Нет доступа к микрофону";
export const DEFAULT_MIME = "application/octet-stream";

// The Base64 text of a data URL: everything after its first comma.
export function base64OfDataUrl(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  return comma < 0 ? "" : dataUrl.slice(comma + 1);
}

// ---- voice --------------------------------------------------------------------------------

// Smaller recordings are a click on and off, not speech.
export const MIN_VOICE_BYTES = 100;

// When the engine cannot record at all (the desktop window's engine without its recording
// plug-ins), the user hears it, not only the console.
export const NO_RECORDING = "Запись голоса здесь недоступна";

// The recorder's format: "audio/webm", else "audio/ogg", else "audio/mp4" (the desktop
// window's engine records only that), when the recorder says it can; null leaves the choice
// to the recorder (no mimeType option is passed then).
export function pickVoiceFormat(isTypeSupported: ((t: string) => boolean) | undefined): string | null {
  if (!isTypeSupported) return null;
  for (const t of ["audio/webm", "audio/ogg", "audio/mp4"]) {
    try {
      if (isTypeSupported(t)) return t;
    } catch {
      /* an odd recorder: try the next one */
    }
  }
  return null;
}

// The file name's extension for a recording of this media type.
export function voiceExtension(mime: string): string {
  const sub = mime.split(";")[0].trim().toLowerCase();
  if (sub === "audio/ogg") return "ogg";
  if (sub === "audio/mp4" || sub === "audio/aac") return "m4a";
  if (sub === "audio/mpeg") return "mp3";
  if (sub === "audio/wav" || sub === "audio/wave") return "wav";
  return "webm";
}

export function voiceFileName(mime: string, nowMs: number): string {
  return `voice_${nowMs}.${voiceExtension(mime)}`;
}

// ---- outbox -------------------------------------------------------------------------------

// What the transfer window reads of a queued item.
export type OutboxItem = Pick<OutboxRecord, "id" | "kind" | "target" | "msg_id" | "content_type" | "status" | "attempts">;

export function fileTransfers(rows: readonly OutboxItem[]): OutboxItem[] {
  return rows.filter((r) => r.kind === "file" || r.content_type === "file" || r.content_type === "image");
}

export function transferLabel(row: OutboxItem): string {
  return row.content_type === "image" ? "🖼️ Изображение" : "📎 Файл";
}

export function transferDetail(row: OutboxItem): string {
  return `Кому: ${String(row.target ?? "").slice(0, 16)}… · попыток: ${row.attempts}`;
}
