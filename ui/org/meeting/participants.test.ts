import { describe, expect, it } from "vitest";
import {
  clampReaction, clampText, gridColumns, initialOf, isOtherParticipant, participantLabel, readParticipants,
} from "./participants";

describe("meeting participants", () => {
  it("reads the list, dropping malformed and repeated entries", () => {
    const m = {
      id: "m",
      participants: [
        { user_pk: "AAA", nickname: "Анна" }, { user_pk: "AAA", nickname: "снова" }, { user_pk: "", nickname: "x" },
        { user_pk: 5 }, null, "BBB", { user_pk: "CCCCCCCCCC" },
      ],
    };
    expect(readParticipants(m)).toEqual([{ user_pk: "AAA", nickname: "Анна" }, { user_pk: "CCCCCCCCCC", nickname: "" }]);
    expect(readParticipants({ id: "m", participants: "AAA" })).toEqual([]);
    const list = readParticipants(m);
    expect([isOtherParticipant(list, "CCCCCCCCCC", "AAA"), isOtherParticipant(list, "AAA", "AAA"),
      isOtherParticipant(list, "ZZZ", "AAA"), isOtherParticipant(list, undefined, "AAA")]).toEqual([true, false, false, false]);
    expect(participantLabel(list, "CCCCCCCCCC")).toBe("CCCCCCCC");
    expect(participantLabel(list, "CCCCCCCCCC", 6)).toBe("CCCCCC");
    expect(participantLabel(list, "AAA")).toBe("Анна");
  });

  it.each([
    ["👍", "👍"],
    ["❤️", "❤️"],
    ["🇷🇺🇷🇺", "🇷🇺"],
    ["👨‍👩‍👧‍👦", "👨‍👩‍👧‍👦"],
    ["\u202E🔥", "🔥"],
    ["<script>", "<"],
    ["а".repeat(1000), "а"],
    ["", ""],
    [42, ""],
  ])("a reaction %j is drawn as %j", (input, want) => {
    expect(clampReaction(input)).toBe(want);
  });

  it("initials, text limits and columns", () => {
    expect([initialOf("борис"), initialOf(""), initialOf("  "), initialOf("🐻 Миша")]).toEqual(["Б", "?", "?", "🐻"]);
    expect(clampText("abcdef", 3)).toBe("abc");
    expect(clampText({}, 3)).toBe("");
    expect([0, 1, 2, 3, 7].map(gridColumns)).toEqual([1, 2, 2, 3, 3]);
  });
});
