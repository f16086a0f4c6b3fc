import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { OrgMessage } from "../../store/records";
import { MessageList } from "./MessageList";
import type { MessageActions } from "./OrgMessage";

const noop = () => undefined;
const actions: MessageActions = {
  toggleReaction: noop, reply: noop, thread: noop, pin: noop, edit: async () => undefined, remove: noop, openMember: noop,
};

// Oldest first, as the view hands them over; ids as numbers, the way some servers write them.
const history = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: i + 1, channel_id: "c1", sender_pk: "PK", content: `текст ${i + 1}` }) as unknown as OrgMessage);

const drawn = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("[data-msg-id]")].map((e) => e.dataset.msgId);

afterEach(() => cleanup());

describe("MessageList", () => {
  it("draws the newest rows and keeps its oldest row when new messages come in", () => {
    const list = history(100);
    const props = { storeCount: 100, resetKey: "c1", myPk: "PK", actions, emptyText: "пусто" };
    const { container, rerender } = render(<MessageList messages={list} {...props} />);
    const first = drawn(container);
    expect(first.length).toBeLessThan(100);
    expect(first.at(-1)).toBe("100");
    const more = [...list, ...history(103).slice(100)];
    rerender(<MessageList messages={more} {...props} storeCount={103} />);
    expect(drawn(container)).toEqual([...first, "101", "102", "103"]);
  });

  it("starts again from the newest rows for a new search, and says when there is nothing", () => {
    const props = { storeCount: 100, myPk: "PK", actions, emptyText: "Ничего не найдено." };
    const { container, rerender, getByText } = render(<MessageList messages={history(100)} resetKey="c1" {...props} />);
    rerender(<MessageList messages={history(100).slice(0, 3)} resetKey={"c1\u0000текст"} {...props} />);
    expect(drawn(container)).toEqual(["1", "2", "3"]);
    rerender(<MessageList messages={[]} resetKey={"c1\u0000нет"} {...props} />);
    expect(getByText("Ничего не найдено.")).toBeTruthy();
  });
});
