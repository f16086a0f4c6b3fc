// The user's settings as every part of the page reads them. The program always answers the
// whole record; still, a key that is missing or of the wrong kind reads as the program's own
// default, so no reader meets `undefined` or trusts a value it did not check.
import { call, type SettingsRecord } from "./commands";

export type { SettingsRecord };

export const AWAY_DEFAULT = "Я отошёл — отвечу позже.";
export const DND_DEFAULT = "Не беспокоить — отвечу позже.";

export const SETTINGS_DEFAULTS: Readonly<SettingsRecord> = {
  nickname: "",
  public_key: "",
  status: "",
  status_text: "",
  lan_enabled: true,
  notify_sounds: true,
  theme: "system",
  avatar_data: "",
  custom_id: "",
  auto_response: "",
  history_enabled: true,
  allow_list: "",
  deny_list: "",
  invisible_list: "",
  ignore_list: "",
  away_message: AWAY_DEFAULT,
  dnd_message: DND_DEFAULT,
  theme_skin: "terminal",
};

// The record from an answer of `get_settings`, each key checked for its kind.
export function settingsOf(raw: unknown): SettingsRecord {
  const given = raw !== null && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const out = { ...SETTINGS_DEFAULTS };
  for (const key of Object.keys(SETTINGS_DEFAULTS) as (keyof SettingsRecord)[]) {
    const v = given[key];
    if (typeof v === typeof SETTINGS_DEFAULTS[key]) (out as Record<string, unknown>)[key] = v;
  }
  return out;
}

// Reads the settings; rejects with the program's error text.
export function readSettings(): Promise<SettingsRecord> {
  return call("get_settings").then(settingsOf);
}
