// The settings record as the program stores it, and the screen's form built from it.
import { AWAY_DEFAULT, DND_DEFAULT, settingsOf, type SettingsRecord } from "../../api/settings";
import type { MyStatus } from "../../store/records";

export { AWAY_DEFAULT, DND_DEFAULT };

export type ThemeSetting = "system" | "light" | "dark";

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

function themeOf(v: string): ThemeSetting {
  return v === "light" || v === "dark" ? v : "system";
}

// The form from what `get_settings` answered. Keys that are missing or of the wrong kind
// take the initial values; an empty avatar keeps the one the page already shows.
export function formFromRecord(raw: unknown, myAvatar: string | null): SettingsForm {
  const r = settingsOf(raw);
  return {
    nickname: r.nickname,
    statusText: r.status_text,
    notifySounds: r.notify_sounds,
    theme: themeOf(r.theme),
    skin: r.theme_skin || "terminal",
    avatar: r.avatar_data || (myAvatar ?? ""),
    customId: r.custom_id,
    autoResponse: r.auto_response,
    awayMessage: r.away_message,
    dndMessage: r.dnd_message,
    historyEnabled: r.history_enabled,
    allowList: r.allow_list,
    denyList: r.deny_list,
    invisibleList: r.invisible_list,
    ignoreList: r.ignore_list,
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
