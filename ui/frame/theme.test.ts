// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { applyDisplayPrefs, applySkin, resolveScheme } from "./theme";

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
