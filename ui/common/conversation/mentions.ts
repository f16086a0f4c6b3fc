// "@" mentions in a composer: which member list the typed "@…" opens, and the text once a
// member is chosen. The chat's groups and the organisation channels differ in how members
// match the query (a nickname that contains it, or one that begins with it) and in how many
// are listed; each surface hands its own rule in.

export interface MentionQuery {
  // What follows the "@", up to the caret.
  query: string;
  // Where the "@" stands.
  start: number;
}

// "@" and what follows it up to the caret, when that holds neither blanks nor another "@";
// null otherwise. Without a caret the whole text counts (the "@" is then the last one).
export function mentionQuery(text: string, caret: number = text.length): MentionQuery | null {
  const m = /@([^\s@]*)$/.exec(text.slice(0, caret));
  return m ? { query: m[1], start: m.index } : null;
}

export interface MentionRule<M> {
  nicknameOf(member: M): string;
  // "contains": anywhere in the nickname; "prefix": at its start. Both ignore case.
  match: "contains" | "prefix";
  // At most this many are listed.
  limit?: number;
  // Members never offered (the user's own entry).
  skip?(member: M): boolean;
}

export function matchMentions<M>(members: readonly M[], query: string, rule: MentionRule<M>): M[] {
  const q = query.toLowerCase();
  const limit = rule.limit ?? Infinity;
  const out: M[] = [];
  for (const m of members) {
    if (out.length >= limit) break;
    if (rule.skip?.(m)) continue;
    const nick = rule.nicknameOf(m).toLowerCase();
    if (rule.match === "prefix" ? nick.startsWith(q) : nick.includes(q)) out.push(m);
  }
  return out;
}

export interface Edit {
  text: string;
  selStart: number;
  selEnd: number;
}

// Puts "@nickname " in place of the typed mention (from its "@" to the caret); the caret goes
// after it and the text behind the caret stays.
export function applyMention(text: string, mention: MentionQuery, caret: number, nickname: string): Edit {
  const insert = `@${nickname} `;
  const at = mention.start + insert.length;
  const end = Math.max(caret, mention.start);
  return { text: text.slice(0, mention.start) + insert + text.slice(end), selStart: at, selEnd: at };
}
