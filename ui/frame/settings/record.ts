// The settings record as the program stores it, and the screen's form built from it.
import type { MyStatus } from "../../store/records";

export type ThemeSetting = "system" | "light" | "dark";

// The record `get_settings` gives and `save_settings` takes: all 18 keys, always.
export interface SettingsRecord {
  nickname: string;
  public_key: string;
  status: string;
  status_text: string;
  lan_enabled: boolean;
  notify_sounds: boolean;
  theme: string;
  avatar_data: string;
  custom_id: string;
  auto_response: string;
  history_enabled: boolean;
  allow_list: string;
  deny_list: string;
  invisible_list: string;
  ignore_list: string;
  away_message: string;
  dnd_message: string;
  theme_skin: string;
}

// What the screen edits.
export interface SettingsForm {
  nickname: string;
  statusText: string;
  notifySounds: boolean;
  theme: ThemeSetting;
  skin: string;
  avatar: string;
  customId: string;
  autoResponse: string;
  awayMessage: string;
  dndMessage: string;
  historyEnabled: boolean;
  allowList: string;
  denyList: string;
  invisibleList: string;
  ignoreList: string;
}

export const AWAY_DEFAULT = "Я отошёл — отвечу позже.";
export const DND_DEFAULT = "Не беспокоить — отвечу позже.";

// The form before anything has loaded (and after a failed load).
export function initialForm(myAvatar: string | null): SettingsForm {
  return {
    nickname: "",
    statusText: "",
    notifySounds: true,
    theme: "system",
    skin: "terminal",
    avatar: myAvatar ?? "",
    customId: "",
    autoResponse: "",
    awayMessage: AWAY_DEFAULT,
    dndMessage: DND_DEFAULT,
    historyEnabled: true,
    allowList: "",
    denyList: "",
    invisibleList: "",
    ignoreList: "",
  };
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function themeOf(v: unknown): ThemeSetting {
  return v === "light" || v === "dark" ? v : "system";
}

// The form from what `get_settings` answered. Keys that are missing or of the wrong kind
// take the initial values; an empty avatar keeps the one the page already shows.
export function formFromRecord(raw: unknown, myAvatar: string | null): SettingsForm {
  const base = initialForm(myAvatar);
  if (typeof raw !== "object" || raw === null) return base;
  const r = raw as Record<string, unknown>;
  return {
    nickname: text(r.nickname),
    statusText: text(r.status_text),
    notifySounds: r.notify_sounds !== false,
    theme: themeOf(r.theme),
    skin: text(r.theme_skin) || "terminal",
    avatar: text(r.avatar_data) || base.avatar,
    customId: text(r.custom_id),
    autoResponse: text(r.auto_response),
    awayMessage: typeof r.away_message === "string" ? r.away_message : AWAY_DEFAULT,
    dndMessage: typeof r.dnd_message === "string" ? r.dnd_message : DND_DEFAULT,
    historyEnabled: r.history_enabled !== false,
    allowList: text(r.allow_list),
    denyList: text(r.deny_list),
    invisibleList: text(r.invisible_list),
    ignoreList: text(r.ignore_list),
  };
}

// The whole record for `save_settings`, which refuses one that lacks any key.
export function recordFromForm(form: SettingsForm, publicKey: string, status: MyStatus): SettingsRecord {
  return {
    nickname: form.nickname,
    public_key: publicKey,
    status,
    status_text: form.statusText,
    lan_enabled: true,
    notify_sounds: form.notifySounds,
    theme: form.theme,
    avatar_data: form.avatar,
    custom_id: form.customId,
    auto_response: form.autoResponse,
    history_enabled: form.historyEnabled,
    allow_list: form.allowList,
    deny_list: form.denyList,
    invisible_list: form.invisibleList,
    ignore_list: form.ignoreList,
    away_message: form.awayMessage,
    dnd_message: form.dndMessage,
    theme_skin: form.skin,
  };
}

// The public profile the server keeps: each empty text is sent as null (left as it is).
export function profileUpdate(form: SettingsForm) {
  const orNull = (s: string) => (s.trim() === "" ? null : s.trim());
  return {
    nickname: orNull(form.nickname),
    avatarUrl: null,
    statusText: orNull(form.statusText),
    customId: orNull(form.customId),
  };
}
