import { describe, expect, it } from "vitest";
import { countBadge } from "./badge";

describe("countBadge", () => {
  it("shows nothing at 0 or for junk, the number up to 99, 99+ above", () => {
    expect([0, -3, NaN, Infinity, "5", null, 1, 99, 100, 120, 150].map(countBadge))
      .toEqual(["", "", "", "", "", "", "1", "99", "99+", "99+", "99+"]);
  });
});
