import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Transport } from "../../api/core";
import { useUiStore, type DbChat, type DbMessage } from "../../store";
import { GlobalSearch } from "./GlobalSearch";

function chat(id: number, peer: string): DbChat {
  return {
    id, chat_type: "direct", peer_key: peer, group_id: null, created_at: 0, last_message: null,
    last_message_time: null, unread_count: 0, group_name: null,
  };
}

function msg(id: number, chatId: number, text: string): DbMessage {
  return {
    id, chat_id: chatId, sender_key: "X", content: "{}", content_type: "text", timestamp: 1_700_000_000 + id,
    status: "sent", reply_to: null, edited_at: null, is_deleted: false, plaintext: text,
  };
}

// The program, faked: get_messages answers from `rows` (or fails for chats in `broken`);
// the next call for a chat in `heldNext` waits until the test calls its release in `held`.
const rows: Record<number, DbMessage[]> = {};
const broken = new Set<number>();
const heldNext = new Set<number>();
const held = new Map<number, () => void>();
let calls: { cmd: string; args: Record<string, unknown> }[] = [];

function install() {
  const t: Transport = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      if (cmd !== "get_messages") return cmd.startsWith("get_") ? [] : null;
      const id = Number(args.chatId);
      if (heldNext.has(id)) {
        heldNext.delete(id);
        await new Promise<void>((r) => held.set(id, r));
      }
      if (broken.has(id)) throw "база недоступна";
      return rows[id] ?? [];
    },
    listen: () => () => undefined,
  };
  window.__TARNIK__ = t;
}

const searchCalls = () => calls.filter((c) => c.cmd === "get_messages" && c.args.limit === 200).map((c) => c.args.chatId);
const hitTexts = () => screen.queryAllByRole("button", { name: /…/ }).map((b) => b.querySelector(".search-hit-text")!.textContent);
const type = (text: string) => fireEvent.change(screen.getByPlaceholderText("Поиск по всем чатам (мин. 2 символа)..."), { target: { value: text } });

beforeEach(() => {
  calls = [];
  broken.clear();
  held.clear();
  heldNext.clear();
  for (const k of Object.keys(rows)) delete rows[Number(k)];
  rows[1] = [msg(11, 1, "привет из первого"), msg(12, 1, "кот")];
  rows[2] = [msg(21, 2, "ПРИВЕТ из второго"), msg(22, 2, "котлета")];
  rows[3] = [msg(31, 3, "привет из третьего")];
  install();
  useUiStore.setState({ chats: [chat(1, "PK1"), chat(2, "PK2"), chat(3, "PK3")], contacts: [], openTabs: [], activeTabId: null, activeChat: null });
});

afterEach(() => {
  cleanup();
  delete window.__TARNIK__;
  vi.restoreAllMocks();
});

describe("GlobalSearch", () => {
  it("does nothing for a one-character query and says when nothing is found", async () => {
    render(<GlobalSearch onClose={() => undefined} />);
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Поиск по всем чатам (мин. 2 символа)..."));
    type("п");
    expect(screen.queryByText("Поиск…")).toBeNull();
    expect(screen.queryByText("Ничего не найдено")).toBeNull();
    expect(searchCalls()).toEqual([]);
    type("zzz");
    expect(await screen.findByText("Ничего не найдено")).toBeTruthy();
    expect(searchCalls()).toEqual([1, 2, 3]);
    expect(calls.find((c) => c.cmd === "get_messages")!.args).toEqual({ chatId: 1, limit: 200 });
  });

  it("loads each chat once per opening, one after another, and filters later queries in memory", async () => {
    const { unmount } = render(<GlobalSearch onClose={() => undefined} />);
    type("привет");
    await waitFor(() => expect(hitTexts()).toEqual(["…привет из первого…", "…ПРИВЕТ из второго…", "…привет из третьего…"]));
    type("кот");
    await waitFor(() => expect(hitTexts()).toEqual(["…кот…", "…котлета…"]));
    expect(searchCalls()).toEqual([1, 2, 3]);
    // the match is marked, as text
    expect(screen.getAllByText("кот", { selector: "mark" })).toHaveLength(2);
    unmount();
    render(<GlobalSearch onClose={() => undefined} />);
    type("кот");
    await waitFor(() => expect(hitTexts()).toHaveLength(2));
    expect(searchCalls()).toEqual([1, 2, 3, 1, 2, 3]);
  });

  it("shows only the hits of the newer query when one is typed while the chats still load", async () => {
    heldNext.add(2);
    render(<GlobalSearch onClose={() => undefined} />);
    type("привет");
    expect(screen.getByText("Поиск…")).toBeTruthy();
    await waitFor(() => expect(held.has(2)).toBe(true));
    type("кот");
    await act(async () => held.get(2)!());
    await waitFor(() => expect(hitTexts()).toEqual(["…кот…", "…котлета…"]));
    expect(screen.queryByText("Поиск…")).toBeNull();
    // the newer query waited for the load under way instead of asking again
    expect(searchCalls()).toEqual([1, 2, 3]);
  });

  it("drops a run still loading when the query becomes too short", async () => {
    heldNext.add(2);
    render(<GlobalSearch onClose={() => undefined} />);
    type("привет");
    await waitFor(() => expect(held.has(2)).toBe(true));
    type("п");
    expect(screen.queryByText("Поиск…")).toBeNull();
    await act(async () => held.get(2)!());
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(hitTexts()).toEqual([]);
    expect(screen.queryByText("Поиск…")).toBeNull();
    expect(screen.queryByText("Ничего не найдено")).toBeNull();
  });

  it("loads nothing more once closed, and a new opening runs one loop of its own", async () => {
    heldNext.add(2);
    const { unmount } = render(<GlobalSearch onClose={() => undefined} />);
    type("привет");
    await waitFor(() => expect(held.has(2)).toBe(true));
    unmount();
    await act(async () => held.get(2)!());
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(searchCalls()).toEqual([1, 2]);

    render(<GlobalSearch onClose={() => undefined} />);
    type("привет");
    await waitFor(() => expect(hitTexts()).toHaveLength(3));
    expect(searchCalls()).toEqual([1, 2, 1, 2, 3]);
  });

  it("counts a chat whose messages cannot be loaded as empty and searches the others", async () => {
    broken.add(2);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    render(<GlobalSearch onClose={() => undefined} />);
    type("привет");
    await waitFor(() => expect(hitTexts()).toEqual(["…привет из первого…", "…привет из третьего…"]));
  });

  it("searches the chats that appear while it is open", async () => {
    render(<GlobalSearch onClose={() => undefined} />);
    type("привет");
    await waitFor(() => expect(hitTexts()).toHaveLength(3));
    rows[4] = [msg(41, 4, "привет из нового")];
    act(() => useUiStore.setState((s) => ({ chats: [chat(4, "PK4"), ...s.chats] })));
    await waitFor(() => expect(hitTexts()[0]).toBe("…привет из нового…"));
    expect(searchCalls()).toEqual([1, 2, 3, 4]);
  });

  it("opens the chat of a clicked hit as a tab and closes", async () => {
    const onClose = vi.fn();
    render(<GlobalSearch onClose={onClose} />);
    type("котлета");
    const hit = await screen.findByRole("button", { name: /котлета/ });
    expect(hit.textContent).toContain("PK2");
    fireEvent.click(hit);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const s = useUiStore.getState();
    expect(s.activeTabId).toBe(2);
    expect(s.openTabs.map((t) => t.id)).toEqual([2]);
  });

  it("closes on Escape in its field", () => {
    const onClose = vi.fn();
    render(<GlobalSearch onClose={onClose} />);
    fireEvent.keyDown(screen.getByPlaceholderText("Поиск по всем чатам (мин. 2 символа)..."), { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
  });
});
