import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { VirtualList, visibleRange } from "./VirtualList";

describe("visibleRange", () => {
  it.each([
    // scrollTop, view, row, count, overscan → [first, last)
    [0, 300, 30, 1000, 0, [0, 10]],
    [0, 300, 30, 1000, 5, [0, 15]],
    [3000, 300, 30, 1000, 5, [95, 115]],
    [29_700, 300, 30, 1000, 5, [985, 1000]],
    [0, 300, 30, 4, 5, [0, 4]],
    [0, 300, 30, 0, 5, [0, 0]],
    [50_000, 300, 30, 10, 2, [10, 10]], // scrolled past a list that shrank
  ])("scrollTop %i, view %i, row %i, %i rows, overscan %i", (top, view, row, count, over, want) => {
    expect(visibleRange(top, view, row, count, over)).toEqual(want);
  });
});

describe("VirtualList", () => {
  afterEach(cleanup);
  const items = Array.from({ length: 1000 }, (_, i) => `row ${i}`);

  it("draws a screenful of a long list and follows the scroll", () => {
    render(<VirtualList items={items} rowHeight={30} itemKey={(s) => s} renderRow={(s) => s} ariaLabel="rows" />);
    const list = screen.getByRole("list", { name: "rows" });
    expect(list.querySelectorAll("li").length).toBeLessThan(60);
    expect(screen.getByText("row 0")).toBeTruthy();
    expect(screen.queryByText("row 500")).toBeNull();
    // The list keeps the whole height, so the scroll bar is true to the length.
    expect(list.style.height).toBe("30000px");

    const box = list.parentElement!;
    box.scrollTop = 15_000;
    fireEvent.scroll(box);
    expect(screen.getByText("row 500")).toBeTruthy();
    expect(screen.queryByText("row 0")).toBeNull();
    expect(screen.getByText("row 500").style.top).toBe("15000px");
  });

  it("draws every row of a short list", () => {
    render(<VirtualList items={items.slice(0, 3)} rowHeight={30} itemKey={(s) => s} renderRow={(s) => s} ariaLabel="rows" />);
    expect(screen.getByRole("list", { name: "rows" }).querySelectorAll("li")).toHaveLength(3);
  });
});
