// The own photo from a file the user picks: only a raster picture the page may show, and
// small enough to travel inside the settings record.

export const AVATAR_MAX_BYTES = 256 * 1024;
export const AVATAR_HINT = "PNG, JPEG, GIF или WebP, не больше 256 КБ";
export const AVATAR_WRONG_TYPE = "Это не картинка PNG, JPEG, GIF или WebP";
export const AVATAR_TOO_BIG = "Картинка больше 256 КБ";
export const AVATAR_UNREADABLE = "Не удалось прочитать файл";

// What the file chooser offers.
export const AVATAR_ACCEPT = "image/png,image/jpeg,image/gif,image/webp";

export type ImageType = "image/png" | "image/jpeg" | "image/gif" | "image/webp";

function startsWith(bytes: Uint8Array, sig: readonly number[], at = 0): boolean {
  if (bytes.length < at + sig.length) return false;
  return sig.every((b, i) => bytes[at + i] === b);
}

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

// The picture type the bytes themselves declare, whatever the file's name or reported
// type says; null for anything else (SVG, HTML, …).
export function sniffImageType(bytes: Uint8Array): ImageType | null {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image/png";
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return "image/jpeg";
  if (startsWith(bytes, ascii("GIF87a")) || startsWith(bytes, ascii("GIF89a"))) return "image/gif";
  if (startsWith(bytes, ascii("RIFF")) && startsWith(bytes, ascii("WEBP"), 8)) return "image/webp";
  return null;
}

function base64(bytes: Uint8Array): string {
  let bin = "";
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    bin += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(bin);
}

export type AvatarResult = { ok: true; dataUrl: string } | { ok: false; error: string };

// The data URL of a picked picture, typed by its content; or the reason it is refused.
export function avatarFromBytes(bytes: Uint8Array): AvatarResult {
  if (bytes.length > AVATAR_MAX_BYTES) return { ok: false, error: AVATAR_TOO_BIG };
  const type = sniffImageType(bytes);
  if (!type) return { ok: false, error: AVATAR_WRONG_TYPE };
  return { ok: true, dataUrl: `data:${type};base64,${base64(bytes)}` };
}

// Reads a picked file; the size is checked before anything is read.
export async function avatarFromFile(file: Blob): Promise<AvatarResult> {
  if (file.size > AVATAR_MAX_BYTES) return { ok: false, error: AVATAR_TOO_BIG };
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { ok: false, error: AVATAR_UNREADABLE };
  }
  return avatarFromBytes(bytes);
}
