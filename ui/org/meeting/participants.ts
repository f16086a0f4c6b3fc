// Who is in a meeting and how the room names them. The participant list of the meeting
// record is the only source of who may talk to the room: signals and broadcasts from any
// other key are dropped, so a key that merely knows the meeting's id gets neither an answer
// (and with it the user's camera and microphone) nor a line in the chat.
import type { ServerObject } from "../../store/records";

export interface Participant {
  user_pk: string;
  nickname: string;
}

export const REACTIONS = ["👍", "❤️", "😂", "🎉", "👏", "🔥"] as const;

export function readParticipants(meeting: ServerObject | null | undefined): Participant[] {
  const list = meeting?.participants;
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: Participant[] = [];
  for (const p of list) {
    if (typeof p !== "object" || p === null) continue;
    const { user_pk, nickname } = p as Record<string, unknown>;
    if (typeof user_pk !== "string" || user_pk === "" || seen.has(user_pk)) continue;
    seen.add(user_pk);
    out.push({ user_pk, nickname: typeof nickname === "string" ? nickname : "" });
  }
  return out;
}

// True when `pk` is someone else in the meeting: the room's gate for every incoming signal
// and broadcast.
export function isOtherParticipant(participants: readonly Participant[], pk: unknown, ownPk: string): pk is string {
  return typeof pk === "string" && pk !== "" && pk !== ownPk && participants.some((p) => p.user_pk === pk);
}

export function nicknameOf(participants: readonly Participant[], pk: string): string {
  return participants.find((p) => p.user_pk === pk)?.nickname ?? "";
}

// The nickname, else the start of the key.
export function participantLabel(participants: readonly Participant[], pk: string, keyChars = 8): string {
  return nicknameOf(participants, pk) || pk.slice(0, keyChars);
}

const segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl
  ? new Intl.Segmenter("ru", { granularity: "grapheme" })
  : null;

function firstGraphemes(text: string, n: number): string {
  if (!segmenter) return Array.from(text).slice(0, n).join("");
  let out = "";
  let i = 0;
  for (const { segment } of segmenter.segment(text)) {
    if (i++ >= n) break;
    out += segment;
  }
  return out;
}

// The first letter of the nickname in upper case, whole even when it is an emoji.
export function initialOf(nickname: string): string {
  const first = firstGraphemes(nickname.trim(), 1);
  return first ? first.toUpperCase() : "?";
}

// A reaction from another participant is drawn as one short piece of text: its first
// character (a flag or a family counts as one) and never more than a few code points, with
// control and layout characters removed.
export function clampReaction(emoji: unknown): string {
  if (typeof emoji !== "string") return "";
  const clean = emoji.replace(/[\p{Cc}\u200B\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu, "").trim();
  return Array.from(firstGraphemes(clean, 1)).slice(0, 8).join("");
}

// Chat lines and names from other participants are text; a line stays readable and a name
// fits its label.
export const MAX_CHAT_TEXT = 4000;
export const MAX_CHAT_NAME = 64;

export function clampText(text: unknown, max: number): string {
  if (typeof text !== "string") return "";
  return Array.from(text).slice(0, max).join("");
}

// One column alone, two for one or two remote streams, three beyond.
export function gridColumns(remoteStreams: number): number {
  if (remoteStreams === 0) return 1;
  return remoteStreams <= 2 ? 2 : 3;
}
