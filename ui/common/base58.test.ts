import { describe, expect, it } from "vitest";
import { base58Decode, base58Encode } from "./base58";

const hex = (h: string) => Uint8Array.from(h.match(/../g) ?? [], (b) => parseInt(b, 16));

// Known vectors: the Bitcoin test set, and keys of the Ed25519 test vectors (RFC 8032),
// encoded independently with arbitrary-precision integers.
const VECTORS: [string, string][] = [
  ["", ""],
  ["61", "2g"],
  ["626262", "a3gV"],
  ["636363", "aPEr"],
  ["73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"],
  ["00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"],
  ["516b6fcd0f", "ABnLTmg"],
  ["bf4f89001e670274dd", "3SEo3LWLoPntC"],
  ["572e4794", "3EFU7m"],
  ["ecac89cad93923c02321", "EJDM8drfXA6uyA"],
  ["10c8511e", "Rt5zm"],
  ["00000000000000000000", "1111111111"],
  ["000000287fb4cd", "111233QC4"],
  ["9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb"],
  ["d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z"],
  ["ff".repeat(32), "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG"],
];

describe("base58", () => {
  it.each(VECTORS)("%s <-> %s", (h, text) => {
    expect(base58Encode(hex(h))).toBe(text);
    expect(base58Decode(text)).toEqual(hex(h));
  });

  it.each([
    ["0 (zero is not in the alphabet)", "10abc"],
    ["O", "O1"],
    ["I", "2I"],
    ["l", "l2"],
    ["white space inside", "2g 2g"],
    ["a line break", "2g\n"],
    ["non-ASCII", "2gй"],
    ["a look-alike digit", "２g"],
  ])("refuses a text with %s", (_what, text) => {
    expect(base58Decode(text)).toBeNull();
  });

  it("round-trips random bytes with leading zeros", () => {
    for (let n = 0; n < 50; n++) {
      const bytes = crypto.getRandomValues(new Uint8Array(1 + (n % 40)));
      bytes.fill(0, 0, n % 4);
      expect(base58Decode(base58Encode(bytes))).toEqual(bytes);
    }
  });
});
