// Reading what a message carries: file payloads, polls, days. Pure functions; the
// peer controls every byte of their input, so each one checks shapes and never throws.
import { dayLabel } from "../../common/format";
import { MAX_DATA_IMAGE_CHARS, safeInlineImageSrc } from "../../common/markdown";
import type { DbMessage } from "../../store/records";

export { FILE_CONTENT_TYPES, displayFileName, stripBidi } from "../../store/messaging";

export interface FilePayload {
  fileName: string;
  mimeType: string;
  // Base64 of the bytes, "" when absent.
  data: string;
}

// The JSON text {file_name, mime_type, data} of a file, picture or voice message; null when
// the text is anything else (a plain text, the stored name of a received file, broken JSON).
export function parseFilePayload(text: string | null | undefined): FilePayload | null {
  if (typeof text !== "string" || !text.trimStart().startsWith("{")) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const str = (x: unknown) => (typeof x === "string" ? x : "");
  const p = { fileName: str(o.file_name), mimeType: str(o.mime_type), data: str(o.data) };
  return p.fileName === "" && p.mimeType === "" && p.data === "" ? null : p;
}

// A media type a media element may be given: "kind/subtype" and nothing else (no parameters
// or commas that would change the meaning of the data: address built from it).
const MEDIA_TYPE = /^[a-z]+\/[a-z0-9][a-z0-9.+-]*$/i;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function mediaDataUrl(kind: "audio" | "video", p: FilePayload): string | null {
  const type = p.mimeType.toLowerCase();
  if (!type.startsWith(`${kind}/`) || !MEDIA_TYPE.test(type) || p.data === "") return null;
  const url = `data:${type};base64,${p.data}`;
  return url.length <= MAX_DATA_IMAGE_CHARS && BASE64.test(p.data) ? url : null;
}

// The data: source of a voice message's player, or null.
export function audioSrc(p: FilePayload): string | null {
  return mediaDataUrl("audio", p);
}

export function videoSrc(p: FilePayload): string | null {
  return mediaDataUrl("video", p);
}

// The data: source of a picture: only PNG, JPEG, GIF or WebP (never SVG) within the size cap.
export function imageSrc(p: FilePayload): string | null {
  const type = p.mimeType.toLowerCase();
  if (!type.startsWith("image/") || p.data === "") return null;
  return safeInlineImageSrc(`data:${type};base64,${p.data}`);
}

// The bytes of a payload; null when the Base64 is broken.
export function payloadBytes(p: FilePayload): Uint8Array | null {
  try {
    const bin = atob(p.data.replace(/\s+/g, ""));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

// The size the Base64 stands for: "512 B", "1.5 KB", "2.0 MB".
export function formatFileSize(base64Length: number): string {
  const n = Math.floor((base64Length * 3) / 4);
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}

export interface PollOption {
  text: string;
  vote_count: number;
}

export interface Poll {
  id: string;
  question: string;
  options: PollOption[];
  my_votes: number[];
  total_votes: number;
  is_multiple: boolean;
  is_closed: boolean;
  is_anonymous: boolean;
}

function count(x: unknown): number {
  return typeof x === "number" && Number.isFinite(x) && x > 0 ? Math.floor(x) : 0;
}

// A poll from its JSON text or from the server's answer to a vote; null when it has no
// options list. Missing members take harmless values.
export function parsePoll(value: unknown): Poll | null {
  let v = value;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (!Array.isArray(o.options)) return null;
  const options = o.options.map((x) => {
    const opt = (x && typeof x === "object" ? x : {}) as Record<string, unknown>;
    return { text: typeof opt.text === "string" ? opt.text : String(opt.text ?? ""), vote_count: count(opt.vote_count) };
  });
  const myVotes = Array.isArray(o.my_votes)
    ? o.my_votes.filter((i): i is number => Number.isInteger(i) && (i as number) >= 0 && (i as number) < options.length)
    : [];
  return {
    id: typeof o.id === "string" || typeof o.id === "number" ? String(o.id) : "",
    question: typeof o.question === "string" ? o.question : "",
    options,
    my_votes: myVotes,
    total_votes: count(o.total_votes),
    is_multiple: o.is_multiple === true,
    is_closed: o.is_closed === true,
    is_anonymous: o.is_anonymous === true,
  };
}

export interface DayRun<M> {
  label: string;
  messages: M[];
}

// The messages under their day labels: a run for each label in order of first appearance.
export function groupByDay<M extends Pick<DbMessage, "timestamp">>(messages: readonly M[], nowMs: number = Date.now()): DayRun<M>[] {
  const runs = new Map<string, DayRun<M>>();
  for (const m of messages) {
    const label = dayLabel(m.timestamp * 1000, nowMs);
    let run = runs.get(label);
    if (!run) runs.set(label, (run = { label, messages: [] }));
    run.messages.push(m);
  }
  return [...runs.values()];
}
