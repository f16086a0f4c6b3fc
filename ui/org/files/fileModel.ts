// The files panel's rules apart from drawing: the upload limit, size texts, type icons,
// dates, who may delete, the search and how a server-given name is shown.
import type { ServerObject } from "../../store/records";

export interface OrgFile extends ServerObject {
  channel_id?: string;
  original_name?: string;
  mime_type?: string;
  size_bytes?: number;
  uploader_pk?: string;
  uploader_name?: string;
  url?: string;
  created_at?: string | number;
}

// 100 MB: the largest file the panel reads and sends.
export const MAX_UPLOAD_BYTES = 100 * 1024 * 1024;
export const TOO_LARGE = "Файл слишком большой (максимум 100 МБ)";
export const UPLOAD_FAILED = "Ошибка загрузки";
export const FALLBACK_TYPE = "application/octet-stream";

export function sizeText(bytes: unknown): string {
  const n = typeof bytes === "number" && Number.isFinite(bytes) && bytes >= 0 ? bytes : 0;
  if (n < 1024) return `${n} Б`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} КБ`;
  if (n < 1024 * 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(1)} МБ`;
  return `${(n / (1024 * 1024 * 1024)).toFixed(1)} ГБ`;
}

// Tested in this order, so an "officedocument" spreadsheet is a document.
const ICONS: readonly [(t: string) => boolean, string][] = [
  [(t) => t.startsWith("image/"), "🖼"],
  [(t) => t.startsWith("video/"), "🎬"],
  [(t) => t.startsWith("audio/"), "🎵"],
  [(t) => t.includes("pdf"), "📄"],
  [(t) => t.includes("zip") || t.includes("rar") || t.includes("7z"), "📦"],
  [(t) => t.includes("word") || t.includes("document"), "📝"],
  [(t) => t.includes("sheet") || t.includes("excel"), "📊"],
  [(t) => t.includes("presentation") || t.includes("powerpoint"), "📋"],
  [(t) => t.startsWith("text/"), "📃"],
];

export function typeIcon(mimeType: unknown): string {
  const t = typeof mimeType === "string" ? mimeType : "";
  return ICONS.find(([test]) => test(t))?.[1] ?? "📎";
}

// "17 дек. 2026 г."; the server gives seconds or milliseconds since 1970, or a date text.
export function fileDate(createdAt: unknown): string {
  let d: Date;
  if (typeof createdAt === "number") d = new Date(createdAt < 1e12 ? createdAt * 1000 : createdAt);
  else if (typeof createdAt === "string" && createdAt !== "") d = new Date(createdAt);
  else return "";
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleDateString("ru-RU", { day: "2-digit", month: "short", year: "numeric" });
}

export function mayDelete(file: OrgFile, myPk: string, myRole: string): boolean {
  return (myPk !== "" && file.uploader_pk === myPk) || myRole === "owner" || myRole === "admin";
}

// The files of `channelId` whose names hold the search text. A record that names another
// channel is never listed: a delete from this panel would reach this channel with its id.
export function searchFiles(files: readonly OrgFile[], search: string, channelId?: string): OrgFile[] {
  const needle = search.trim().toLowerCase();
  return files.filter((f) => (channelId === undefined || typeof f.channel_id !== "string" || f.channel_id === channelId)
    && (needle === "" || String(f.original_name ?? "").toLowerCase().includes(needle)));
}

// A name as another member chose it, made safe to read: control characters and the marks
// that turn text round ("invoice\u202Efdp.exe" would read as "invoiceexe.pdf") become a
// visible "�", so the name on screen is the name of the file.
export function displayName(name: unknown): string {
  const text = typeof name === "string" ? name : "";
  // eslint-disable-next-line no-control-regex
  const shown = text.replace(/[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, "\uFFFD");
  return shown === "" ? "без имени" : shown;
}

export function deleteQuestion(name: string): string {
  return `Удалить файл «${name}»?`;
}
