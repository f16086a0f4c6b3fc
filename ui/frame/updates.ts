// Finding, offering and installing a new version of the program.
import { errorText, invoke, processApi, updater, type UpdateInfo } from "../api/core";
import type { Toast } from "../store/records";
import { DOWNLOAD_PAGE_URL } from "../common/service";
import { notifyAlways } from "./notify";
import { DOWNLOAD_START, downloadStep, isPermissionFailure, type DownloadProgress } from "./rules";

export const UPDATE_RECHECK_MS = 120_000;

// Versions the user put off with "Позже". The dialog stays away for them until the program
// restarts (this set lives as long as the page); a newer version is offered again.
const dismissed = new Set<string>();

export function dismissUpdate(version: string): void {
  dismissed.add(version);
}

export function isDismissed(version: string): boolean {
  return dismissed.has(version);
}

export function updateNotes(u: UpdateInfo): string {
  const notes = (u.notes ?? u.body ?? "").trim();
  return notes !== "" ? notes : "Новая версия готова к установке.";
}

// Asks the updater once. Answers the update to offer, or null (none, put off, or the check
// failed: a failed check is only logged).
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  let found: UpdateInfo | null;
  try {
    found = await updater.check();
  } catch (e) {
    console.warn("[updater] check failed:", errorText(e));
    return null;
  }
  if (!found || typeof found !== "object") return null;
  if (isDismissed(String(found.version ?? ""))) return null;
  return found;
}

// What the program does once an update is known: the tray shows a badge and the desktop
// says so, whether or not the window is on screen.
export function announceUpdate(u: UpdateInfo): void {
  const version = String(u.version ?? "");
  void invoke("set_tray_update_badge", { version }).catch(() => undefined);
  notifyAlways("🐻 Tarnik — доступно обновление", `Версия ${version} готова к установке. Нажмите для обновления.`);
}

export type InstallOutcome = "restarting" | "saved" | "failed";

// Downloads and installs, then restarts the program. A failure ends in one toast; a write the
// updater was refused is first handed to the program's own repair step.
export async function installUpdate(
  onProgress: (p: DownloadProgress) => void,
  toast: (t: Omit<Toast, "id">) => void,
): Promise<InstallOutcome> {
  let progress = DOWNLOAD_START;
  onProgress(progress);
  try {
    await updater.downloadAndInstall((ev) => {
      progress = downloadStep(progress, ev);
      onProgress(progress);
    });
    await processApi.relaunch();
    return "restarting";
  } catch (e) {
    const message = errorText(e);
    console.warn("[updater] install failed:", message);
    if (isPermissionFailure(message)) {
      try {
        const path = await invoke<string>("fix_update_permissions");
        toast({
          type: "message",
          title: "Обновление установлено",
          body: `Сохранено в ${String(path)}. Запустите приложение оттуда.`,
        });
        return "saved";
      } catch {
        toast({
          type: "error",
          title: "Нет прав для обновления",
          body: `Приложение запущено из системной папки. Скачайте AppImage вручную с ${DOWNLOAD_PAGE_URL}`,
        });
        return "failed";
      }
    }
    toast({ type: "error", title: "Ошибка обновления", body: message.slice(0, 200) });
    return "failed";
  }
}
