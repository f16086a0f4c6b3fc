import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport, type Call, type FakeHandlers } from "../common/testing/fakeTransport";
import { SupportChat } from "./SupportChat";

let handlers: FakeHandlers;
let calls: Call[];
const polls = () => calls.filter((c) => c.cmd === "get_support_history").length;

const reply = (id: number, at: string) => ({ id, message: `ответ ${id}`, created_at: at });
const request = (id: number, at: string, replies: unknown[] = []) =>
  ({ id, message: `вопрос ${id}`, created_at: at, status: "open", replies });

// Lets pending answers and the renders they cause finish.
const settle = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});
const tick = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  Element.prototype.scrollTo = () => undefined;
  ({ handlers, calls } = installFakeTransport({
    get_support_history: () => [],
    send_support_message: () => null,
  }));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("SupportChat polling", () => {
  it("polls at mount and every 3 s until unmounted; a new mount starts with no replies seen", async () => {
    handlers.get_support_history = () => [request(1, "2026-01-01T10:00", [reply(11, "2026-01-01T10:01")])];
    const onUnread = vi.fn();
    const first = render(<SupportChat visible={false} onUnread={onUnread} />);
    await settle();
    expect(polls()).toBe(1);
    await tick(3000);
    await tick(3000);
    expect(polls()).toBe(3);
    expect(onUnread).not.toHaveBeenCalled();

    first.unmount();
    await tick(9000);
    expect(polls()).toBe(3);

    // Mounted again with two replies there: the first is taken as known, the second as news.
    handlers.get_support_history = () => [request(1, "2026-01-01T10:00", [reply(11, "2026-01-01T10:01"), reply(12, "2026-01-01T10:02")])];
    render(<SupportChat visible={false} onUnread={onUnread} />);
    await settle();
    expect(polls()).toBe(4);
    expect(onUnread).toHaveBeenCalledTimes(1);
  });

  it("uses the visibility of the moment an answer arrives", async () => {
    let history = [request(1, "2026-01-01T10:00", [reply(11, "2026-01-01T10:01")])];
    handlers.get_support_history = () => history;
    const onUnread = vi.fn();
    const view = render(<SupportChat visible={false} onUnread={onUnread} />);
    await settle();
    view.rerender(<SupportChat visible onUnread={onUnread} />);
    history = [request(1, "2026-01-01T10:00", [reply(11, "2026-01-01T10:01"), reply(12, "2026-01-01T10:02")])];
    await tick(3000);
    expect(screen.getByText("ответ 12")).toBeTruthy();
    view.rerender(<SupportChat visible={false} onUnread={onUnread} />);
    history = [...history, request(2, "2026-01-01T11:00", [reply(21, "2026-01-01T11:01")])];
    await tick(3000);
    expect(onUnread).toHaveBeenCalledTimes(1);
  });

  it("an older answer arriving after a newer one is dropped", async () => {
    // The mount's load waits; meanwhile a send and its fresh load complete.
    let openFirst!: () => void;
    const gate = new Promise<void>((r) => (openFirst = r));
    handlers.get_support_history = () => gate.then(() => []);
    render(<SupportChat visible onUnread={() => undefined} />);
    await settle();

    handlers.get_support_history = () => [request(1, "2026-01-01T10:00"), request(2, "2026-01-01T11:00")];
    const input = screen.getByRole("textbox", { name: "Сообщение в поддержку" });
    fireEvent.change(input, { target: { value: "вопрос 2" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    expect(screen.getAllByTestId("support-entry").map((e) => e.getAttribute("data-entry-id"))).toEqual(["t-1", "t-2"]);

    openFirst();
    await settle();
    expect(screen.getAllByTestId("support-entry").map((e) => e.getAttribute("data-entry-id"))).toEqual(["t-1", "t-2"]);
  });
});
