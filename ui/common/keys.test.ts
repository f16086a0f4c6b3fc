import { describe, expect, it, vi } from "vitest";
import { publicKeyOfPrivateText, restoreNickname } from "./keys";
import * as base58 from "./base58";

// Ed25519 test vectors (RFC 8032, tests 1 and 2): seed -> public key, both in Base58.
const SEED1 = "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb";
const PUB1 = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";
const SEED2 = "6AoKS5iPKnvmJrknxwLPvHMcMR8jPxQVqT5wbrUnJNQz";
const PUB2 = "586Z7H2vpX9qNhN2T4e9Utugie3ogjbxzGaMtM3E6HR5";

describe("publicKeyOfPrivateText", () => {
  it.each([
    [SEED1, PUB1],
    [SEED2, PUB2],
    [`  \n${SEED1}\r\n `, PUB1],
  ])("derives the public key of %j", async (text, pub) => {
    expect(await publicKeyOfPrivateText(text)).toBe(pub);
  });

  it.each([
    ["empty", ""],
    ["not Base58", "0OIl" + SEED1.slice(4)],
    ["31 bytes", base58.base58Encode(new Uint8Array(31).fill(7))],
    ["64 bytes (seed and public key together)", base58.base58Encode(new Uint8Array(64).fill(7))],
    ["a public key's text with a space inside", SEED1.slice(0, 10) + " " + SEED1.slice(10)],
  ])("gives null for a text that is no private key: %s", async (_what, text) => {
    expect(await publicKeyOfPrivateText(text)).toBeNull();
  });

  it("wipes the decoded seed", async () => {
    let seen: Uint8Array | null = null;
    const real = base58.base58Decode;
    vi.spyOn(base58, "base58Decode").mockImplementation((t) => (seen = real(t)));
    expect(await publicKeyOfPrivateText(SEED1)).toBe(PUB1);
    expect(seen).not.toBeNull();
    expect([...seen!].every((b) => b === 0)).toBe(true);
  });
});

describe("restoreNickname", () => {
  it("is User_ and the first 8 characters of the public key", async () => {
    expect(await restoreNickname(SEED1)).toBe("User_" + PUB1.slice(0, 8));
  });
  it("is User_ alone when the text is no key", async () => {
    expect(await restoreNickname("not a key")).toBe("User_");
  });
});
