import { describe, expect, it } from "vitest";
import { isSearchable } from "./searchQuery";

// Every place that decides whether a query is long enough follows the one rule: characters,
// not UTF-16 units, of the query without its surrounding blanks.
describe("the minimum search length", () => {
  it.each([
    ["", false],
    ["a", false],
    ["  a  ", false],
    ["🐻", false], // one character in two UTF-16 units
    ["𝔸", false],
    ["ab", true],
    ["🐻🐻", true],
    [" аб ", true],
  ])("%j searchable: %s", (q, ok) => {
    expect(isSearchable(q)).toBe(ok);
  });
});
