// Reading organisation records: the server hands the page its objects untouched, so every
// field is checked for its type here before a view shows it.
import type { ServerObject } from "../../store/records";

export const ROLE_LABELS: Record<string, string> = {
  owner: "Владелец",
  admin: "Администратор",
  member: "Участник",
  guest: "Гость",
};

// The label of a role; a role this page does not know is shown as the server wrote it.
export function roleLabel(role: string): string {
  return Object.hasOwn(ROLE_LABELS, role) ? ROLE_LABELS[role] : role;
}

// The badge style of a role: the four known ones have their own, anything else looks like
// a plain member's.
export function roleTone(role: string): "owner" | "admin" | "guest" | "member" {
  return role === "owner" || role === "admin" || role === "guest" ? role : "member";
}

// A text field of a server object, or "" when it is missing or not a text.
export function textField(o: Record<string, unknown> | null | undefined, key: string): string {
  const v = o?.[key];
  return typeof v === "string" ? v : "";
}

// The first two characters of a name in upper case (a surrogate pair counts as one), "?"
// for a blank name.
export function initials(name: string): string {
  const two = Array.from(name.trim()).slice(0, 2).join("");
  return two ? two.toUpperCase() : "?";
}

export interface OrgMember {
  user_pk: string;
  nickname: string;
  role: string;
  avatar_url: string;
  joined_at: string;
}

// A member as the views show it; null for an entry without a key.
export function readMember(o: unknown): OrgMember | null {
  if (typeof o !== "object" || o === null) return null;
  const r = o as Record<string, unknown>;
  const user_pk = textField(r, "user_pk");
  if (!user_pk) return null;
  return {
    user_pk,
    nickname: textField(r, "nickname"),
    role: textField(r, "role") || "member",
    avatar_url: textField(r, "avatar_url"),
    joined_at: textField(r, "joined_at"),
  };
}

export function readMembers(list: readonly unknown[]): OrgMember[] {
  const out: OrgMember[] = [];
  for (const o of list) {
    const m = readMember(o);
    if (m) out.push(m);
  }
  return out;
}

// The organisation's owner is shown as the owner whatever role the member list gives.
export function shownRole(member: Pick<OrgMember, "user_pk" | "role">, org: ServerObject | null): string {
  const owner = textField(org, "owner_pk");
  return owner !== "" && member.user_pk === owner ? "owner" : member.role;
}

// The user's own role in an organisation as the server wrote it ("" when absent). Some
// servers call the field my_role.
function ownRole(org: ServerObject | null): string {
  return textField(org, "role") || textField(org, "my_role");
}

// The user's own role for the organisation's header: the raw text, "member" when absent.
export function myRole(org: ServerObject | null): string {
  return ownRole(org) || "member";
}

export const canInvite = (org: ServerObject | null): boolean => {
  const r = ownRole(org);
  return r === "owner" || r === "admin";
};

// The name on a member's card: the nickname, else the start of the sender's key.
export function cardName(member: OrgMember | null, senderPk: string): string {
  if (member && member.nickname) return member.nickname;
  return `${Array.from(senderPk).slice(0, 16).join("")}…`;
}
