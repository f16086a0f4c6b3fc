import { describe, expect, it } from "vitest";
import { clampCentre } from "./position";

describe("clampCentre", () => {
  const view = { width: 1200, height: 800 };
  const room = { width: 1000, height: 600 };
  it.each([
    ["inside stays", { x: 600, y: 400 }, { x: 600, y: 400 }],
    ["past the right and bottom edges", { x: 5000, y: 5000 }, { x: 700, y: 500 }],
    ["past the left and top edges (the header would be out of reach)", { x: -300, y: -200 }, { x: 500, y: 300 }],
  ])("%s", (_n, pos, want) => {
    expect(clampCentre(pos, room, view)).toEqual(want);
  });

  it("a room larger than the window stands in its middle", () => {
    expect(clampCentre({ x: 0, y: 0 }, { width: 1300, height: 900 }, view)).toEqual({ x: 600, y: 400 });
  });
});
