// The page's gatekeepers for text that becomes an address: picture sources and links that
// come from peers or the server, files handed to the user, and the webview's own dialogs.
import { errorText, shellOpen } from "../api/core";

// White space and control characters anywhere in an address are refused rather than
// trimmed: the URL parser would drop or skip them, so " javascript:…" or "java\tscript:"
// could pass a prefix check and still run as something else.
// eslint-disable-next-line no-control-regex
const SPACE_OR_CONTROL = /[\u0000-\u0020\u007f-\u009f\u00a0\u1680\u2000-\u200f\u2028-\u202f\u205f\u2060\u3000\ufeff]/;

// Pictures inlined as data: only these raster types; never SVG (it can carry script) or
// anything a browser would render as a document.
const DATA_IMAGE = /^data:image\/(?:png|jpeg|gif|webp)(?:;base64)?,[A-Za-z0-9+/=%._~-]*$/i;

function parse(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// The source itself when it is safe to put in an <img src>: an `https:` address, or a
// data: URL of a PNG, JPEG, GIF or WebP picture. Anything else gives null.
export function safeImageSrc(src: string | null | undefined): string | null {
  if (typeof src !== "string" || src === "" || SPACE_OR_CONTROL.test(src)) return null;
  if (/^data:/i.test(src)) return DATA_IMAGE.test(src) ? src : null;
  const url = parse(src);
  if (!url || url.protocol !== "https:" || url.hostname === "") return null;
  return src;
}

export interface ExternalUrlOptions {
  // mailto: and tel: links as well (the system's opener handles them)
  allowMailTel?: boolean;
}

// The normalised address when a link may leave the page: `http:` or `https:` with a host
// and without credentials in front of it ("https://bank@evil.example" reads like the bank
// but goes elsewhere); with `allowMailTel` also `mailto:` and `tel:`. Anything else: null.
export function safeExternalUrl(url: string | null | undefined, opts: ExternalUrlOptions = {}): string | null {
  if (typeof url !== "string" || url === "" || SPACE_OR_CONTROL.test(url)) return null;
  const u = parse(url);
  if (!u) return null;
  switch (u.protocol) {
    case "http:":
    case "https:":
      if (u.hostname === "" || u.username !== "" || u.password !== "") return null;
      return u.href;
    case "mailto:":
      if (!opts.allowMailTel || !/^[^@/?#]+@[^@/?#]+$/.test(decodeSafe(u.pathname))) return null;
      return u.href;
    case "tel:":
      if (!opts.allowMailTel || !/^\+?[0-9()./-]{3,32}$/.test(u.pathname)) return null;
      return u.href;
    default:
      return null;
  }
}

function decodeSafe(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return "";
  }
}

// Hands a link to the system's opener, only when the link rule admits it. True when it
// was handed over; a refused link or a failed opener is logged and gives false.
export async function openExternal(url: string): Promise<boolean> {
  const safe = safeExternalUrl(url, { allowMailTel: true });
  if (!safe) {
    console.warn("[links] refused to open a link that is not http(s), mailto or tel");
    return false;
  }
  try {
    await shellOpen.open(safe);
    return true;
  } catch (e) {
    console.warn("[links] the system could not open the link:", errorText(e));
    return false;
  }
}

// How long the blob: address of a download stays valid: the webview starts the download
// after the click returns, so it is revoked only once that surely has begun.
export const DOWNLOAD_URL_LIFETIME_MS = 40_000;

// A file name without folders, control characters or text-direction marks, so the save goes
// where the user's downloads go and nowhere else, and "photo\u202Egpj.exe" cannot pass for a
// picture.
export function safeFileName(name: string): string {
  const last = name.split(/[/\\]/).filter((p) => p !== "").pop() ?? "";
  const base = last
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f:*?"<>|\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]+/g, "_")
    .replace(/^[.\s]+|[.\s]+$/g, "");
  return base.slice(0, 200) || "download";
}

// Offers bytes to the user as a file. The type is always application/octet-stream, so
// the webview never renders them (a peer's "picture.html" stays a file).
export function downloadBytes(name: string, bytes: Uint8Array | ArrayBuffer): void {
  const blob = new Blob([bytes as BlobPart], { type: "application/octet-stream" });
  const href = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = href;
  a.download = safeFileName(name);
  a.rel = "noopener";
  document.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
    setTimeout(() => URL.revokeObjectURL(href), DOWNLOAD_URL_LIFETIME_MS);
  }
}

// The webview's own message and question boxes. They look up window.alert/confirm on
// every call, so a test answers them by replacing those two functions (Playwright:
// page.on("dialog") or an init script; Vitest: vi.spyOn(window, "confirm")). A webview
// without the boxes counts as "no" for a question.
export function alertText(text: string): void {
  try {
    window.alert(text);
  } catch (e) {
    console.warn("[dialog] alert unavailable:", errorText(e));
  }
}

export function confirmText(text: string): boolean {
  try {
    return window.confirm(text) === true;
  } catch (e) {
    console.warn("[dialog] confirm unavailable:", errorText(e));
    return false;
  }
}

// The attributes of every field that takes a secret (a private key, a password, a one-time
// code): the webview keeps no passwords of its own and such fields sit in no <form>, so
// nothing offers to remember them; no spell checking, no autocorrection either.
export const SECRET_FIELD = {
  autoComplete: "off",
  spellCheck: false,
  autoCorrect: "off",
  autoCapitalize: "off",
} as const;
