// Reactions on a message, the same on every conversation surface: the emoji offered, and a
// message's reactions counted per emoji with whether the user is among those who reacted.
// The chat stores one record per sender; an organisation channel gets the counts from the
// server. Both end up as the same counts, which the views draw and toggle.

export interface ReactionCount {
  emoji: string;
  count: number;
  // The user is among those who reacted.
  mine: boolean;
}

// Offered first everywhere: the chat's menu and picker.
export const QUICK_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🔥"] as const;
// An organisation channel's picker adds two (its poll cards vote with other emoji).
export const CHANNEL_REACTIONS = [...QUICK_REACTIONS, "👎", "🎉"] as const;

// Per-sender records, counted per emoji in order of first appearance.
export function countReactions(
  reactions: readonly { emoji: string; sender_key: string }[] | undefined, myKey: string,
): ReactionCount[] {
  const out = new Map<string, ReactionCount>();
  for (const r of reactions ?? []) {
    const g = out.get(r.emoji) ?? { emoji: r.emoji, count: 0, mine: false };
    g.count++;
    if (myKey !== "" && r.sender_key === myKey) g.mine = true;
    out.set(r.emoji, g);
  }
  return [...out.values()];
}

// Counts as the server sent them; anything that is not a reaction is left out.
export function readReactions(v: unknown): ReactionCount[] {
  if (!Array.isArray(v)) return [];
  const out: ReactionCount[] = [];
  for (const r of v) {
    if (typeof r !== "object" || r === null) continue;
    const { emoji, count, mine } = r as Record<string, unknown>;
    if (typeof emoji !== "string" || emoji === "") continue;
    const n = Number(count);
    out.push({ emoji, count: Number.isFinite(n) && n > 0 ? Math.floor(n) : 0, mine: mine === true });
  }
  return out;
}

// A choice of an emoji the user already reacted with takes the reaction back.
export function reactedWith(counts: readonly ReactionCount[], emoji: string): boolean {
  return counts.some((r) => r.emoji === emoji && r.mine);
}
