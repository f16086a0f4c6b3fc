import { describe, expect, it } from "vitest";
import { votesLabel } from "./polls";

describe("votesLabel", () => {
  it.each([
    [0, "0 голоса"], [1, "1 голос"], [2, "2 голоса"], [4, "4 голоса"], [5, "5 голосов"], [11, "11 голосов"],
    [21, "21 голосов"],
  ])("%i votes read %s", (n, text) => {
    expect(votesLabel(n)).toBe(text);
  });
});
