import { describe, expect, it } from "vitest";
import { canInvite, cardName, initials, myRole, readMembers, roleLabel, roleTone, shownRole } from "./roles";

describe("organisation roles and members", () => {
  it("labels the four roles and shows any other role text unchanged", () => {
    expect(["owner", "admin", "member", "guest", "auditor", "toString", ""].map(roleLabel))
      .toEqual(["Владелец", "Администратор", "Участник", "Гость", "auditor", "toString", ""]);
    expect(["owner", "admin", "guest", "member", "auditor"].map(roleTone))
      .toEqual(["owner", "admin", "guest", "member", "member"]);
  });

  it.each([
    ["ab", "AB"],
    ["Тарник", "ТА"],
    ["  x ", "X"],
    ["😀😁z", "😀😁"],
    ["", "?"],
  ])("initials of %j are %j", (name, want) => {
    expect(initials(name)).toBe(want);
  });

  it("the owner key is shown as owner whatever the listed role; others keep theirs", () => {
    const org = { id: "o1", owner_pk: "OWNER" };
    expect(shownRole({ user_pk: "OWNER", role: "admin" }, org)).toBe("owner");
    expect(shownRole({ user_pk: "OTHER", role: "guest" }, org)).toBe("guest");
    expect(shownRole({ user_pk: "", role: "guest" }, { id: "o2" })).toBe("guest");
  });

  it("reads members defensively: entries without a key are dropped, wrong types become blanks", () => {
    const members = readMembers([
      { user_pk: "K1", nickname: "anna", role: "admin", avatar_url: "https://x/a.png", joined_at: "2025-03-05T10:00:00Z" },
      { user_pk: "K2", nickname: 42, role: null },
      { nickname: "no key" },
      null,
      "text",
    ]);
    expect(members).toEqual([
      { user_pk: "K1", nickname: "anna", role: "admin", avatar_url: "https://x/a.png", joined_at: "2025-03-05T10:00:00Z" },
      { user_pk: "K2", nickname: "", role: "member", avatar_url: "", joined_at: "" },
    ]);
  });

  it("the own role: raw text, member when absent; only owners and admins invite", () => {
    expect(myRole({ id: "o", role: "auditor" })).toBe("auditor");
    expect(myRole({ id: "o" })).toBe("member");
    expect(myRole({ id: "o", my_role: "admin" })).toBe("admin");
    expect(myRole({ id: "o", role: "guest", my_role: "admin" })).toBe("guest");
    expect(myRole(null)).toBe("member");
    expect([{ role: "owner" }, { role: "admin" }, { role: "member" }, { role: 1 }, {}, { my_role: "owner" }]
      .map((r) => canInvite({ id: "o", ...r }))).toEqual([true, true, false, false, false, true]);
  });

  it("a card names an unknown sender by the first 16 characters of the key", () => {
    const key = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    expect(cardName(null, key)).toBe("ABCDEFGHIJKLMNOP…");
    expect(cardName({ user_pk: key, nickname: "", role: "member", avatar_url: "", joined_at: "" }, key))
      .toBe("ABCDEFGHIJKLMNOP…");
    expect(cardName({ user_pk: key, nickname: "Боря", role: "member", avatar_url: "", joined_at: "" }, key))
      .toBe("Боря");
  });
});
