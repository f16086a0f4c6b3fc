// The three structured message texts (announcement, kudos, poll) are ordinary texts on the
// wire; these readers decide whether a text is one of them and take it apart. They never
// throw: anything that does not fit is a plain message.
import type { ReactionCount } from "../../common/conversation/reactions";

// A poll option's vote is the reaction with the emoji of its position; only six exist.
export const VOTE_EMOJI = ["1️⃣", "2️⃣", "3️⃣", "4️⃣", "5️⃣", "6️⃣"] as const;

export interface Announcement {
  kind: "announce";
  title: string;
  body: string;
}

export interface Kudos {
  kind: "kudos";
  recipient: string;
  note: string;
}

export interface Poll {
  kind: "poll";
  question: string;
  options: string[];
}

export type Card = Announcement | Kudos | Poll;

const ANNOUNCE = "[announce:";
const KUDOS = "[kudos]";
const POLL = "[poll:";

export function parseAnnouncement(content: string): Announcement | null {
  if (!content.startsWith(ANNOUNCE)) return null;
  const end = content.indexOf("]");
  if (end < 0) return null;
  return { kind: "announce", title: content.slice(ANNOUNCE.length, end), body: content.slice(end + 1).trimStart() };
}

export function parseKudos(content: string): Kudos | null {
  if (!content.startsWith(KUDOS)) return null;
  const rest = content.slice(KUDOS.length).trim();
  const gap = rest.search(/\s/);
  if (gap < 0) return { kind: "kudos", recipient: rest, note: "" };
  return { kind: "kudos", recipient: rest.slice(0, gap), note: rest.slice(gap).trim() };
}

export function parsePoll(content: string): Poll | null {
  if (!content.startsWith(POLL)) return null;
  const end = content.indexOf("]");
  if (end < 0) return null;
  const parts = content.slice(POLL.length, end).split("|").map((p) => p.trim());
  if (parts.length < 3) return null;
  return { kind: "poll", question: parts[0], options: parts.slice(1) };
}

// The first form that fits decides; null is a plain message.
export function parseCard(content: string): Card | null {
  return parseAnnouncement(content) ?? parseKudos(content) ?? parsePoll(content);
}

// The text a poll is sent as.
export function pollText(question: string, options: readonly string[]): string {
  return `[poll:${question}|${options.join("|")}]`;
}

export interface PollOptionTally {
  text: string;
  // null past the sixth option: it has no vote emoji and cannot be voted for.
  emoji: string | null;
  votes: number;
  percent: number;
  mine: boolean;
}

export interface PollTally {
  options: PollOptionTally[];
  total: number;
}

export function tallyPoll(poll: Poll, reactions: readonly ReactionCount[]): PollTally {
  const counted = poll.options.map((text, i) => {
    const emoji = i < VOTE_EMOJI.length ? VOTE_EMOJI[i] : null;
    const r = emoji === null ? undefined : reactions.find((x) => x.emoji === emoji);
    return { text, emoji, votes: r?.count ?? 0, mine: r?.mine ?? false };
  });
  const total = counted.reduce((sum, o) => sum + o.votes, 0);
  // Math.round takes a half up for the positive shares a poll has.
  const options = counted.map((o) => ({ ...o, percent: total === 0 ? 0 : Math.round((o.votes / total) * 100) }));
  return { options, total };
}

