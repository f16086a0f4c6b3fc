// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { applyBootTheme } from "./boot";
import { applyDisplayPrefs, applySkin, rememberScheme, resolveScheme, THEME_KEY } from "./theme";

afterEach(() => {
  localStorage.clear();
  const root = document.documentElement;
  root.removeAttribute("data-theme-skin");
  root.removeAttribute("data-contrast");
  root.style.removeProperty("zoom");
});

describe("theme", () => {
  it.each([
    ["dark", "light", "dark"], ["light", "dark", "light"], ["system", "dark", "dark"], ["", "light", "light"],
    [undefined, "dark", "dark"], ["blue", "light", "light"],
  ] as const)("setting %j on a %s system gives %s", (setting, system, out) => {
    expect(resolveScheme(setting, system)).toBe(out);
  });

  it.each([
    ["matrix", "matrix"], ["classic", "classic"], ["terminal", null], ["", null], [undefined, null],
  ])("skin %j sets the attribute to %j", (skin, attr) => {
    document.documentElement.setAttribute("data-theme-skin", "amber");
    applySkin(skin);
    expect(document.documentElement.getAttribute("data-theme-skin")).toBe(attr);
  });

  it("applies a stored zoom and high contrast, and ignores a broken zoom", () => {
    localStorage.setItem("uiScale", "125");
    localStorage.setItem("highContrast", "true");
    applyDisplayPrefs();
    expect(document.documentElement.style.getPropertyValue("zoom")).toBe("125%");
    expect(document.documentElement.getAttribute("data-contrast")).toBe("high");

    document.documentElement.style.removeProperty("zoom");
    localStorage.setItem("uiScale", "big");
    applyDisplayPrefs();
    expect(document.documentElement.style.getPropertyValue("zoom")).toBe("");
  });
});

// The scheme is remembered under one key, and all three readers find it there: the boot
// script of the page, start-up before the first render, and the settings screen's writer.
describe("the remembered scheme", () => {
  it("is what start-up applies before the first render", () => {
    rememberScheme("dark");
    applyBootTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    rememberScheme("light");
    applyBootTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("is read by the page's boot script under the same key", () => {
    const html = readFileSync(join(__dirname, "../index.html"), "utf8");
    const keys = [...html.matchAll(/localStorage\.getItem\("([^"]+)"\)/g)].map((m) => m[1]);
    expect(keys).toEqual([THEME_KEY]);
  });
});
