import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { avatarColor, avatarLetter, GROUP_COLOR } from "./avatar";
import { LetterAvatar } from "./LetterAvatar";
import { clampMenu } from "./PopupMenu";

describe("avatarColor", () => {
  // Worked out by hand from the hash's definition; the last two leave the 32-bit range, so a
  // hash kept in an Int32 (or in exact integers throughout) would pick another colour.
  it.each([
    ["", "#FF6B6B"],
    ["a", "#FF8E53"],
    ["ab", "#C34B4B"],
    ["5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dvZ1kqQ5NZ", "#FF8E53"],
    ["Тарник😀", "#2AABEE"],
  ])("%j → %s", (key, colour) => {
    expect(avatarColor(key)).toBe(colour);
  });
});

describe("the group colour", () => {
  // Colours come from the themes: the group colour is a custom property that the themes'
  // common block defines, so every theme and skin has it.
  it("names a property every theme defines", () => {
    const name = /^var\((--[a-z-]+)\)$/.exec(GROUP_COLOR)?.[1];
    expect(name).toBeDefined();
    const css = readFileSync(join(__dirname, "../styles/themes.css"), "utf8");
    const base = /:root,\s*\[data-theme=light\],\s*\[data-theme=dark\]\s*\{([^}]*)\}/.exec(css)?.[1] ?? "";
    expect(base).toMatch(new RegExp(`${name}:\\s*#[0-9A-Fa-f]{6};`));
  });
});

describe("avatarLetter", () => {
  it.each([
    ["alice", "A"],
    ["  bob", "B"],
    ["ёжик", "Ё"],
    ["😀 smile", "😀"],
    ["", "?"],
  ])("%j → %s", (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });
});

describe("LetterAvatar", () => {
  it("draws a picture only when it is a safe image source", () => {
    const ok = render(<LetterAvatar name="x" color="#000" picture="data:image/png;base64,AAAA" testId="a" />);
    expect(ok.getByTestId("a").tagName).toBe("IMG");
    for (const bad of ["javascript:alert(1)", "data:text/html,<b>x</b>", "http://example.com/a.png"]) {
      const r = render(<LetterAvatar name="eve" color="#123456" picture={bad} testId="b" />);
      const el = r.getByTestId("b");
      expect(el.tagName).toBe("SPAN");
      expect(el.textContent).toBe("E");
      r.unmount();
    }
  });
});

describe("clampMenu", () => {
  it.each([
    // x, y, w, h, viewW, viewH → left, top
    [100, 100, 200, 150, 1000, 800, 100, 100],
    [950, 100, 200, 150, 1000, 800, 792, 100],
    [100, 790, 200, 150, 1000, 800, 100, 642],
    [-20, -5, 200, 150, 1000, 800, 8, 8],
    [500, 500, 2000, 1500, 1000, 800, 8, 8],
  ])("(%i, %i) size %ix%i in %ix%i → (%i, %i)", (x, y, w, h, vw, vh, left, top) => {
    expect(clampMenu(x, y, w, h, vw, vh)).toEqual({ left, top });
  });
});
