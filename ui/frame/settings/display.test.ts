// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { readContrast, readZoom, setContrast, setZoom } from "./display";

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-contrast");
  document.documentElement.style.removeProperty("zoom");
});

describe("zoom and contrast", () => {
  it.each([
    [null, 100],
    ["150", 150],
    ["125.7", 125],
    ["big", 100],
    ["0", 100],
    ["-50", 100],
  ])("a stored zoom of %j reads as %d", (stored, zoom) => {
    if (stored !== null) localStorage.setItem("uiScale", stored);
    expect(readZoom()).toBe(zoom);
  });

  it("shows and stores a zoom at once", () => {
    setZoom(200);
    expect(document.documentElement.style.getPropertyValue("zoom")).toBe("200%");
    expect(localStorage.getItem("uiScale")).toBe("200");
    expect(readZoom()).toBe(200);
    // 100 % is the page as it is: no zoom left on it.
    setZoom(100);
    expect(document.documentElement.style.getPropertyValue("zoom")).toBe("");
    expect(localStorage.getItem("uiScale")).toBe("100");
  });

  it("shows and stores high contrast, and takes it away again", () => {
    expect(readContrast()).toBe(false);
    setContrast(true);
    expect(document.documentElement.getAttribute("data-contrast")).toBe("high");
    expect(localStorage.getItem("highContrast")).toBe("true");
    expect(readContrast()).toBe(true);
    setContrast(false);
    expect(document.documentElement.hasAttribute("data-contrast")).toBe(false);
    expect(localStorage.getItem("highContrast")).toBe("false");
  });
});
