// What the view reads of an organisation message, taken from the server's record without
// trusting its shape: a field of the wrong type is read as absent.
import type { OrgMessage } from "../../store/records";
import { readReactions, type ReactionCount } from "../../common/conversation/reactions";

export interface MessageView {
  id: string;
  senderPk: string;
  name: string;
  avatar: string | null;
  content: string;
  createdAt: string;
  edited: boolean;
  deleted: boolean;
  reactions: ReactionCount[];
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// The sender's nickname, else the start of the key.
export function shownName(nickname: unknown, senderPk: string): string {
  const nick = text(nickname);
  return nick !== "" ? nick : `${senderPk.slice(0, 10)}…`;
}

export function senderOf(m: OrgMessage): { nickname: string; avatar: string | null } {
  const s = m.sender;
  if (typeof s !== "object" || s === null) return { nickname: "", avatar: null };
  const r = s as Record<string, unknown>;
  return { nickname: text(r.nickname), avatar: typeof r.avatar_url === "string" ? r.avatar_url : null };
}

export function viewOf(m: OrgMessage): MessageView {
  const senderPk = text(m.sender_pk);
  const sender = senderOf(m);
  return {
    id: String(m.id),
    senderPk,
    name: shownName(sender.nickname, senderPk),
    avatar: sender.avatar,
    content: text(m.content),
    createdAt: text(m.created_at),
    edited: m.is_edited === true,
    deleted: m.is_deleted === true,
    reactions: readReactions(m.reactions),
  };
}

// Two characters of the shown name, upper-cased (a surrogate pair counts as one).
export function avatarInitials(name: string): string {
  return Array.from(name).slice(0, 2).join("").toUpperCase();
}

const FULL = new Intl.DateTimeFormat("ru-RU", {
  day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit",
});

export function fullDateTime(when: string): string {
  const d = new Date(when);
  return Number.isNaN(d.getTime()) ? "" : FULL.format(d);
}
