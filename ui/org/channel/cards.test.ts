import { readReactions } from "../../common/conversation/reactions";
import { describe, expect, it } from "vitest";
import {
  parseAnnouncement, parseCard, parseKudos, parsePoll, pollText, tallyPoll, type Poll,
} from "./cards";

describe("announcement", () => {
  it.each([
    ["[announce:Релиз]\n\nВыходим в **пятницу**", { title: "Релиз", body: "Выходим в **пятницу**" }],
    ["[announce:]", { title: "", body: "" }],
    ["[announce:A]  \n x ] y", { title: "A", body: "x ] y" }],
    ["[announce:<b>Жирно</b>]<script>", { title: "<b>Жирно</b>", body: "<script>" }],
  ])("%j", (content, want) => {
    expect(parseAnnouncement(content)).toEqual({ kind: "announce", ...want });
  });

  it.each(["[announce:без скобки", " [announce:X]", "[Announce:X]", "announce:X]"])("%j is plain text", (content) => {
    expect(parseAnnouncement(content)).toBeNull();
    expect(parseCard(content)).toBeNull();
  });
});

describe("kudos", () => {
  it.each([
    ["[kudos]", "", ""],
    ["[kudos] @anna Отличная работа!  ", "@anna", "Отличная работа!"],
    ["[kudos]@anna", "@anna", ""],
    ["[kudos]   Ёжик\n\tза   релиз", "Ёжик", "за   релиз"],
  ])("%j", (content, recipient, note) => {
    expect(parseKudos(content)).toEqual({ kind: "kudos", recipient, note });
  });

  it("needs the marker at the very start", () => {
    expect(parseKudos(" [kudos] @a")).toBeNull();
    expect(parseKudos("[kudo] @a")).toBeNull();
  });
});

describe("poll", () => {
  it.each([
    ["[poll:Когда?|Пн|Вт]", { question: "Когда?", options: ["Пн", "Вт"] }],
    ["[poll: Когда? | Пн | Вт | Ср ]", { question: "Когда?", options: ["Пн", "Вт", "Ср"] }],
    // An option holding "|" is two options.
    ["[poll:Q|a|b|c]", { question: "Q", options: ["a", "b", "c"] }],
    // A "]" in the question ends the poll text there.
    ["[poll:Q|a|b] c|d]", { question: "Q", options: ["a", "b"] }],
    ["[poll:1|2|3|4|5|6|7|8|9]", { question: "1", options: ["2", "3", "4", "5", "6", "7", "8", "9"] }],
  ])("%j", (content, want) => {
    expect(parsePoll(content)).toEqual({ kind: "poll", ...want });
  });

  it.each(["[poll:Вопрос|один]", "[poll:Вопрос]", "[poll:Q|a|b", "[poll:a]b|c|d]", "poll:Q|a|b]"])("%j is plain text", (content) => {
    expect(parsePoll(content)).toBeNull();
    expect(parseCard(content)).toBeNull();
  });

  it("is written back the way it is read", () => {
    const text = pollText("Обед?", ["Пицца", "Суши"]);
    expect(text).toBe("[poll:Обед?|Пицца|Суши]");
    expect(parsePoll(text)).toEqual({ kind: "poll", question: "Обед?", options: ["Пицца", "Суши"] });
  });
});

describe("which card", () => {
  it("takes the forms in order: announcement, kudos, poll", () => {
    expect(parseCard("[announce:T] [kudos]")?.kind).toBe("announce");
    expect(parseCard("[kudos] [poll:a|b|c]")?.kind).toBe("kudos");
    expect(parseCard("[poll:a|b|c]")?.kind).toBe("poll");
    expect(parseCard("просто текст")).toBeNull();
  });
});

describe("poll tally", () => {
  const poll: Poll = { kind: "poll", question: "Q", options: ["a", "b", "c", "d", "e", "f", "g"] };

  it("counts the vote emoji, shares to the nearest percent (a half up) and marks own votes", () => {
    const t = tallyPoll(poll, readReactions([
      { emoji: "1️⃣", count: 1, mine: true },
      { emoji: "2️⃣", count: 1, mine: false },
      { emoji: "3️⃣", count: 6, mine: true },
      { emoji: "👍", count: 9, mine: true },
    ]));
    expect(t.total).toBe(8);
    // 12.5 → 13, 75 → 75
    expect(t.options.map((o) => o.percent)).toEqual([13, 13, 75, 0, 0, 0, 0]);
    expect(t.options.map((o) => o.mine)).toEqual([true, false, true, false, false, false, false]);
    // The seventh option has no vote emoji.
    expect(t.options.map((o) => o.emoji)).toEqual(["1️⃣", "2️⃣", "3️⃣", "4️⃣", "5️⃣", "6️⃣", null]);
  });

  it("gives every option 0 % without votes", () => {
    const t = tallyPoll(poll, []);
    expect(t.total).toBe(0);
    expect(t.options.every((o) => o.percent === 0 && o.votes === 0 && !o.mine)).toBe(true);
  });
});

