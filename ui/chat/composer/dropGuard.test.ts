// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { DROP_ZONE_ATTR, installDropGuard } from "./dropGuard";

function dragEvent(type: string): Event & { dataTransfer: { dropEffect: string } } {
  const e = new Event(type, { bubbles: true, cancelable: true }) as Event & { dataTransfer: { dropEffect: string } };
  Object.defineProperty(e, "dataTransfer", { value: { dropEffect: "copy" } });
  return e;
}

let undo: () => void = () => undefined;

afterEach(() => {
  undo();
  document.body.replaceChildren();
});

describe("drop guard", () => {
  it("cancels every drop and drag-over, and shows no drop outside a zone", () => {
    undo = installDropGuard();
    const plain = document.createElement("div");
    const zone = document.createElement("div");
    zone.setAttribute(DROP_ZONE_ATTR, "");
    const inner = document.createElement("span");
    zone.append(inner);
    document.body.append(plain, zone);

    for (const target of [plain, inner, document.body]) {
      const drop = dragEvent("drop");
      target.dispatchEvent(drop);
      expect(drop.defaultPrevented).toBe(true);
      const over = dragEvent("dragover");
      target.dispatchEvent(over);
      expect(over.defaultPrevented).toBe(true);
      expect(over.dataTransfer.dropEffect).toBe(target === inner ? "copy" : "none");
    }
  });

  it("leaves the drop effect of a drag that started in the page to its targets", () => {
    undo = installDropGuard();
    const row = document.createElement("div");
    document.body.append(row);
    row.dispatchEvent(new Event("dragstart", { bubbles: true }));
    const over = dragEvent("dragover");
    row.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect(over.dataTransfer.dropEffect).toBe("copy");
    row.dispatchEvent(new Event("dragend", { bubbles: true }));
    const outside = dragEvent("dragover");
    row.dispatchEvent(outside);
    expect(outside.dataTransfer.dropEffect).toBe("none");
  });

  it("installs once; the undo removes it", () => {
    undo = installDropGuard();
    expect(installDropGuard()).toBeTypeOf("function");
    undo();
    undo = () => undefined;
    const drop = dragEvent("drop");
    document.body.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(false);
  });
});
