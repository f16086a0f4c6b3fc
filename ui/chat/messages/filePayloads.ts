// The payloads of file, picture and voice messages: opened from their envelopes only when a
// bubble (or the gallery, or a forward) asks for one, a few at a time, and kept while they fit
// a fixed budget. A page of history may hold fifty files of ten megabytes each; opening them
// all at once for a reload would hold a gigabyte of text for rows nobody looks at.
import { call } from "../../api/commands";
import type { DbMessage } from "../../store/records";
import { FILE_CONTENT_TYPES, parseFilePayload, type FilePayload } from "./payload";

// Envelopes being opened at one time.
export const MAX_OPENING = 2;
// Characters of payload text kept for messages no longer on screen (about 64 MB as UTF-16).
export const MAX_KEPT_CHARS = 32 * 1024 * 1024;

interface Kept {
  payload: FilePayload | null;
  chars: number;
}

// Least recently used first (a Map keeps insertion order; a hit is moved to the end).
const kept = new Map<number, Kept>();
let keptChars = 0;
const opening = new Map<number, Promise<FilePayload | null>>();
const waiting: (() => void)[] = [];
let running = 0;

function keep(id: number, payload: FilePayload | null, chars: number): void {
  if (chars > MAX_KEPT_CHARS) return;
  const old = kept.get(id);
  if (old) {
    kept.delete(id);
    keptChars -= old.chars;
  }
  kept.set(id, { payload, chars });
  keptChars += chars;
  for (const [k, v] of kept) {
    if (keptChars <= MAX_KEPT_CHARS) break;
    kept.delete(k);
    keptChars -= v.chars;
  }
}

async function slot<T>(work: () => Promise<T>): Promise<T> {
  if (running >= MAX_OPENING) await new Promise<void>((r) => waiting.push(r));
  running++;
  try {
    return await work();
  } finally {
    running--;
    waiting.shift()?.();
  }
}

// Whether a row carries a payload that can be asked for.
export function hasFilePayload(m: DbMessage): boolean {
  return !m.is_deleted && FILE_CONTENT_TYPES.has(m.content_type) && !!m.content;
}

// The payload when it is at hand: undefined when it was never opened (or was let go), null
// when it cannot be opened (an own file is sealed to its recipient).
export function keptFilePayload(id: number): FilePayload | null | undefined {
  const hit = kept.get(id);
  if (!hit) return undefined;
  kept.delete(id);
  kept.set(id, hit);
  return hit.payload;
}

// The message's payload, opened once however many ask at the same time; null when the row
// has none or it cannot be opened.
export function loadFilePayload(m: DbMessage): Promise<FilePayload | null> {
  if (!hasFilePayload(m)) return Promise.resolve(null);
  const hit = keptFilePayload(m.id);
  if (hit !== undefined) return Promise.resolve(hit);
  const pending = opening.get(m.id);
  if (pending) return pending;
  const envelope = m.content!;
  const p = slot(async () => {
    let payload: FilePayload | null = null;
    let chars = 64;
    try {
      const text = await call("decrypt_message_text", { encryptedJson: envelope });
      payload = parseFilePayload(text);
      chars = text.length;
    } catch {
      // Sealed to someone else, or broken: the row keeps showing its name.
    }
    keep(m.id, payload, chars);
    return payload;
  }).finally(() => opening.delete(m.id));
  opening.set(m.id, p);
  return p;
}

// For tests: forget everything kept.
export function forgetFilePayloads(): void {
  kept.clear();
  keptChars = 0;
}
