import { describe, expect, it } from "vitest";
import { SETTINGS_DEFAULTS, settingsOf } from "./settings";

const STORED = {
  nickname: "Медведь", public_key: "PK", status: "away", status_text: "на льдине", lan_enabled: false,
  notify_sounds: false, theme: "dark", avatar_data: "data:image/png;base64,QUJD", custom_id: "bear_1",
  auto_response: "авто", history_enabled: false, allow_list: "A", deny_list: "C", invisible_list: "D",
  ignore_list: "E", away_message: "ушёл", dnd_message: "", theme_skin: "matrix",
};

describe("reading the settings", () => {
  it("keeps every key of a whole record, empty texts and false flags included", () => {
    expect(settingsOf(STORED)).toEqual(STORED);
  });

  it.each([
    ["nothing", null],
    ["a text", "settings"],
    ["a list", [STORED]],
    ["an empty record", {}],
  ])("reads %s as the defaults", (_what, raw) => {
    expect(settingsOf(raw)).toEqual(SETTINGS_DEFAULTS);
  });

  it("gives a key of the wrong kind its default and leaves the others", () => {
    const read = settingsOf({ ...STORED, notify_sounds: "false", custom_id: 7, theme: null, extra: "x" });
    expect(read).toEqual({ ...STORED, notify_sounds: true, custom_id: "", theme: "system" });
  });
});
