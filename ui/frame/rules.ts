// Small rules of the window frame, kept apart from the views so that they can be checked
// on their own.
import { contactName, findContact } from "../common/names";
import type { DbChat, DbContact, MyStatus, Page } from "../store/records";

// ---- values that arrive from outside the page --------------------------------------------

const PAGES: readonly Page[] = ["onboarding", "main", "settings"];
const STATUSES: readonly MyStatus[] = ["online", "away", "na", "dnd", "invisible"];

// The tray hooks and the tray's events carry plain texts; anything else (another text, an
// object, a number) is dropped, so a stray call can never blank the window or send a status
// the program does not know.
export function isPageName(v: unknown): v is Page {
  return typeof v === "string" && (PAGES as readonly string[]).includes(v);
}

export function isStatusName(v: unknown): v is MyStatus {
  return typeof v === "string" && (STATUSES as readonly string[]).includes(v);
}

// ---- window title ----------------------------------------------------------------------

export function unreadTotal(chats: readonly Pick<DbChat, "unread_count">[]): number {
  let sum = 0;
  for (const c of chats) {
    const n = Number(c.unread_count);
    if (Number.isFinite(n) && n > 0) sum += n;
  }
  return sum;
}

export function windowTitle(unread: number): string {
  if (unread <= 0) return "Tarnik";
  return `(${unread > 99 ? "99+" : String(unread)}) Tarnik`;
}

// ---- the left column's width ----------------------------------------------------------------

export const COLUMN_MIN = 180;
export const COLUMN_MAX = 420;
export const COLUMN_DEFAULT = 260;
export const COLUMN_KEY = "sidebarWidth";

export function clampColumn(width: number): number {
  if (!Number.isFinite(width)) return COLUMN_DEFAULT;
  return Math.min(COLUMN_MAX, Math.max(COLUMN_MIN, Math.round(width)));
}

// The stored text, as local storage gives it: absent or not a number gives the default.
export function columnFromStored(text: string | null): number {
  if (text === null || text.trim() === "") return COLUMN_DEFAULT;
  const n = Number(text);
  return Number.isFinite(n) ? clampColumn(n) : COLUMN_DEFAULT;
}

export function readStoredColumn(): number {
  try {
    return columnFromStored(localStorage.getItem(COLUMN_KEY));
  } catch {
    return COLUMN_DEFAULT;
  }
}

export function storeColumn(width: number): void {
  try {
    localStorage.setItem(COLUMN_KEY, String(clampColumn(width)));
  } catch {
    /* a locked storage only costs the remembered width */
  }
}

// ---- download progress of an update ------------------------------------------------------

export interface DownloadProgress {
  total: number;
  downloaded: number;
  // null while the size is unknown: the bar then runs its indeterminate animation
  percent: number | null;
}

export type DownloadStep =
  | { event: "Started"; contentLength?: number | null }
  | { event: "Progress"; chunkLength?: number | null }
  | { event: "Finished" };

export const DOWNLOAD_START: DownloadProgress = { total: 0, downloaded: 0, percent: 0 };

// The share shown never reaches 100 before the updater says it has finished: the last chunk
// arrives before the package is checked and installed.
export function downloadStep(p: DownloadProgress, step: DownloadStep): DownloadProgress {
  switch (step.event) {
    case "Started": {
      const total = Number(step.contentLength ?? 0);
      const known = Number.isFinite(total) && total > 0;
      return { total: known ? total : 0, downloaded: 0, percent: known ? 0 : null };
    }
    case "Progress": {
      const chunk = Number(step.chunkLength ?? 0);
      const downloaded = p.downloaded + (Number.isFinite(chunk) && chunk > 0 ? chunk : 0);
      if (p.total <= 0) return { ...p, downloaded };
      return { ...p, downloaded, percent: Math.min(99, Math.round((downloaded / p.total) * 100)) };
    }
    case "Finished":
      return { ...p, percent: 100 };
    default:
      return p;
  }
}

// The updater reports a write it was not allowed to make in several wordings.
export function isPermissionFailure(message: string): boolean {
  return message.includes("os error 13") || message.includes("Permission denied") || message.includes("permission");
}

// ---- names shown for peers ------------------------------------------------------------------

export function callerName(contacts: readonly DbContact[], pk: string): string {
  return contactName(findContact(contacts, pk)) || pk.slice(0, 10);
}

export function giftToast(giftName: string, fromName: string, message: string): { title: string; body: string } {
  return {
    title: `Подарок: ${giftName}`,
    body: message !== "" ? `От ${fromName}: ${message}` : `От ${fromName}`,
  };
}

// ---- the query of a detached chat window -----------------------------------------------------

export function chatIdFromQuery(search: string): number | null {
  const raw = new URLSearchParams(search).get("chat");
  if (raw === null) return null;
  const n = parseInt(raw, 10);
  return Number.isFinite(n) ? n : null;
}
