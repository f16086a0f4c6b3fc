// The input-method rule every composer keeps, as one check for their tests: an Enter that
// belongs to a composition (the flag, or the legacy key code 229) sends nothing, and the plain
// Enter after it sends once.
import { fireEvent } from "@testing-library/react";
import { expect, vi, type Mock } from "vitest";

export async function expectEnterHeldDuringComposition(input: HTMLElement, sent: Mock): Promise<void> {
  fireEvent.keyDown(input, { key: "Enter", isComposing: true });
  fireEvent.keyDown(input, { key: "Enter", keyCode: 229 });
  await new Promise((r) => setTimeout(r, 0));
  expect(sent).not.toHaveBeenCalled();
  fireEvent.keyDown(input, { key: "Enter" });
  await vi.waitFor(() => expect(sent).toHaveBeenCalledTimes(1));
}
