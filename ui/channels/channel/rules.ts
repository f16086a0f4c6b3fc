// What the channel views work out from the store's records. Channel and post records come
// from the server as they are: every field is read defensively, so a record of the wrong
// shape draws as an empty name or a zero count instead of breaking the list.
import type { Channel, ChannelPost } from "../../store/records";

export const POST_MAX_CHARS = 4096;
// The composer's counter appears only past this length.
export const POST_COUNTER_FROM = 3800;
export const CHANNEL_NAME_MAX = 100;
export const CHANNEL_DESCRIPTION_MAX = 500;
// Said when the server answers with something other than the record asked for.
export const UNEXPECTED_ANSWER = "Сервер вернул неожиданный ответ";

const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

export function channelName(c: Channel): string {
  return text(c.name);
}

export function channelDescription(c: Channel): string {
  return text(c.description);
}

export function subscriberCount(c: Channel): number {
  const n = Number(c.subscriber_count);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

export function postContent(p: ChannelPost): string {
  return text(p.content);
}

// Channels whose name holds the search text, in any letter case; all of them for no text.
export function filterChannels(channels: Channel[], search: string): Channel[] {
  const q = search.toLowerCase();
  if (q === "") return channels;
  return channels.filter((c) => channelName(c).toLowerCase().includes(q));
}

// The channels of the "Мои" tab: those the user reads or runs.
export function myChannels(channels: Channel[]): Channel[] {
  return channels.filter((c) => c.is_subscribed === true || c.is_owner === true);
}

// The composer's next text: a change past the post limit is refused and the text stays.
export function acceptDraft(current: string, next: string): string {
  return next.length > POST_MAX_CHARS ? current : next;
}

// The counter under the composer, or null while the text is short enough not to need one.
export function draftCounter(length: number): { label: string; full: boolean } | null {
  if (length <= POST_COUNTER_FROM) return null;
  return { label: `${length} / ${POST_MAX_CHARS}`, full: length >= POST_MAX_CHARS };
}

const POST_DATE = new Intl.DateTimeFormat("ru-RU", {
  day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit",
});

// "05.03, 14:07": a post's time as day, month, hours and minutes; empty for a date text the
// page cannot read.
export function formatPostDate(createdAt: unknown): string {
  if (typeof createdAt !== "string" && typeof createdAt !== "number") return "";
  const d = new Date(createdAt);
  return Number.isNaN(d.getTime()) ? "" : POST_DATE.format(d);
}
