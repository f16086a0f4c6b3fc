import { describe, expect, it } from "vitest";
import { abbreviateToken, codeDigits, isFullCode, refusalText, sessionsOf, shortIdError, totpSetupOf } from "./rules";

describe("the short ID rule", () => {
  it.each([
    ["", ""],
    ["ab", "Минимум 3 символа"],
    ["abc", ""],
    ["bear_42", ""],
    ["ABCDEFGHIJ", ""],
    ["ABCDEFGHIJK", "Максимум 10 символов"],
    ["be-ar", "Только буквы, цифры и _"],
    ["медведь", "Только буквы, цифры и _"],
    ["bear 1", "Только буквы, цифры и _"],
  ])("%j gives %j", (id, error) => {
    expect(shortIdError(id)).toBe(error);
  });
});

describe("one-time codes", () => {
  it.each([
    ["12a3 45", "12345", false],
    ["123456", "123456", true],
    ["1234567", "123456", true],
    ["١٢٣٤٥٦", "", false],
  ])("%j stands as %j (full: %s)", (typed, shown, full) => {
    expect(codeDigits(typed)).toBe(shown);
    expect(isFullCode(codeDigits(typed))).toBe(full);
  });
});

describe("server replies", () => {
  it.each([
    [{ error: "Invalid TOTP code" }, "Invalid TOTP code"],
    [{ error: { message: "expired" } }, "expired"],
    [{ success: false, message: "Код устарел" }, "Код устарел"],
    [{ success: false }, "Сервер отклонил запрос"],
    [{ ok: false }, "Сервер отклонил запрос"],
    [{ error: "" }, null],
    [{ success: true }, null],
    [{ enabled: true }, null],
    [null, null],
    ["text", null],
    [[{ error: "x" }], null],
  ])("%j is refused with %j", (reply, text) => {
    expect(refusalText(reply)).toBe(text);
  });

  it("takes a set-up's material only from an otpauth address", () => {
    const otp = "otpauth://totp/Tarnik:me?secret=JBSWY3DPEHPK3PXP&issuer=Tarnik";
    expect(totpSetupOf({ otp_auth: otp, secret: "JBSWY3DPEHPK3PXP" })).toEqual({ otpAuth: otp, secret: "JBSWY3DPEHPK3PXP" });
    expect(totpSetupOf({ otp_auth: otp })).toEqual({ otpAuth: otp, secret: "" });
    for (const bad of [
      { otp_auth: "javascript:alert(1)", secret: "S" },
      { otp_auth: "https://evil.example/", secret: "S" },
      { secret: "S" },
      { otp_auth: otp, error: "2FA already enabled" },
      null,
    ]) {
      expect(totpSetupOf(bad)).toBeNull();
    }
  });

  it("reads the session list, dropping rows without a token", () => {
    expect(sessionsOf(null)).toEqual([]);
    expect(sessionsOf({ error: "x" })).toEqual([]);
    expect(sessionsOf([
      { token: "tok-current-0001", current: true, device: "Linux" },
      { token: "tok-other-0002" },
      { token: "" },
      { current: true },
      "tok",
    ])).toEqual([
      { token: "tok-current-0001", current: true },
      { token: "tok-other-0002", current: false },
    ]);
  });

  it.each([
    ["abcdefghijklmnop", "abcdefgh…"],
    ["short", "short…"],
    ["😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀…"],
  ])("shows the token %j as %j", (token, shown) => {
    expect(abbreviateToken(token)).toBe(shown);
  });
});
