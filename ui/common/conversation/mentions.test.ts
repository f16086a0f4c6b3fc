import { describe, expect, it } from "vitest";
import { applyMention, matchMentions, mentionQuery, type MentionRule } from "./mentions";

describe("mention query", () => {
  it.each([
    ["@", 1, { query: "", start: 0 }],
    ["привет @ан", 10, { query: "ан", start: 7 }],
    ["привет @ан", 9, { query: "а", start: 7 }],
    ["a@b@c", 5, { query: "c", start: 3 }],
    ["@anna ", 6, null],
    ["нет", 3, null],
    ["@ёж", 3, { query: "ёж", start: 0 }],
  ] as const)("%j at %i", (text, caret, want) => {
    expect(mentionQuery(text, caret)).toEqual(want);
  });

  // Without a caret: the text after the last "@", unless it holds a blank.
  it.each([
    ["hello", null],
    ["hi @", ""],
    ["hi @ma", "ma"],
    ["a@b @Ma", "Ma"],
    ["hi @ma ", null],
    ["hi @ma x", null],
  ])("of the whole %j is %j", (text, q) => {
    expect(mentionQuery(text)?.query ?? null).toBe(q);
  });
});

describe("matching members", () => {
  interface M { key: string; nickname: string }
  const list = (...nicks: string[]): M[] => nicks.map((nickname, i) => ({ key: `k${i}`, nickname }));
  const nick = (m: M) => m.nickname;

  // A group chat: the nickname contains the query, the own entry is never offered, no limit.
  const group: MentionRule<M> = { nicknameOf: nick, match: "contains", skip: (m) => m.key === "k0" };
  // An organisation channel: the nickname begins with the query, the first six.
  const channel: MentionRule<M> = { nicknameOf: nick, match: "prefix", limit: 6 };

  it.each([
    ["group, anywhere in the name, any case", group, list("Mira", "Marina", "boris", "Tamara"), "MAR", ["Marina", "Tamara"]],
    ["group, a bare @ lists all but the own entry", group, list("Mira", "Marina", "boris", "Tamara"), "", ["Marina", "boris", "Tamara"]],
    ["group, no match", group, list("Mira", "Marina"), "mi", []],
    ["channel, a bare @ lists the first six", channel,
      list("Анна", "анатолий", "Boris", "alice", "Alex", "ANDREW", "amy", "ann"), "",
      ["Анна", "анатолий", "Boris", "alice", "Alex", "ANDREW"]],
    ["channel, only at the start, any case", channel, list("Анна", "анатолий", "Boris", "Тамара"), "АН", ["Анна", "анатолий"]],
    ["channel, the limit counts matches only", channel,
      list("Boris", "alice", "Alex", "ANDREW", "amy", "ann", "Аня", "adam", "abe"), "a",
      ["alice", "Alex", "ANDREW", "amy", "ann", "adam"]],
    ["channel, ё is a letter of its own", channel, list("Ежик", "Ёжик"), "ёж", ["Ёжик"]],
  ] as const)("%s", (_, rule, members, query, want) => {
    expect(matchMentions(members, query, rule as MentionRule<M>).map(nick)).toEqual(want);
  });
});

describe("choosing a member", () => {
  it("puts the handle in place of the typed mention and keeps the text behind the caret", () => {
    const text = "привет @ан как дела";
    expect(applyMention(text, mentionQuery(text, 10)!, 10, "Анна")).toEqual({
      text: "привет @Анна  как дела", selStart: 13, selEnd: 13,
    });
  });

  it("at the end, replaces everything from the last @ (an address before it stays)", () => {
    const text = "mail a@b then @ma";
    expect(applyMention(text, mentionQuery(text)!, text.length, "Marina").text).toBe("mail a@b then @Marina ");
  });
});
