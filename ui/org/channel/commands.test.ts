import { describe, expect, it } from "vitest";
import {
  applyCommand, commandRest, matchCommands, pollPrefill, quoteSelection,
  SLASH_COMMANDS, slashQuery, wrapSelection, type Edit, type SlashId,
} from "./commands";

const sel = (e: Edit) => e.text.slice(e.selStart, e.selEnd);

describe("slash query", () => {
  it.each([
    ["/", 1, ""],
    ["/an", 3, "an"],
    ["/an", 2, "an"],
    ["/жир", 4, "жир"],
    ["/ёлка", 5, "ёлка"],
    ["/Poll вопрос", 5, "Poll"],
    ["/poll вопрос", 6, null],
    ["/poll вопрос", 0, null],
    [" /poll", 6, null],
    ["текст /poll", 11, null],
    ["/poll2", 6, null],
  ] as const)("%j with the caret at %i", (text, caret, want) => {
    expect(slashQuery(text, caret)).toBe(want);
  });

  it.each([
    ["", SLASH_COMMANDS.map((c) => c.id)],
    ["an", ["announce"]],
    ["p", ["pre", "poll"]],
    ["КУР", ["italic"]],
    ["ж", ["bold"]],
    ["з", ["tasks"]],
    ["о", ["announce", "poll"]],
    ["x", []],
  ])("lists %j", (q, ids) => {
    expect(matchCommands(q).map((c) => c.id)).toEqual(ids);
  });

  it("lists all ten, in order, as the dropdown shows them", () => {
    expect(matchCommands("").map((c) => `/${c.id} — ${c.label}`)).toEqual([
      "/bold — Жирный", "/italic — Курсив", "/code — Код", "/pre — Блок кода", "/quote — Цитата",
      "/meet — Встреча", "/tasks — Задачи", "/kudos — Похвала", "/announce — Объявление", "/poll — Опрос",
    ]);
  });
});

describe("slash command rewriting", () => {
  it.each([
    ["bold", "/bold", "**жирный**", "жирный"],
    ["bold", "/bold  важно", "**важно**", "важно"],
    ["bold", "/жир важно", "**важно**", "важно"],
    ["italic", "/italic", "*курсив*", "курсив"],
    ["italic", "/italic слово", "*слово*", "слово"],
    ["code", "/code", "`код`", "код"],
    ["code", "/code x = 1", "`x = 1`", "x = 1"],
    ["pre", "/pre", "```\nкод\n```", "код"],
    ["pre", "/pre a\nb", "```\na\nb\n```", "a\nb"],
    ["quote", "/quote", "> текст", "текст"],
    ["quote", "/цитата мысль", "> мысль", "мысль"],
    ["kudos", "/kudos", "[kudos] @коллега", "@коллега"],
    ["kudos", "/kudos  @Ёжик молодец  ", "[kudos] @Ёжик молодец", "@Ёжик молодец"],
    ["kudos", "/ёж @a", "[kudos] @a", "@a"],
  ] as const)("%s: %j", (id, text, out, selected) => {
    const r = applyCommand(id as SlashId, text);
    expect(r.kind).toBe("edit");
    expect(r.edit.text).toBe(out);
    expect(sel(r.edit)).toBe(selected);
  });

  it.each([
    ["/announce", "[announce:Объявление]\n\n"],
    ["/announce  Релиз 2.0 ", "[announce:Релиз 2.0]\n\n"],
    ["/объявление Собрание", "[announce:Собрание]\n\n"],
  ])("announce: %j puts the caret right after the bracket", (text, out) => {
    const r = applyCommand("announce", text);
    expect(r.edit.text).toBe(out);
    expect(r.edit.selStart).toBe(out.indexOf("]") + 1);
    expect(r.edit.selEnd).toBe(r.edit.selStart);
  });

  it("meet and tasks leave the rest; poll empties the text and prefills the editor", () => {
    expect(applyCommand("meet", "/meet созвон")).toMatchObject({ kind: "meet", edit: { text: "созвон" } });
    expect(applyCommand("tasks", "/tasks")).toMatchObject({ kind: "tasks", edit: { text: "" } });
    expect(applyCommand("poll", "/poll Обед? | Пицца | Суши")).toEqual({
      kind: "poll", edit: { text: "", selStart: 0, selEnd: 0 }, draft: { question: "Обед?", options: ["Пицца", "Суши"] },
    });
  });

  it("takes off the command word with Latin or Cyrillic letters and the spaces after it", () => {
    expect(commandRest("/bold   x y")).toBe("x y");
    expect(commandRest("/ёЁжЖ x")).toBe("x");
    expect(commandRest("/ x")).toBe("x");
    expect(commandRest("/b1 x")).toBe("1 x");
  });
});

describe("poll prefill", () => {
  it.each([
    ["", { question: "", options: ["", ""] }],
    ["   ", { question: "", options: ["", ""] }],
    ["Вопрос?", { question: "Вопрос?", options: ["", ""] }],
    ["Вопрос? | Да", { question: "Вопрос?", options: ["Да", ""] }],
    ["Q|1|2|3|4|5|6|7", { question: "Q", options: ["1", "2", "3", "4", "5", "6", "7"] }],
  ])("%j", (rest, want) => {
    expect(pollPrefill(rest)).toEqual(want);
  });
});

describe("toolbar", () => {
  it("wraps the selection, or a placeholder, and selects what it wrapped", () => {
    const a = wrapSelection("abc def", 4, 7, "**", "**", "жирный");
    expect(a.text).toBe("abc **def**");
    expect(sel(a)).toBe("def");
    const b = wrapSelection("abc", 3, 3, "```\n", "\n```", "код");
    expect(b.text).toBe("abc```\nкод\n```");
    expect(sel(b)).toBe("код");
  });

  it("quotes every line of the selection", () => {
    const q = quoteSelection("x\na\nb", 2, 5);
    expect(q.text).toBe("x\n> a\n> b");
    expect(sel(q)).toBe("a\n> b");
    const e = quoteSelection("", 0, 0);
    expect(e.text).toBe("> текст");
    expect(sel(e)).toBe("текст");
  });
});
