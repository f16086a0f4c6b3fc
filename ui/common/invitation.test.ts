import { describe, expect, it } from "vitest";
import { base58Encode } from "./base58";
// The own contact card's writer: what it writes must read back.
import {
  cleanNickname, INVITATION_MAX_BYTES, invitationText, isPublicKeyText, NICKNAME_MAX, parseInvitation,
} from "./invitation";

// Public keys as the program writes them: Base58 of 32 bytes.
const keyOf = (seed: number) => base58Encode(Uint8Array.from({ length: 32 }, (_, i) => (seed * 37 + i * 11 + 200) % 256));
const ANNA = keyOf(1);
const BORIS = keyOf(2);
// Key-shaped, but 31 bytes: no public key.
const SHORT_BYTES = base58Encode(Uint8Array.from({ length: 31 }, (_, i) => 100 + i));
const TWENTY = "A".repeat(20);

describe("parseInvitation", () => {
  it("uses keys of the program's own form", () => {
    expect(ANNA).toHaveLength(44);
    expect(isPublicKeyText(ANNA)).toBe(true);
    expect(isPublicKeyText(SHORT_BYTES)).toBe(false);
    expect(isPublicKeyText(ANNA.replace(/.$/, "0"))).toBe(false); // "0" is not Base58
  });

  const cases: [string, string, { pk: string; nick: string } | null][] = [
    ["the card's line", invitationText("Anna", ANNA), { pk: ANNA, nick: "Anna" }],
    ["the word in any case, with the short ID dropped", `TARNIK | Anna | ${ANNA} | @anna`, { pk: ANNA, nick: "Anna" }],
    ["lower case, no blanks round the bars", `tarnik|Anna|${ANNA}`, { pk: ANNA, nick: "Anna" }],
    ["surrounding blank lines", `\n  Tarnik | Anna | ${ANNA}  \n`, { pk: ANNA, nick: "Anna" }],
    ["a nickname holding a bar", `Tarnik | A | B | ${ANNA} | @ab`, { pk: ANNA, nick: "A | B" }],
    // A nickname that holds another key cannot put that key in the key's place.
    ["a nickname holding a key", `Tarnik | Eve | ${BORIS} | ${ANNA} | @anna`, { pk: ANNA, nick: `Eve | ${BORIS}`.slice(0, 32).trimEnd() }],
    ["a nickname holding a long word", `Tarnik | Anna | ${"x".repeat(25)} | ${ANNA}`, { pk: ANNA, nick: `Anna | ${"x".repeat(25)}` }],
    ["a nickname over the limit is cut", `Tarnik | ${"Я".repeat(50)} | ${ANNA}`, { pk: ANNA, nick: "Я".repeat(32) }],
    ["markup as the nickname stays text", `Tarnik | <img src=x onerror=alert(1)> | ${ANNA}`, { pk: ANNA, nick: "<img src=x onerror=alert(1)>" }],
    ["control and reordering marks leave the nickname", `Tarnik | An\u202Ena\u0007 | ${ANNA}`, { pk: ANNA, nick: "Anna" }],
    ["a blank nickname", `Tarnik |   | ${ANNA}`, { pk: ANNA, nick: "" }],
    ["a line whose key is no public key", `Tarnik | Anna | ${SHORT_BYTES}`, null],
    ["a line with a key of 20 characters", `Tarnik | Anna | ${TWENTY}`, null],
    ["a nickname over two lines", `Tarnik | An\nna | ${ANNA}`, null],
    ["no nickname field", `Tarnik | ${ANNA}`, null],
    ["another word in front", `Tarnak | Anna | ${ANNA}`, null],
    ["a query link", `tarnik://add?pk=${ANNA}&nick=Anna+Petrova`, { pk: ANNA, nick: "Anna Petrova" }],
    ["a query link with an encoded nickname", `tarnik://x/?nick=%D0%90%D0%BD%D1%8F%20%7C%20A&pk=${ANNA}#frag`, { pk: ANNA, nick: "Аня | A" }],
    ["a query link without a nickname", `tarnik://add?pk=${ANNA}`, { pk: ANNA, nick: "" }],
    ["a query link with a 20-character key", `tarnik://add?pk=${TWENTY}`, null],
    ["a query link that is no address", `tarnik://a b?pk=${ANNA}`, null],
    ["an add link", `vovividi://add/${ANNA}`, { pk: ANNA, nick: "" }],
    ["an add link with more after the key", `vovividi://add/${ANNA}?x=1`, null],
    ["a bare key", ANNA, { pk: ANNA, nick: "" }],
    ["a bare key of 39 characters", "B".repeat(39), null],
    ["key-shaped text that is no key (33 bytes)", "z".repeat(44), null],
    ["plain words", "привет, добавь меня", null],
    ["an empty text", "   ", null],
  ];
  it.each(cases)("%s", (_name, text, expected) => {
    expect(parseInvitation(text)).toEqual(expected);
  });

  it("refuses a text over 4 KB before reading it, whatever it holds", () => {
    const line = invitationText("Anna", ANNA);
    const padded = line + " ".repeat(INVITATION_MAX_BYTES - line.length);
    expect(parseInvitation(padded)).toEqual({ pk: ANNA, nick: "Anna" });
    expect(parseInvitation(padded + " ")).toBeNull();
    expect(parseInvitation(`${line} | ${"z".repeat(5000)}`)).toBeNull();
    // The limit counts bytes: 2000 Cyrillic letters are 4000 bytes.
    expect(parseInvitation(`Tarnik | Anna | ${ANNA} | ${"я".repeat(2100)}`)).toBeNull();
  });

  it("caps nicknames at the length the onboarding allows", () => {
    expect(parseInvitation(invitationText("n".repeat(NICKNAME_MAX + 5), ANNA))).toEqual({ pk: ANNA, nick: "n".repeat(NICKNAME_MAX) });
    // A pair of surrogates is never split.
    expect(cleanNickname("a".repeat(31) + "🐻🐻")).toBe("a".repeat(31));
    expect(cleanNickname("  Белый медведь  ")).toBe("Белый медведь");
  });

  it("reads back what the own contact card writes, with and without a short ID", () => {
    for (const nick of ["Anna", "A | B", "Белый медведь 🐻"]) {
      expect(parseInvitation(invitationText(nick, ANNA))).toEqual({ pk: ANNA, nick });
      expect(parseInvitation(invitationText(nick, ANNA, "anna_1"))).toEqual({ pk: ANNA, nick });
    }
  });
});

describe("invitationText", () => {
  it.each([
    ["anna", "PUBKEY", null, "Tarnik | anna | PUBKEY"],
    ["anna", "PUBKEY", undefined, "Tarnik | anna | PUBKEY"],
    ["anna", "PUBKEY", "", "Tarnik | anna | PUBKEY"],
    ["anna", "PUBKEY", "anna42", "Tarnik | anna | PUBKEY | @anna42"],
  ])("%s %s %j", (nick, pk, id, text) => {
    expect(invitationText(nick, pk, id)).toBe(text);
    expect(text.split(" | ")).toHaveLength(id ? 4 : 3);
  });
});
