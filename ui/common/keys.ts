// The public key that belongs to a private key text, worked out in the page: the program
// has no command for it, and restoring from a key needs the public key's first characters
// for the default nickname before the key is handed over.
import { base58Decode, base58Encode } from "./base58";

// The private key text is the Base58 of the 32-byte Ed25519 seed (what `export_keys` gives).
const SEED_BYTES = 32;

// The Base58 public key, or null when the text is not a private key text. The decoded seed
// is wiped before this returns, whatever happens.
export async function publicKeyOfPrivateText(text: string): Promise<string | null> {
  const seed = base58Decode(text.trim());
  if (!seed) return null;
  try {
    if (seed.length !== SEED_BYTES) return null;
    // Loaded on demand: the curve code is needed only on this one path.
    const ed = await import("@noble/ed25519");
    const pub = await ed.getPublicKeyAsync(seed);
    return base58Encode(pub);
  } catch (e) {
    console.warn("[keys] public key could not be derived:", e instanceof Error ? e.name : typeof e);
    return null;
  } finally {
    seed.fill(0);
  }
}

// The nickname a restored identity starts with: "User_" and the public key's first 8
// characters ("User_" alone when the text is no key; the program then refuses the key).
export async function restoreNickname(privateText: string): Promise<string> {
  const pub = await publicKeyOfPrivateText(privateText);
  return "User_" + (pub ?? "").slice(0, 8);
}
