// Addresses found in peer text: which may become a link or a picture, and how a link opens.
import { openExternal as openThroughShell, safeExternalUrl, safeImageSrc } from "../safety";

// The longest data: picture drawn inline, in characters of the address: 10 MiB of text
// (about 7.5 MB of picture). A longer one is not decoded by the page at all, so a peer cannot
// stall the chat with one giant message; a file of that size still arrives as a download.
export const MAX_DATA_IMAGE_CHARS = 10 * 1024 * 1024;

// The source for an <img> of an address from a peer: what safeImageSrc admits (https:, or a
// data: PNG, JPEG, GIF or WebP), data: addresses only up to MAX_DATA_IMAGE_CHARS; else null.
export function safeInlineImageSrc(src: string | null | undefined): string | null {
  if (typeof src !== "string") return null;
  if (src.length > MAX_DATA_IMAGE_CHARS && /^data:/i.test(src)) return null;
  return safeImageSrc(src);
}

// The address a message link may point at: http: or https: only (never mailto:, tel:,
// javascript: or data:), normalised; null for anything else.
export function messageLinkHref(url: string): string | null {
  return safeExternalUrl(url);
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
