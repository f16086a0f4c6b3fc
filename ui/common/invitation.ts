// A contact's invitation, written and read back: the line the own contact card produces
// ("Tarnik | nickname | key", optionally followed by " | @shortid"), the two link forms and a
// bare key. Whatever is pasted here comes from someone else, so the reader is defensive:
//   - nothing runs on a text over INVITATION_MAX_BYTES (a pasted log or file is refused
//     before any pattern sees it);
//   - the key is the field that decodes as a public key, not the field at a fixed place, so
//     a nickname holding " | " (or a key-like word) cannot move the key;
//   - the nickname is cut to the length a nickname may have when it is chosen, and stripped
//     of control and direction-override characters;
//   - a link is only taken apart as text: it is never opened or fetched.
import { base58Decode } from "./base58";

// Larger pastes are no invitation.
export const INVITATION_MAX_BYTES = 4096;
// The longest nickname a user can choose: the onboarding field's limit, and where a nickname
// read from an invitation is cut.
export const NICKNAME_MAX = 32;
// The key and link rules' shortest accepted key (a key must be longer than this).
export const KEY_MIN_RECOGNISED = 20;
// A bare key has at least this many characters.
const BARE_KEY_MIN = 40;
// An identity's public key: 32 bytes of Ed25519.
const PUBLIC_KEY_BYTES = 32;

export interface Invitation {
  pk: string;
  nick: string;
}

const KEY_CHARS = /^[A-Za-z0-9]+$/;
const LINK_PREFIX = "tarnik://";
const ADD_PREFIX = "vovividi://add/";
// Line breaks, other control characters and the marks that reorder text on screen: a
// nickname with them could pose as another one.
// eslint-disable-next-line no-control-regex
const UNSAFE_NICK_CHARS = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;

// Within the size limit, counted in UTF-8 bytes. The length check first: it spares the
// encoding of a huge paste.
export function withinInvitationLimit(text: string): boolean {
  if (text.length > INVITATION_MAX_BYTES) return false;
  return new TextEncoder().encode(text).length <= INVITATION_MAX_BYTES;
}

// True when the text is a public key as the program writes one: Base58 of 32 bytes.
export function isPublicKeyText(text: string): boolean {
  if (text.length > 64 || !KEY_CHARS.test(text)) return false;
  const bytes = base58Decode(text);
  return bytes !== null && bytes.length === PUBLIC_KEY_BYTES;
}

// A nickname as it may be shown and sent: no control or reordering marks, surrounding
// blanks removed, at most NICKNAME_MAX UTF-16 units (the onboarding field counts
// them the same way) without splitting a surrogate pair.
export function cleanNickname(raw: string): string {
  let nick = raw.replace(UNSAFE_NICK_CHARS, "").trim();
  if (nick.length > NICKNAME_MAX) {
    nick = nick.slice(0, NICKNAME_MAX);
    const last = nick.charCodeAt(nick.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) nick = nick.slice(0, -1);
    nick = nick.trimEnd();
  }
  return nick;
}

function acceptKey(pk: string, nick: string): Invitation | null {
  return pk.length > KEY_MIN_RECOGNISED && isPublicKeyText(pk) ? { pk, nick: cleanNickname(nick) } : null;
}

// "Tarnik | nickname | key [| anything]": the word, at least a nickname field, and then the
// last field that is a public key. The card writes the key after the nickname and only the
// short ID after the key, so the last key field is the card's key even when the nickname
// itself holds bars and key-like words.
function invitationLine(t: string): Invitation | null {
  const fields = t.split("|");
  if (fields.length < 3 || fields[0].trim().toLowerCase() !== "tarnik") return null;
  for (let k = fields.length - 1; k >= 2; k--) {
    const pk = fields[k].trim();
    if (!isPublicKeyText(pk)) continue;
    const nick = fields.slice(1, k).join("|");
    // A nickname over several lines is no invitation line (the card writes one line).
    if (/[\r\n]/.test(nick)) return null;
    return acceptKey(pk, nick);
  }
  return null;
}

// "tarnik://…?pk=…&nick=…", read as an address on a made-up host; never opened.
function queryLink(t: string): Invitation | null {
  let url: URL;
  try {
    url = new URL("https://tarnik" + t.slice(LINK_PREFIX.length));
  } catch {
    return null;
  }
  return acceptKey(url.searchParams.get("pk") ?? "", url.searchParams.get("nick") ?? "");
}

// The key and nickname an invitation text carries, or null when it is none of the forms.
export function parseInvitation(text: string): Invitation | null {
  if (!withinInvitationLimit(text)) return null;
  const t = text.trim();
  if (t === "") return null;
  if (/^tarnik\s*\|/i.test(t)) {
    const line = invitationLine(t);
    if (line) return line;
  }
  if (t.startsWith(LINK_PREFIX)) {
    const link = queryLink(t);
    if (link) return link;
  }
  if (t.startsWith(ADD_PREFIX)) {
    const link = acceptKey(t.slice(ADD_PREFIX.length), "");
    if (link) return link;
  }
  if (t.length >= BARE_KEY_MIN && KEY_CHARS.test(t)) return acceptKey(t, "");
  return null;
}

// The text another user pastes into "Добавить контакт": name, key, and the short id when
// there is one.
export function invitationText(nickname: string, publicKey: string, customId?: string | null): string {
  const base = `Tarnik | ${nickname} | ${publicKey}`;
  return customId ? `${base} | @${customId}` : base;
}
