import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { containsQuery, findMatches, highlightMatches } from "./highlight";

afterEach(cleanup);

// What a rendered line holds: its text pieces, with the marked ones in brackets.
function rendered(text: string, query: string): { shown: string; elements: string[] } {
  const { container } = render(<p>{highlightMatches(text, query)}</p>);
  const p = container.querySelector("p")!;
  const shown = Array.from(p.childNodes)
    .map((n) => (n.nodeName === "MARK" ? `[${n.textContent}]` : n.textContent))
    .join("");
  for (const n of Array.from(p.childNodes)) {
    // only text nodes and <mark> elements holding one text node
    expect(n.nodeType === Node.TEXT_NODE || (n.nodeName === "MARK" && n.childNodes.length === 1 && n.firstChild!.nodeType === Node.TEXT_NODE)).toBe(true);
  }
  return { shown, elements: Array.from(p.querySelectorAll("*")).map((e) => e.nodeName) };
}

describe("highlightMatches", () => {
  it.each([
    // [text, query, expected with marks in brackets]
    ["Привет, мир", "мир", "Привет, [мир]"],
    ["Привет, МИР и мир", "Мир", "Привет, [МИР] и [мир]"],
    ["Hello World", "o", "Hell[o] W[o]rld"],
    ["a.b axb", "a.b", "[a.b] axb"],
    ["цена (руб.)* и $5^2", "(руб.)*", "цена [(руб.)*] и $5^2"],
    ["x $5^2 y", "$5^2", "x [$5^2] y"],
    ["path\\to\\file [1]", "\\to\\", "path[\\to\\]file [1]"],
    ["a|b c", "|", "a[|]b c"],
    ["[a-z]+ abc", "[a-z]+", "[[a-z]+] abc"],
    ["aaaa", "aa", "[aa][aa]"],
    ["ничего", "xyz", "ничего"],
    ["текст", "", "текст"],
    ["", "abc", ""],
    ["İstanbul is big", "stan", "İ[stan]bul is big"],
    ["ÄÖ äö", "Ä", "[Ä]Ö [ä]ö"],
    ["ΟΔΟΣ и οδος", "οδος", "[ΟΔΟΣ] и [οδος]"],
    ["😀 smile 😀", "smile", "😀 [smile] 😀"],
  ])("%j with %j gives %j", (text, query, expected) => {
    expect(rendered(text, query).shown).toBe(expected);
  });

  it("keeps markup in the text as text", () => {
    const { shown, elements } = rendered("<img src=x onerror=alert(1)> <b>жирный</b>", "<b>");
    expect(shown).toBe("<img src=x onerror=alert(1)> [<b>]жирный</b>");
    expect(elements).toEqual(["MARK"]);
  });

  it("gives no nodes for an empty text and the text alone without a match", () => {
    expect(highlightMatches("", "")).toEqual([]);
    expect(highlightMatches("abc", "z")).toEqual(["abc"]);
  });
});

describe("findMatches and containsQuery", () => {
  it("give offsets into the original text, also after characters that grow when lower-cased", () => {
    expect(findMatches("İİ ab", "ab")).toEqual([{ start: 3, end: 5 }]);
    expect(findMatches("ABC abc", "bc")).toEqual([{ start: 1, end: 3 }, { start: 5, end: 7 }]);
    expect(findMatches("abc", "")).toEqual([]);
  });

  it.each([
    ["Встреча в 10:00", "встреча", true],
    ["a+b", "a+b", true],
    ["aab", "a+b", false],
    ["anything", "", true],
    ["abc", ".*", false],
    ["ΟΔΟΣ", "οδος", true],
  ])("%j contains %j: %s", (text, query, expected) => {
    expect(containsQuery(text, query)).toBe(expected);
  });
});
