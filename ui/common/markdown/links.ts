// Addresses found in peer text: which may become a link or a picture, and how a link opens.
import { openExternal as openThroughShell, safeExternalUrl, safeImageSrc } from "../safety";

// The longest data: picture drawn inline, in characters of the address: 10 MiB of text
// (about 7.5 MB of picture). A longer one is not decoded by the page at all, so a peer cannot
// stall the chat with one giant message; a file of that size still arrives as a download.
export const MAX_DATA_IMAGE_CHARS = 10 * 1024 * 1024;

// Verdicts on short addresses are remembered: a chat redrawn shows the same links again, and
// parsing each with URL is most of what drawing a link costs. Bounded; long data: addresses
// are never kept.
const MEMO_LIMIT = 2000;
const MEMO_MAX_LENGTH = 2048;

function memo(fn: (s: string) => string | null): (s: string) => string | null {
  const seen = new Map<string, string | null>();
  return (s) => {
    if (s.length > MEMO_MAX_LENGTH) return fn(s);
    const hit = seen.get(s);
    if (hit !== undefined) return hit;
    const v = fn(s);
    if (seen.size >= MEMO_LIMIT) seen.clear();
    seen.set(s, v);
    return v;
  };
}

const imageRule = memo((src) => (src.length > MAX_DATA_IMAGE_CHARS && /^data:/i.test(src) ? null : safeImageSrc(src)));
const linkRule = memo((url) => safeExternalUrl(url));

// The source for an <img> of an address from a peer: what safeImageSrc admits (https:, or a
// data: PNG, JPEG, GIF or WebP), data: addresses only up to MAX_DATA_IMAGE_CHARS; else null.
export function safeInlineImageSrc(src: string | null | undefined): string | null {
  return typeof src === "string" ? imageRule(src) : null;
}

// The address a message link may point at: http: or https: only (never mailto:, tel:,
// javascript: or data:), normalised; null for anything else.
export function messageLinkHref(url: string): string | null {
  return linkRule(url);
}

// Opens a link of a message with the system's opener. The address is checked again here, at
// the moment of opening, whatever the caller already checked; when the opener fails, a new
// window without opener or referrer is the last resort.
export async function openExternal(url: string): Promise<void> {
  const safe = messageLinkHref(url);
  if (!safe) {
    console.warn("[links] refused to open a message link that is not http(s)");
    return;
  }
  if (await openThroughShell(safe)) return;
  try {
    window.open(safe, "_blank", "noopener,noreferrer");
  } catch {
    /* nothing else can open it */
  }
}
