// The organisation column's memory of team channel lists. The store keeps no channel lists:
// the column asks for a team's channels when the team is first opened and remembers them
// (and the channels it creates) until it is closed.
import type { OrgChannel, ServerObject } from "../../store/records";

export type ChannelCache = ReadonlyMap<string, readonly OrgChannel[]>;

export const EMPTY_CACHE: ChannelCache = new Map();

// The channels a team record carries itself (the server may leave them out).
export function ownChannels(team: ServerObject): OrgChannel[] {
  const list = team.channels;
  return Array.isArray(list) ? (list.filter(isChannel) as OrgChannel[]) : [];
}

function isChannel(v: unknown): boolean {
  return typeof v === "object" && v !== null && typeof (v as { id?: unknown }).id === "string";
}

// What an opened team lists: the remembered list, else the record's own, else nothing.
export function shownChannels(team: ServerObject, cache: ChannelCache): readonly OrgChannel[] {
  return cache.get(team.id) ?? ownChannels(team);
}

export const needsLoad = (cache: ChannelCache, teamId: string): boolean => !cache.has(teamId);

export function withList(cache: ChannelCache, teamId: string, list: readonly OrgChannel[]): ChannelCache {
  const next = new Map(cache);
  next.set(teamId, list);
  return next;
}

// A team made in the dialog: its record's channels, then those the dialog created, in order.
export function withNewTeam(cache: ChannelCache, team: ServerObject, created: readonly OrgChannel[]): ChannelCache {
  return withList(cache, team.id, [...ownChannels(team), ...created]);
}

// A channel made for a team joins the end of that team's list (a list of its own when the
// team had none remembered).
export function withNewChannel(cache: ChannelCache, teamId: string, channel: OrgChannel): ChannelCache {
  return withList(cache, teamId, [...(cache.get(teamId) ?? []), channel]);
}

// The team a channel belongs to, or null when it is not among the teams shown.
export function teamOf(teams: readonly ServerObject[], channel: OrgChannel): ServerObject | null {
  return teams.find((t) => t.id === channel.team_id) ?? null;
}

export function channelIcon(channel: OrgChannel): string {
  if (channel.type === "announcements") return "📢";
  if (channel.is_private === true) return "🔒";
  return "#";
}



export function unreadActivity(activity: readonly ServerObject[]): number {
  return activity.filter((a) => a.is_read === false).length;
}
