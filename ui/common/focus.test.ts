// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { takeFocus } from "./focus";

// A page with a text area behind a modal dialog that holds a field and a button, and a field
// outside any dialog.
function page() {
  document.body.replaceChildren();
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, parent: HTMLElement = document.body) =>
    parent.appendChild(document.createElement(tag));
  const area = make("textarea");
  const sidebarField = make("input");
  const dialog = make("div");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  const dialogField = make("input", dialog);
  const dialogButton = make("button", dialog);
  const dialogArea = make("textarea", dialog);
  return { area, sidebarField, dialogField, dialogButton, dialogArea };
}

afterEach(() => {
  document.body.replaceChildren();
});

describe("takeFocus", () => {
  type Els = ReturnType<typeof page>;
  const cases: { name: string; from: (e: Els) => HTMLElement | null; to: (e: Els) => HTMLElement; takes: boolean }[] = [
    { name: "from nothing focused", from: () => null, to: (e) => e.area, takes: true },
    { name: "from a field outside any dialog", from: (e) => e.sidebarField, to: (e) => e.area, takes: true },
    { name: "from a dialog's button (a hit just chosen)", from: (e) => e.dialogButton, to: (e) => e.area, takes: true },
    { name: "from a dialog's field being typed in", from: (e) => e.dialogField, to: (e) => e.area, takes: false },
    { name: "within the same dialog", from: (e) => e.dialogField, to: (e) => e.dialogArea, takes: true },
  ];
  for (const c of cases) {
    it(`${c.takes ? "moves" : "keeps"} the focus ${c.name}`, () => {
      const els = page();
      const from = c.from(els);
      from?.focus();
      const to = c.to(els);
      expect(takeFocus(to)).toBe(c.takes);
      expect(document.activeElement).toBe(c.takes ? to : from);
    });
  }

  it("does nothing for an element that is gone", () => {
    const { area, dialogButton } = page();
    dialogButton.focus();
    area.remove();
    expect(takeFocus(area)).toBe(false);
    expect(takeFocus(null)).toBe(false);
    expect(document.activeElement).toBe(dialogButton);
  });
});
