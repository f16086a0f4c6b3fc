import { describe, expect, it } from "vitest";
import { daysText, DEFAULT_INVITE_DAYS, INVITE_DAYS, INVITE_ROLES, inviteToken, validityHours } from "./invite";

describe("invitations", () => {
  it("offers 1, 7 (chosen at start) and 30 days, sent as 24, 168 and 720 hours", () => {
    expect(INVITE_DAYS.map((d) => [daysText(d), validityHours(d)]))
      .toEqual([["1 день", 24], ["7 дней", 168], ["30 дней", 720]]);
    expect(DEFAULT_INVITE_DAYS).toBe(7);
    expect(INVITE_ROLES.map((r) => r.value)).toEqual(["member", "admin", "guest"]);
  });

  it.each([[2, "2 дня"], [4, "4 дня"], [5, "5 дней"], [11, "11 дней"], [14, "14 дней"], [21, "21 день"],
    [22, "22 дня"], [111, "111 дней"], [0, "0 дней"]])("%i → %s", (n, text) => {
    expect(daysText(n)).toBe(text);
  });

  it("takes the token only from an answer that carries one as text", () => {
    expect(inviteToken({ token: " inv-1 ", role: "member" })).toBe("inv-1");
    expect([null, "inv-1", [], { token: 5 }, { error: "only admins invite" }].map(inviteToken)).toEqual(["", "", "", "", ""]);
  });
});
