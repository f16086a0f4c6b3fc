import { act, cleanup, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useComposerArea, type ComposerArea } from "./useComposerArea";

afterEach(cleanup);

let api: { area: ComposerArea; setText: (t: string) => void };

function Host() {
  const [text, setText] = useState("hello");
  const ref = useRef<HTMLTextAreaElement>(null);
  const area = useComposerArea(ref, text, 120);
  api = { area, setText };
  return <textarea ref={ref} value={text} onChange={(e) => setText(e.target.value)} />;
}

describe("composer area", () => {
  it("puts a selection in place once its text is drawn, and at once for the text already shown", () => {
    const { container } = render(<Host />);
    const el = container.querySelector("textarea")!;
    act(() => {
      api.setText("**жирный**");
      // Asked before the new text is drawn: it waits for it.
      api.area.select("**жирный**", 2, 8);
      expect(el.value).toBe("hello");
    });
    expect([el.value, el.selectionStart, el.selectionEnd, document.activeElement === el]).toEqual(["**жирный**", 2, 8, true]);
    act(() => api.area.select("**жирный**", 0, 1));
    expect([el.selectionStart, el.selectionEnd]).toEqual([0, 1]);
  });

  it("a selection for a text that never shows is not applied to another", () => {
    const { container } = render(<Host />);
    const el = container.querySelector("textarea")!;
    el.setSelectionRange(5, 5);
    act(() => {
      api.area.select("другой текст", 0, 3);
      api.setText("hello!");
    });
    expect([el.value, el.selectionStart]).toEqual(["hello!", 6]);
  });
});
