import { describe, expect, it } from "vitest";
import { AWAY_DEFAULT, DND_DEFAULT, formFromRecord, initialForm, profileUpdate, recordFromForm } from "./record";

const KEYS = [
  "nickname", "public_key", "status", "status_text", "lan_enabled", "notify_sounds", "theme", "avatar_data",
  "custom_id", "auto_response", "history_enabled", "allow_list", "deny_list", "invisible_list", "ignore_list",
  "away_message", "dnd_message", "theme_skin",
];

const STORED = {
  nickname: "Медведь", public_key: "PK", status: "away", status_text: "на льдине", lan_enabled: false,
  notify_sounds: false, theme: "dark", avatar_data: "data:image/png;base64,QUJD", custom_id: "bear_1",
  auto_response: "авто", history_enabled: false, allow_list: "A\nB", deny_list: "C", invisible_list: "D",
  ignore_list: "E", away_message: "ушёл", dnd_message: "занят", theme_skin: "matrix",
};

describe("the settings record", () => {
  it("round-trips a stored record through the form with all 18 keys", () => {
    const form = formFromRecord(STORED, null);
    const out = recordFromForm(form, "MYPK", "dnd");
    expect(Object.keys(out).sort()).toEqual([...KEYS].sort());
    // The record's own public key and status are not the form's: the identity's key and the
    // status in force go out, and the network flag is always on.
    expect(out).toEqual({ ...STORED, public_key: "MYPK", status: "dnd", lan_enabled: true });
  });

  it.each([
    ["nothing", null],
    ["a list", []],
    ["an empty record", {}],
  ])("reads %s as the initial form, keeping the page's avatar", (_name, raw) => {
    expect(formFromRecord(raw, "data:image/png;base64,QQ==")).toEqual(initialForm("data:image/png;base64,QQ=="));
    expect(initialForm(null)).toMatchObject({
      notifySounds: true, historyEnabled: true, theme: "system", skin: "terminal", avatar: "",
      awayMessage: AWAY_DEFAULT, dndMessage: DND_DEFAULT,
    });
  });

  it("takes defaults for empty or ill-typed keys", () => {
    const form = formFromRecord(
      { theme: "blue", theme_skin: "", avatar_data: "", notify_sounds: "false", history_enabled: null, nickname: 5 },
      "data:image/gif;base64,R0lG",
    );
    expect(form).toMatchObject({
      theme: "system", skin: "terminal", avatar: "data:image/gif;base64,R0lG", notifySounds: true,
      historyEnabled: true, nickname: "",
    });
  });

  it("sends the server profile trimmed, with every empty text as null", () => {
    const form = { ...initialForm(null), nickname: "  Медведь ", statusText: "   ", customId: "" };
    expect(profileUpdate(form)).toEqual({ nickname: "Медведь", avatarUrl: null, statusText: null, customId: null });
    expect(profileUpdate({ ...form, customId: "bear", statusText: "тут" })).toMatchObject({
      statusText: "тут", customId: "bear",
    });
  });
});
