import { describe, expect, it } from "vitest";
import { CHANNEL_REACTIONS, countReactions, QUICK_REACTIONS, reactedWith, readReactions } from "./reactions";

describe("reaction sets", () => {
  it("offers the quick six everywhere, and the channel's picker two more after them", () => {
    expect(QUICK_REACTIONS).toEqual(["👍", "❤️", "😂", "😮", "😢", "🔥"]);
    expect(CHANNEL_REACTIONS).toEqual(["👍", "❤️", "😂", "😮", "😢", "🔥", "👎", "🎉"]);
  });
});

describe("counting", () => {
  const r = (emoji: string, sender_key: string) => ({ emoji, sender_key });

  it.each([
    ["nothing", undefined, "ME", []],
    ["per emoji in order of first appearance", [r("🔥", "A"), r("👍", "B"), r("🔥", "C")], "ME",
      [{ emoji: "🔥", count: 2, mine: false }, { emoji: "👍", count: 1, mine: false }]],
    ["the own key marks its emoji", [r("👍", "A"), r("👍", "ME"), r("🔥", "B")], "ME",
      [{ emoji: "👍", count: 2, mine: true }, { emoji: "🔥", count: 1, mine: false }]],
    // Before the identity is known no record is the user's, not even one with an empty key.
    ["no own key, nothing is mine", [r("👍", "")], "", [{ emoji: "👍", count: 1, mine: false }]],
  ] as const)("%s", (_, list, me, want) => {
    expect(countReactions(list, me)).toEqual(want);
  });

  it("keeps only the server's reactions it can read", () => {
    expect(readReactions(null)).toEqual([]);
    expect(readReactions("👍")).toEqual([]);
    expect(readReactions([null, 5, { emoji: 7 }, { emoji: "" }, { emoji: "👍", count: "3", mine: "yes" }, { emoji: "🔥", count: -2, mine: true }]))
      .toEqual([{ emoji: "👍", count: 3, mine: false }, { emoji: "🔥", count: 0, mine: true }]);
  });

  it("takes back only an emoji the user reacted with", () => {
    const counts = readReactions([{ emoji: "👍", count: 2, mine: true }, { emoji: "🔥", count: 1, mine: false }]);
    expect([reactedWith(counts, "👍"), reactedWith(counts, "🔥"), reactedWith(counts, "😂")]).toEqual([true, false, false]);
  });
});
