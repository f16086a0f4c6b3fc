// The colour of a letter avatar follows from the public key alone, so that a contact keeps
// the same colour on every screen and in every window.
const PALETTE = [
  "#FF6B6B", "#FF8E53", "#FFD93D", "#6BCB77", "#2AABEE", "#845EC2",
  "#FF9671", "#F9F871", "#00C9A7", "#C34B4B", "#4D8B31", "#3D5A80",
] as const;

// A group has no key of its own to pick by: every group shows the themes' group colour.
export const GROUP_COLOR = "var(--group-avatar)";

export function avatarColor(key: string): string {
  // A 31-multiplier string hash on UTF-16 code units. The shift works on h's 32-bit value
  // while the sum stays an exact double: every window must pick the same colour this way.
  let h = 0;
  for (let i = 0; i < key.length; i++) {
    h = key.charCodeAt(i) + ((h << 5) - h);
  }
  return PALETTE[Math.abs(h) % PALETTE.length];
}

// The first character of a name, upper-cased; a surrogate pair counts as one character.
export function avatarLetter(name: string | null | undefined, fallback = "?"): string {
  const first = Array.from((name ?? "").trim())[0];
  return first ? first.toUpperCase() : fallback;
}
