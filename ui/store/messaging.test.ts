// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StoreApi } from "zustand";
import type {
  Channel, ChannelPost, DbChat, DbMessage, MessageReaction, SearchResult,
} from "./records";
import type { UiState } from "./state";
import { createUiStore } from "./index";
import { DELETED_TEXT, UNDECRYPTABLE_TEXT, mergeLatest, placeholderChat, undecryptedText } from "./messaging";
import { answer, calls, callsOf, commands, fail, hold, resetProgram, settle } from "./messaging.testkit";

vi.mock("../api/core", async (real) => ({
  ...(await real<typeof import("../api/core")>()),
  invoke: (await import("./messaging.testkit")).invoke,
}));


type Args = Record<string, unknown>;

// ---- records ------------------------------------------------------------------------------

function chat(id: number, over: Partial<DbChat> = {}): DbChat {
  return {
    id, chat_type: "direct", peer_key: `pk${id}`, group_id: null, created_at: 0, last_message: null,
    last_message_time: null, unread_count: 0, group_name: null, ...over,
  };
}

function msg(id: number, chatId: number, over: Partial<DbMessage> = {}): DbMessage {
  return {
    id, chat_id: chatId, sender_key: "pkPeer", content: `{"ciphertext":"c${id}","nonce":"n"}`,
    content_type: "text", timestamp: 1000 + id, status: "delivered", reply_to: null, edited_at: null,
    is_deleted: false, plaintext: null, ...over,
  };
}

function reaction(id: number, messageId: number, sender: string, emoji: string): MessageReaction {
  return { id, message_id: messageId, sender_key: sender, emoji, created_at: 1 };
}

// What the fake program holds: message pages, openable envelopes and reactions per chat.
let rowsOf: Record<number, DbMessage[]>;
let opened: Record<string, string>;
let reactionsOf: Record<number, MessageReaction[]>;
let chatsList: DbChat[];

// The whole store, with a broadcast channel open: opening a chat closes it.
const OPEN_CHANNEL = { id: "chan-1" } as Channel;
const CHANNEL_POSTS = [{ id: "post-1" }] as ChannelPost[];

function makeStore(): StoreApi<UiState> {
  const store = createUiStore();
  store.setState({ activeChannel: OPEN_CHANNEL, channelPosts: CHANNEL_POSTS });
  return store;
}

let store: StoreApi<UiState>;
const st = () => store.getState();

beforeEach(() => {
  resetProgram();
  rowsOf = {};
  opened = {};
  reactionsOf = {};
  chatsList = [];
  answer("get_contacts", () => []);
  answer("get_chats", () => chatsList);
  answer("mark_read", () => null);
  answer("get_messages", ({ chatId, before }) => {
    const rows = rowsOf[chatId as number] ?? [];
    return before === undefined ? rows : rows.filter((r) => r.timestamp < (before as number));
  });
  answer("decrypt_message_text", ({ encryptedJson }) => {
    const text = opened[encryptedJson as string];
    if (text === undefined) throw "Decryption failed";
    return text;
  });
  answer("get_reactions", ({ chatId }) => reactionsOf[chatId as number] ?? []);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  store = makeStore();
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

// Opens a chat the way the views do and waits until its page, texts and reactions are in.
async function openLoaded(c: DbChat) {
  st().openTab(c);
  await settle();
}

// ---- tests --------------------------------------------------------------------------------

describe("initial state", () => {
  it("starts from the documented values", () => {
    const s = st();
    expect({
      identity: s.identity, contacts: s.contacts, lanPeers: s.lanPeers, p2pPeers: s.p2pPeers,
      contactRequests: s.contactRequests, chats: s.chats, activeChat: s.activeChat, openTabs: s.openTabs,
      activeTabId: s.activeTabId, pinnedTabIds: s.pinnedTabIds, recentlyClosedTabs: s.recentlyClosedTabs,
      messages: s.messages, decryptedMessages: s.decryptedMessages, reactions: s.reactions,
      typingUsers: s.typingUsers, page: s.page, sidebarSearch: s.sidebarSearch, myStatus: s.myStatus,
      myAvatar: s.myAvatar, toasts: s.toasts, searchResults: s.searchResults, searchQuery: s.searchQuery,
      serverConnected: s.serverConnected, myStickers: s.myStickers,
    }).toEqual({
      identity: null, contacts: [], lanPeers: [], p2pPeers: [], contactRequests: [], chats: [],
      activeChat: null, openTabs: [], activeTabId: null, pinnedTabIds: new Set(), recentlyClosedTabs: [],
      messages: [], decryptedMessages: {}, reactions: {}, typingUsers: {}, page: "onboarding",
      sidebarSearch: "", myStatus: "online", myAvatar: null, toasts: [], searchResults: [], searchQuery: "",
      serverConnected: false, myStickers: [],
    });
    // Two windows never share a set of pinned tabs.
    expect(makeStore().getState().pinnedTabIds).not.toBe(s.pinnedTabIds);
  });
});

describe("display texts", () => {
  it("gives each row the text its kind calls for, decrypting only rows without a stored text", async () => {
    const table: [DbMessage, string][] = [
      [msg(1, 7, { is_deleted: true, plaintext: "тайна" }), DELETED_TEXT],
      [msg(2, 7, { content_type: "sticker", content: "https://cdn.example/s/1.webp" }), "https://cdn.example/s/1.webp"],
      [msg(3, 7, { content_type: "system", content: "  Чат создан  " }), "  Чат создан  "],
      [msg(4, 7, { plaintext: "привет" }), "привет"],
      [msg(5, 7, { content: "  старый текст  " }), "старый текст"],
      [msg(6, 7, { content: ' {"ciphertext":"zz","nonce":"n"} ' }), UNDECRYPTABLE_TEXT],
      [msg(7, 7, { content: null }), ""],
      [msg(8, 7, { content: '{"ciphertext":"ok"}' }), "открытый текст"],
      // A file, received or sent, reads as its name; its payload is opened only where its
      // bubble is drawn, never for the whole page.
      [msg(9, 7, { content_type: "image", plaintext: "[a.png]", content: '{"ciphertext":"file"}' }), "📎 a.png"],
      [msg(10, 7, { content_type: "file", plaintext: "a.pdf", content: '{"ciphertext":"sealed"}' }), "📎 a.pdf"],
      [msg(11, 7, { content_type: "audio", plaintext: "[voice\u202Egpj.webm]", content: '{"ciphertext":"v"}' }),
        "📎 voicegpj.webm"],
      [msg(12, 7, { content_type: "file", plaintext: "[ ]", content: '{"ciphertext":"w"}' }), "📎 Файл"],
    ];
    rowsOf[7] = table.map(([row]) => row);
    opened['{"ciphertext":"ok"}'] = "открытый текст";

    await openLoaded(chat(7));

    expect(st().messages).toEqual(rowsOf[7]);
    expect(st().decryptedMessages).toEqual(Object.fromEntries(table.map(([row, text]) => [row.id, text])));
    expect(callsOf("decrypt_message_text").map((a) => a.encryptedJson).sort()).toEqual(
      ["  старый текст  ", ' {"ciphertext":"zz","nonce":"n"} ', '{"ciphertext":"ok"}'].sort(),
    );
  });

  it.each([
    [null, ""],
    ["   ", ""],
    ['{"ciphertext":"x"}', UNDECRYPTABLE_TEXT],
    ['\n {"nonce":"n","ciphertext":"x"}', UNDECRYPTABLE_TEXT],
    ['{"text":"hello"}', '{"text":"hello"}'],
    ['["ciphertext"]', '["ciphertext"]'],
    ["ciphertext", "ciphertext"],
  ])("an unopened content %j shows as %j", (content, text) => {
    expect(undecryptedText(content)).toBe(text);
  });

  it("loads the page, marks it read, then groups the reactions in the order received and refreshes the chats", async () => {
    rowsOf[3] = [msg(30, 3, { plaintext: "a" }), msg(31, 3, { plaintext: "b" })];
    reactionsOf[3] = [reaction(1, 31, "pkA", "👍"), reaction(2, 30, "pkB", "🔥"), reaction(3, 31, "pkB", "👍")];

    await openLoaded(chat(3));

    expect(callsOf("get_messages")).toEqual([{ chatId: 3, limit: 50 }]);
    expect(callsOf("mark_read")).toEqual([{ chatId: 3 }]);
    expect(st().reactions).toEqual({
      31: [reactionsOf[3][0], reactionsOf[3][2]],
      30: [reactionsOf[3][1]],
    });
    const order = commands().filter((c) => c !== "get_contacts");
    expect(order).toEqual(["get_messages", "mark_read", "get_reactions", "get_chats"]);
  });

  it("keeps the page when marking read or reading reactions fails", async () => {
    rowsOf[3] = [msg(30, 3, { plaintext: "a" })];
    fail("mark_read", "database is locked");
    fail("get_reactions", "database is locked");

    await openLoaded(chat(3));

    expect(st().messages).toEqual(rowsOf[3]);
    expect(st().decryptedMessages).toEqual({ 30: "a" });
    expect(st().reactions).toEqual({});
    expect(callsOf("get_chats")).toHaveLength(1);
  });

  it("a failed page empties the conversation of its own chat only", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    await openLoaded(chat(1));
    fail("get_messages", "database is locked");
    await st().loadMessages(1);
    expect(st().messages).toEqual([]);

    answer("get_messages", ({ chatId }) => rowsOf[chatId as number] ?? []);
    rowsOf[2] = [msg(20, 2, { plaintext: "b" })];
    await openLoaded(chat(2));
    fail("get_messages", "database is locked");
    await st().loadMessages(1);
    expect(st().messages).toEqual(rowsOf[2]);
    expect(st().decryptedMessages).toEqual({ 20: "b" });
  });
});

describe("tabs", () => {
  it("opens each chat once, makes it active, empties the open channel and loads the chat", async () => {
    const a = chat(1);
    const b = chat(2);
    rowsOf[2] = [msg(20, 2, { plaintext: "b" })];
    st().openTab(a);
    expect(st().activeChannel).toBeNull();
    expect(st().channelPosts).toEqual([]);
    st().openTab(b);
    await settle();
    expect(st().decryptedMessages).toEqual({ 20: "b" });

    // Choosing an open chat again keeps its tab's place and record.
    const aAgain = chat(1, { unread_count: 3 });
    st().setActiveChat(aAgain);
    expect(st().openTabs).toEqual([a, b]);
    expect(st().openTabs[0]).toBe(a);
    expect(st().activeTabId).toBe(1);
    expect(st().activeChat).toBe(aAgain);
    expect(st().messages).toEqual([]);
    await settle();
    expect(callsOf("get_messages").map((x) => x.chatId)).toEqual([1, 2, 1]);
    expect(callsOf("get_contacts")).toHaveLength(3);
  });

  it("setActiveChat(null) clears the chat and the active tab but keeps the tabs", async () => {
    await openLoaded(chat(1));
    store.setState({ activeChannel: OPEN_CHANNEL, channelPosts: CHANNEL_POSTS });
    calls.length = 0;

    st().setActiveChat(null);

    expect(st().activeChat).toBeNull();
    expect(st().activeTabId).toBeNull();
    expect(st().openTabs.map((t) => t.id)).toEqual([1]);
    expect(st().activeChannel).toBeNull();
    expect(st().channelPosts).toEqual([]);
    await settle();
    expect(commands()).toEqual(["get_contacts"]);
  });

  it("switches only to an open tab, emptying the former conversation and loading the tab's chat", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    await openLoaded(chat(1));
    await openLoaded(chat(2));
    const before = st();
    st().switchTab(9);
    expect(st()).toBe(before);

    calls.length = 0;
    st().switchTab(1);
    expect(st().activeTabId).toBe(1);
    expect(st().activeChat).toBe(st().openTabs[0]);
    expect(st().messages).toEqual([]);
    await settle();
    expect(st().decryptedMessages).toEqual({ 10: "a" });
    expect(callsOf("get_messages")).toEqual([{ chatId: 1, limit: 50 }]);
  });

  it("closing the active tab of three activates the last remaining tab, not its neighbour", async () => {
    rowsOf[3] = [msg(30, 3, { plaintext: "c" })];
    for (const id of [1, 2, 3]) await openLoaded(chat(id));
    st().togglePinTab(1);
    st().switchTab(1);
    await settle();
    calls.length = 0;

    st().closeTab(1);

    expect(st().openTabs.map((t) => t.id)).toEqual([2, 3]);
    expect(st().activeTabId).toBe(3);
    expect(st().activeChat).toBe(st().openTabs[1]);
    expect(st().messages).toEqual([]);
    expect(st().pinnedTabIds.has(1)).toBe(false);
    expect(st().recentlyClosedTabs.map((t) => t.id)).toEqual([1]);
    await settle();
    expect(callsOf("get_messages")).toEqual([{ chatId: 3, limit: 50 }]);
    expect(st().decryptedMessages).toEqual({ 30: "c" });
  });

  it("closing an inactive tab keeps the active one and reloads its messages", async () => {
    rowsOf[3] = [msg(30, 3, { plaintext: "c" })];
    for (const id of [1, 2, 3]) await openLoaded(chat(id));
    const active = st().activeChat;
    rowsOf[3] = [...rowsOf[3], msg(31, 3, { plaintext: "новое" })];
    calls.length = 0;

    st().closeTab(2);

    expect(st().openTabs.map((t) => t.id)).toEqual([1, 3]);
    expect(st().activeTabId).toBe(3);
    expect(st().activeChat).toBe(active);
    await settle();
    expect(callsOf("get_messages")).toEqual([{ chatId: 3, limit: 50 }]);
    expect(st().decryptedMessages).toEqual({ 30: "c", 31: "новое" });
  });

  it("closing the only tab leaves no active chat and loads nothing; closing an unknown id changes nothing", async () => {
    await openLoaded(chat(1));
    st().closeTab(5);
    expect(st().openTabs.map((t) => t.id)).toEqual([1]);
    expect(st().activeTabId).toBe(1);
    expect(st().recentlyClosedTabs).toEqual([]);
    await settle();

    calls.length = 0;
    st().closeTab(1);
    expect(st().openTabs).toEqual([]);
    expect(st().activeTabId).toBeNull();
    expect(st().activeChat).toBeNull();
    await settle();
    expect(commands()).toEqual([]);
  });

  it("keeps the ten most recently closed tabs and reopens the most recent first", async () => {
    const tabs = Array.from({ length: 12 }, (_, i) => chat(i + 1));
    for (const t of tabs) st().openTab(t);
    for (const t of tabs) st().closeTab(t.id);
    await settle();
    expect(st().recentlyClosedTabs.map((t) => t.id)).toEqual([12, 11, 10, 9, 8, 7, 6, 5, 4, 3]);

    calls.length = 0;
    st().reopenLastClosedTab();
    expect(st().openTabs).toEqual([tabs[11]]);
    expect(st().activeChat).toBe(tabs[11]);
    expect(st().activeTabId).toBe(12);
    st().reopenLastClosedTab();
    expect(st().openTabs.map((t) => t.id)).toEqual([12, 11]);
    expect(st().activeTabId).toBe(11);
    expect(st().recentlyClosedTabs.map((t) => t.id)).toEqual([10, 9, 8, 7, 6, 5, 4, 3]);
    await settle();
    expect(callsOf("get_messages").map((a) => a.chatId)).toEqual([12, 11]);

    const empty = makeStore();
    const before = empty.getState();
    empty.getState().reopenLastClosedTab();
    expect(empty.getState()).toBe(before);
  });

  it.each([
    [0, 2, [2, 3, 1, 4]],
    [3, 0, [4, 1, 2, 3]],
    [1, 1, [1, 2, 3, 4]],
    [4, 0, [1, 2, 3, 4]],
    [-1, 2, [1, 2, 3, 4]],
  ])("reorderTabs(%i, %i) gives %j", (from, to, ids) => {
    for (const id of [1, 2, 3, 4]) st().openTab(chat(id));
    st().reorderTabs(from, to);
    expect(st().openTabs.map((t) => t.id)).toEqual(ids);
    expect(st().activeTabId).toBe(4);
  });

  it("toggles a pin with a new set each time", () => {
    const sets = [st().pinnedTabIds];
    st().togglePinTab(4);
    sets.push(st().pinnedTabIds);
    st().togglePinTab(5);
    sets.push(st().pinnedTabIds);
    st().togglePinTab(4);
    sets.push(st().pinnedTabIds);
    expect(sets.map((s) => [...s])).toEqual([[], [4], [4, 5], [5]]);
    expect(new Set(sets).size).toBe(4);
  });
});

describe("the placeholder chat", () => {
  it("opening it empties the conversation and loads no messages", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    await openLoaded(chat(1));
    calls.length = 0;

    const stand = placeholderChat("pkNew");
    st().openTab(stand);
    await settle();

    expect(st().activeChat).toMatchObject({ chat_type: "direct", peer_key: "pkNew" });
    expect(stand.id).toBeLessThan(0);
    expect(st().activeTabId).toBe(stand.id);
    expect(st().messages).toEqual([]);
    expect(st().decryptedMessages).toEqual({});
    expect(commands()).toEqual(["get_contacts"]);
  });

  it("two contacts without a chat get tabs of their own, each the same in every window", () => {
    const a = placeholderChat("pkA");
    const b = placeholderChat("pkB");
    expect(a.id).not.toBe(b.id);
    expect(placeholderChat("pkA").id).toBe(a.id);
    st().openTab(a);
    st().openTab(b);
    expect(st().openTabs.map((t) => t.peer_key)).toEqual(["pkA", "pkB"]);
    st().switchTab(a.id);
    expect(st().activeChat?.peer_key).toBe("pkA");
  });

  it("after the first send the tab becomes the stored chat, keeps its place and pin, and shows its messages", async () => {
    const stand = placeholderChat("pkNew");
    st().openTab(chat(4, { peer_key: "pkOther" }));
    st().openTab(stand);
    st().togglePinTab(stand.id);
    st().openTab(chat(7));
    st().setActiveChat(stand);
    await settle();
    const stored = chat(5, { peer_key: "pkNew" });
    answer("send_message", () => {
      chatsList = [chat(4, { peer_key: "pkOther" }), chat(6, { chat_type: "group", peer_key: "pkNew" }), stored];
      rowsOf[5] = [msg(50, 5, { plaintext: "первое" })];
      return 50;
    });
    calls.length = 0;

    await st().sendMessage("pkNew", "первое");
    await settle();

    expect(callsOf("send_message")).toEqual([
      { recipientPk: "pkNew", text: "первое", replyTo: null, expireAfter: null, scheduledAt: null },
    ]);
    expect(st().activeChat).toEqual(stored);
    expect(st().openTabs.map((t) => t.id)).toEqual([4, 5, 7]);
    expect(st().activeTabId).toBe(5);
    expect(st().pinnedTabIds).toEqual(new Set([5]));
    expect(st().messages).toEqual(rowsOf[5]);
    expect(st().decryptedMessages).toEqual({ 50: "первое" });
    expect(callsOf("get_messages")).toEqual([{ chatId: 5, limit: 50 }]);

    // The peer's reply lands in that tab: a refresh finds it open, no second tab comes.
    rowsOf[5] = [...rowsOf[5], msg(51, 5, { plaintext: "ответ" })];
    await st().loadChats();
    await st().loadMessages(5);
    expect(st().openTabs.map((t) => t.id)).toEqual([4, 5, 7]);
    expect(st().messages.map((m) => m.id)).toEqual([50, 51]);
  });

  it("a sticker sent from a stand-in shows in the chat it created", async () => {
    const stand = placeholderChat("pkNew");
    st().setActiveChat(stand);
    answer("send_sticker", () => {
      chatsList = [chat(5, { peer_key: "pkNew" })];
      rowsOf[5] = [msg(50, 5, { content_type: "sticker", content: "https://cdn.example/s.webp" })];
      return 50;
    });
    await st().sendSticker("pkNew", "s1", "https://cdn.example/s.webp");
    await settle();
    expect(st().activeChat?.id).toBe(5);
    expect(st().openTabs.map((t) => t.id)).toEqual([5]);
    expect(st().decryptedMessages).toEqual({ 50: "https://cdn.example/s.webp" });
  });

  it("a chat the user switched to while the chats were loading stays shown", async () => {
    st().setActiveChat(placeholderChat("pkNew"));
    answer("send_message", () => {
      chatsList = [chat(5, { peer_key: "pkNew" })];
      return 50;
    });
    const chats = hold("get_chats");
    const sent = st().sendMessage("pkNew", "первое");
    await settle();
    expect(chats.waiting).toBe(1);

    const other = chat(9);
    st().openTab(other);
    await chats.release();
    await sent;
    await settle();

    expect(st().activeChat).toBe(other);
    expect(callsOf("get_messages").map((a) => a.chatId)).toEqual([9]);
  });

  it("a send from a stored chat reloads it, passing the reply and the optional keys", async () => {
    await openLoaded(chat(2));
    answer("send_message", () => 21);
    rowsOf[2] = [msg(21, 2, { plaintext: "ответ" })];
    calls.length = 0;

    await st().sendMessage("pk2", "ответ", 20, 3600, 1700000000);
    await settle();

    expect(callsOf("send_message")).toEqual([
      { recipientPk: "pk2", text: "ответ", replyTo: 20, expireAfter: 3600, scheduledAt: 1700000000 },
    ]);
    expect(st().decryptedMessages).toEqual({ 21: "ответ" });
    expect(callsOf("get_messages")).toEqual([{ chatId: 2, limit: 50 }]);
  });
});

describe("race guards", () => {
  // The former chat (1) has an envelope; the chat switched to (2) a stored text.
  const formerRows = () => [msg(10, 1, { content: '{"ciphertext":"former"}' })];
  const heldFor: [string, (a: Args) => boolean][] = [
    ["get_messages", (a) => a.chatId === 1],
    ["decrypt_message_text", (a) => a.encryptedJson === '{"ciphertext":"former"}'],
    ["get_reactions", (a) => a.chatId === 1],
  ];

  it.each(heldFor)("a pending %s of the former chat lands nowhere after a switch", async (cmd, when) => {
    rowsOf[1] = formerRows();
    opened['{"ciphertext":"former"}'] = "прежний чат";
    reactionsOf[1] = [reaction(1, 10, "pkA", "👍")];
    rowsOf[2] = [msg(20, 2, { plaintext: "текущий чат" })];
    reactionsOf[2] = [reaction(2, 20, "pkB", "🔥")];
    const pending = hold(cmd, when);

    st().openTab(chat(1));
    await settle();
    expect(pending.waiting).toBe(1);
    st().openTab(chat(2));
    await settle();
    await pending.release();

    expect(st().activeChat?.id).toBe(2);
    expect(st().messages).toEqual(rowsOf[2]);
    expect(st().decryptedMessages).toEqual({ 20: "текущий чат" });
    expect(st().reactions).toEqual({ 20: reactionsOf[2] });
  });

  it("a page that arrives after the user left the chat is not shown in the placeholder either", async () => {
    rowsOf[1] = formerRows();
    const pending = hold("get_messages");
    st().openTab(chat(1));
    st().openTab(placeholderChat("pkNew"));
    await pending.release();
    expect(st().messages).toEqual([]);
    expect(st().decryptedMessages).toEqual({});
  });
});

describe("loadMoreMessages", () => {
  const older = (before: unknown) => before !== undefined;

  it("prepends only rows not shown by the time they arrive, new texts win, and answers the number fetched", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "десять" }), msg(11, 1, { plaintext: "одиннадцать" })];
    await openLoaded(chat(1));

    // The program answers the older page with rows 8 and 9 (9 with a newer text).
    answer("get_messages", ({ chatId, before }) =>
      older(before)
        ? [msg(8, 1, { plaintext: "восемь" }), msg(9, 1, { plaintext: "девять, исправлено" })]
        : (rowsOf[chatId as number] ?? []),
    );
    const page = hold("get_messages", (a) => older(a.before));

    const more = st().loadMoreMessages(1, 1010);
    await settle();
    expect(callsOf("get_messages").at(-1)).toEqual({ chatId: 1, limit: 50, before: 1010 });

    // Meanwhile a refresh brought row 9 in.
    rowsOf[1] = [msg(9, 1, { plaintext: "девять" }), ...rowsOf[1]];
    await st().loadMessages(1);
    expect(st().messages.map((m) => m.id)).toEqual([9, 10, 11]);

    await page.release();
    expect(await more).toBe(2);
    expect(st().messages.map((m) => m.id)).toEqual([8, 9, 10, 11]);
    expect(st().decryptedMessages).toEqual({
      8: "восемь", 9: "девять, исправлено", 10: "десять", 11: "одиннадцать",
    });
  });

  it("answers 0 without a command when the chat is not the active one", async () => {
    await openLoaded(chat(1));
    calls.length = 0;
    expect(await st().loadMoreMessages(2, 1000)).toBe(0);
    expect(commands()).toEqual([]);
  });

  it("answers 0 and keeps the rows when the page fails or is empty", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "десять" })];
    await openLoaded(chat(1));
    expect(await st().loadMoreMessages(1, 1010)).toBe(0);
    fail("get_messages", "database is locked");
    expect(await st().loadMoreMessages(1, 1010)).toBe(0);
    expect(st().messages).toEqual(rowsOf[1]);
    expect(st().decryptedMessages).toEqual({ 10: "десять" });
  });

  it.each([
    ["get_messages", (a: Args) => older(a.before)],
    ["decrypt_message_text", (a: Args) => a.encryptedJson === '{"ciphertext":"old"}'],
  ])("answers 0 and adds nothing to the new chat when it changes while %s is pending", async (cmd, when) => {
    rowsOf[1] = [msg(10, 1, { plaintext: "десять" })];
    await openLoaded(chat(1));
    // The older page holds one envelope.
    rowsOf[1] = [msg(9, 1, { content: '{"ciphertext":"old"}' }), ...rowsOf[1]];
    opened['{"ciphertext":"old"}'] = "старое";
    rowsOf[2] = [msg(20, 2, { plaintext: "двадцать" })];
    const pending = hold(cmd, when);

    const more = st().loadMoreMessages(1, 1010);
    await settle();
    expect(pending.waiting).toBe(1);
    await openLoaded(chat(2));
    await pending.release();

    expect(await more).toBe(0);
    expect(st().messages).toEqual(rowsOf[2]);
    expect(st().decryptedMessages).toEqual({ 20: "двадцать" });
  });
});

describe("refreshing the open chat", () => {
  // A history of n rows, ids 1..n, with texts, and a program that pages it by `limit`.
  function history(n: number): DbMessage[] {
    return Array.from({ length: n }, (_, i) => msg(i + 1, 1, { plaintext: `m${i + 1}` }));
  }
  beforeEach(() => {
    answer("get_messages", ({ chatId, limit, before }) => {
      const rows = (rowsOf[chatId as number] ?? []).filter((r) => before === undefined || r.timestamp < (before as number));
      return rows.slice(Math.max(0, rows.length - (limit as number)));
    });
  });

  it("keeps the older pages scrolled back to and adds what came in, opening only the new rows", async () => {
    rowsOf[1] = history(120);
    await openLoaded(chat(1));
    await st().loadMoreMessages(1, st().messages[0].timestamp);
    expect(st().messages).toHaveLength(100);
    const first = st().messages[0];

    // One message in, one changed its status, one more whose text must be opened.
    rowsOf[1] = [
      ...history(120).map((r) => (r.id === 120 ? { ...r, status: "read" } : r)),
      msg(121, 1, { plaintext: "новое" }),
      msg(122, 1, { content: '{"ciphertext":"new"}' }),
    ];
    opened['{"ciphertext":"new"}'] = "открыто";
    calls.length = 0;
    await st().loadMessages(1);
    await settle();

    expect(st().messages.map((m) => m.id)).toEqual(Array.from({ length: 102 }, (_, i) => 21 + i));
    expect(st().messages[0]).toBe(first);
    expect(st().messages.find((m) => m.id === 120)?.status).toBe("read");
    expect(st().decryptedMessages[21]).toBe("m21");
    expect(st().decryptedMessages[121]).toBe("новое");
    expect(st().decryptedMessages[122]).toBe("открыто");
    expect(callsOf("decrypt_message_text")).toEqual([{ encryptedJson: '{"ciphertext":"new"}' }]);
  });

  it("reads back until the latest page joins the loaded rows, so no message between goes missing", async () => {
    rowsOf[1] = history(60);
    await openLoaded(chat(1));
    expect(st().messages.map((m) => m.id)[0]).toBe(11);

    // 130 messages came in while the chat was open: more than two pages.
    rowsOf[1] = history(190);
    await st().loadMessages(1);
    await settle();

    expect(st().messages.map((m) => m.id)).toEqual(Array.from({ length: 180 }, (_, i) => 11 + i));
    expect(Object.keys(st().decryptedMessages)).toHaveLength(180);
  });

  it("a row gone from the span of the latest page leaves; older rows stay", async () => {
    rowsOf[1] = history(100);
    await openLoaded(chat(1));
    await st().loadMoreMessages(1, st().messages[0].timestamp);
    rowsOf[1] = history(100).filter((r) => r.id !== 90);
    await st().loadMessages(1);
    await settle();
    expect(st().messages.map((m) => m.id)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1).filter((id) => id !== 90));
    expect(st().decryptedMessages[90]).toBeUndefined();
  });
});

describe("history within one second", () => {
  // n rows, ids 1..n, all stored in the same second, and a program that pages them as the
  // back end does: by time alone, or by (time, id) when the id is given.
  function burst(n: number): DbMessage[] {
    return Array.from({ length: n }, (_, i) => msg(i + 1, 1, { timestamp: 5000, plaintext: `m${i + 1}` }));
  }
  const ids = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  beforeEach(() => {
    answer("get_messages", ({ chatId, limit, before, beforeId }) => {
      const rows = (rowsOf[chatId as number] ?? []).filter((r) =>
        before === undefined ? true
          : beforeId === undefined ? r.timestamp < (before as number)
            : r.timestamp < (before as number) || (r.timestamp === before && r.id < (beforeId as number)));
      return rows.slice(Math.max(0, rows.length - (limit as number)));
    });
  });

  it("an older page starts right before the oldest loaded row", async () => {
    rowsOf[1] = burst(120);
    await openLoaded(chat(1));
    expect(st().messages[0].id).toBe(71);

    const oldest = st().messages[0];
    expect(await st().loadMoreMessages(1, oldest.timestamp, oldest.id)).toBe(50);
    expect(callsOf("get_messages").at(-1)).toEqual({ chatId: 1, limit: 50, before: 5000, beforeId: 71 });
    expect(st().messages.map((m) => m.id)).toEqual(ids(21, 120));
  });

  it("a refresh reads back through the second until it joins the loaded rows", async () => {
    rowsOf[1] = burst(60);
    await openLoaded(chat(1));
    rowsOf[1] = burst(190);
    calls.length = 0;
    await st().loadMessages(1);
    await settle();

    expect(callsOf("get_messages").slice(1)).toEqual([
      { chatId: 1, limit: 50, before: 5000, beforeId: 141 },
      { chatId: 1, limit: 50, before: 5000, beforeId: 91 },
    ]);
    expect(st().messages.map((m) => m.id)).toEqual(ids(11, 190));
  });

  it.each([
    ["a loaded row stored after the page's first is inside its span: gone when the page lacks it",
      [1, 2, 3, 4], [2, 4], false, [1, 2, 4]],
    ["a page starting inside the second of the newest loaded row, before it, reaches it",
      [1, 2, 5], [3, 4, 6], false, [1, 2, 3, 4, 6]],
    ["a page starting after the newest loaded row in the same second does not reach it",
      [1, 2], [4, 5], false, null],
  ])("merging the latest page: %s", (_name, loaded, latest, complete, want) => {
    const rows = (list: number[]) => list.map((id) => msg(id, 1, { timestamp: 7 }));
    const merged = mergeLatest(rows(loaded), rows(latest), complete);
    expect(merged === null ? null : merged.map((m) => m.id)).toEqual(want);
  });
});

describe("reactions, edits and deletions from events", () => {
  it("an add already present changes nothing; a remove takes every entry of that sender and emoji", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    reactionsOf[1] = [
      reaction(1, 10, "pkA", "👍"), reaction(2, 10, "pkA", "👍"), reaction(3, 10, "pkB", "👍"),
      reaction(4, 10, "pkA", "❤"),
    ];
    await openLoaded(chat(1));
    const before = st().reactions;

    st().updateReaction(10, "pkB", "👍", "add");
    expect(st().reactions).toBe(before);

    vi.spyOn(Date, "now").mockReturnValue(1_700_000_123_456);
    st().updateReaction(11, "pkC", "🔥", "add");
    expect(st().reactions[11]).toEqual([
      { id: 1_700_000_123_456, message_id: 11, sender_key: "pkC", emoji: "🔥", created_at: 1_700_000_123 },
    ]);

    st().updateReaction(10, "pkA", "👍", "remove");
    expect(st().reactions[10].map((r) => r.id)).toEqual([3, 4]);
  });

  it("an edit stamps the row and replaces its text; a delete marks it; rows of other chats are left alone", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "было" }), msg(11, 1, { plaintext: "второе" })];
    await openLoaded(chat(1));
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_900);

    st().applyMessageEdit(10, "стало");
    st().applyMessageDelete(11);
    const after = st();
    st().applyMessageEdit(99, "чужое");
    st().applyMessageDelete(98);

    expect(st()).toBe(after);
    expect(st().messages[0].edited_at).toBe(1_700_000_000);
    expect(st().messages[1].is_deleted).toBe(true);
    expect(st().decryptedMessages).toEqual({ 10: "стало", 11: DELETED_TEXT });
  });
});

describe("a message from the program", () => {
  it("into the open chat reads that chat's latest page only: no reactions, the chat list once", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "было" })];
    reactionsOf[1] = [reaction(1, 10, "pkPeer", "👍")];
    await openLoaded(chat(1));
    rowsOf[1] = [...rowsOf[1], msg(11, 1, { plaintext: "новое" })];
    calls.length = 0;

    await expect(st().onNewMessage(1, "pk1")).resolves.toBe(true);
    await settle();

    expect(commands()).toEqual(["get_messages", "mark_read", "get_chats"]);
    expect(callsOf("get_messages")).toEqual([{ chatId: 1, limit: 50 }]);
    expect(st().messages.map((m) => m.id)).toEqual([10, 11]);
    expect(st().decryptedMessages).toEqual({ 10: "было", 11: "новое" });
    // The reactions read when the chat was opened stay.
    expect(st().reactions[10]).toHaveLength(1);
  });

  it("into another chat reads only the chat list and leaves the open chat as it is", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "было" })];
    await openLoaded(chat(1));
    const shown = st().messages;
    calls.length = 0;

    await expect(st().onNewMessage(2, "pk2")).resolves.toBe(false);
    await settle();

    expect(commands()).toEqual(["get_chats"]);
    expect(st().messages).toBe(shown);
  });

  it("from the contact whose stand-in is open: the stand-in becomes the stored chat and shows it", async () => {
    st().openTab(placeholderChat("pk9"));
    await settle();
    chatsList = [chat(9, { peer_key: "pk9" })];
    rowsOf[9] = [msg(90, 9, { plaintext: "привет" })];

    await expect(st().onNewMessage(9, "pk9")).resolves.toBe(true);
    await settle();

    expect(st().activeChat?.id).toBe(9);
    expect(st().openTabs.map((t) => t.id)).toEqual([9]);
    expect(st().decryptedMessages).toEqual({ 90: "привет" });
  });

  it("is taken as seen when the user opened its chat while the chat list was loading", async () => {
    const list = hold("get_chats");
    const arriving = st().onNewMessage(5, "pk5");
    st().openTab(chat(5));
    await list.release();
    await expect(arriving).resolves.toBe(true);
  });

  it("a read receipt marks the own rows of the open chat with that peer as read, and nothing else", async () => {
    rowsOf[1] = [
      msg(10, 1, { sender_key: "me", status: "sent" }),
      msg(11, 1, { sender_key: "pk1", status: "delivered" }),
      msg(12, 1, { sender_key: "me", status: "delivered" }),
    ];
    await openLoaded(chat(1));
    const before = st();
    st().applyReadReceipt("pk7");
    expect(st()).toBe(before);
    st().applyReadReceipt("pk1");
    expect(st().messages.map((m) => m.status)).toEqual(["read", "delivered", "read"]);
  });
});

describe("typing", () => {
  it("every true notice expires after 4000 ms on its own timer, whatever came meanwhile", () => {
    vi.useFakeTimers();
    st().setTyping("pkA", true);
    vi.advanceTimersByTime(2000);
    st().setTyping("pkA", true);
    st().setTyping("pkB", false);
    expect(st().typingUsers).toEqual({ pkA: true, pkB: false });

    vi.advanceTimersByTime(1999);
    expect(st().typingUsers.pkA).toBe(true);
    vi.advanceTimersByTime(1);
    expect(st().typingUsers).toEqual({ pkB: false });

    st().setTyping("pkA", true);
    vi.advanceTimersByTime(2000);
    // The notice from t=2000 expires now and takes the newer one with it.
    expect(st().typingUsers).toEqual({ pkB: false });
    vi.advanceTimersByTime(10_000);
    expect(st().typingUsers).toEqual({ pkB: false });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("search", () => {
  const hit: SearchResult = {
    msg_id: 1, chat_id: 1, sender_key: "pkA", plaintext: "окно", timestamp: 1, content_type: "text",
    chat_type: "direct", peer_key: "pkA", group_id: null,
  };

  it.each(["", " ", "  я  ", "\tA\n"])("a query %j of under two characters clears the hits without a command", async (q) => {
    store.setState({ searchResults: [hit], searchQuery: "ок" });
    await st().searchMessages(q);
    expect(st().searchResults).toEqual([]);
    expect(st().searchQuery).toBe(q);
    expect(callsOf("search_messages")).toEqual([]);
  });

  it("searches with the query as typed and keeps the hits, or none on failure", async () => {
    answer("search_messages", () => [hit]);
    await st().searchMessages(" ок ");
    expect(callsOf("search_messages")).toEqual([{ query: " ок " }]);
    expect(st().searchResults).toEqual([hit]);

    fail("search_messages", "database is locked");
    await st().searchMessages("окн");
    expect(st().searchResults).toEqual([]);
    expect(st().searchQuery).toBe("окн");

    store.setState({ searchResults: [hit] });
    st().clearSearch();
    expect(st().searchResults).toEqual([]);
    expect(st().searchQuery).toBe("");
  });

  it("an answer to an older query does not replace the hits of the current one", async () => {
    const later: SearchResult = { ...hit, msg_id: 2, plaintext: "окно открыто" };
    answer("search_messages", ({ query }) => (query === "окно" ? [hit] : [later]));
    const first = hold("search_messages", (a) => a.query === "окно");
    const slow = st().searchMessages("окно");
    await st().searchMessages("окно откр");
    await first.release();
    await slow;
    expect(st().searchResults).toEqual([later]);
    expect(st().searchQuery).toBe("окно откр");
  });
});

describe("the chat list", () => {
  it("loadChats replaces the list, and on failure passes the text on and keeps it", async () => {
    const first = [chat(1)];
    answer("get_chats", () => first);
    await st().loadChats();
    expect(st().chats).toEqual(first);

    fail("get_chats", "database is locked");
    await expect(st().loadChats()).rejects.toBe("database is locked");
    expect(st().chats).toEqual(first);
  });
});

describe("changes on the back end", () => {
  // Each action with its command; a failure must leave every key as it was and run nothing else.
  const actions: [string, string, (s: UiState) => Promise<unknown>][] = [
    ["sendMessage", "send_message", (s) => s.sendMessage("pk1", "привет")],
    ["addContact", "send_contact_request", (s) => s.addContact("pkA", "Аня")],
    ["deleteContact", "delete_contact", (s) => s.deleteContact("pkA")],
    ["addReaction", "add_reaction_cmd", (s) => s.addReaction(10, 1, "👍")],
    ["removeReaction", "remove_reaction_cmd", (s) => s.removeReaction(10, 1, "👍")],
    ["editMessage", "edit_message_cmd", (s) => s.editMessage(10, 1, "новое")],
    ["deleteMessage", "delete_message_cmd", (s) => s.deleteMessage(10, 1)],
    ["createGroup", "create_group", (s) => s.createGroup("Команда", ["pkA"])],
    ["sendGroupMessage", "send_group_message", (s) => s.sendGroupMessage("g1", "всем")],
    ["getGroupMembers", "get_group_members", (s) => s.getGroupMembers("g1")],
    ["leaveGroup", "leave_group", (s) => s.leaveGroup("g1")],
    ["deleteGroup", "delete_group", (s) => s.deleteGroup("g1")],
    ["deleteChat", "delete_chat", (s) => s.deleteChat(1)],
    ["sendSticker", "send_sticker", (s) => s.sendSticker("pk1", "st1", "https://cdn.example/st1.webp")],
  ];

  it.each(actions)("%s passes the failure of %s on and leaves the state as it was", async (_, cmd, run) => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    store.setState({ chats: [chat(1)] });
    await openLoaded(chat(1));
    const before = st();
    calls.length = 0;
    fail(cmd, "Not a contact");

    await expect(run(st())).rejects.toBe("Not a contact");
    await settle();

    expect(st()).toBe(before);
    expect(commands()).toEqual([cmd]);
  });

  it("a deleted message is marked at once and the chats are refreshed", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    await openLoaded(chat(1));
    answer("delete_message_cmd", () => null);
    chatsList = [chat(1, { last_message: "" })];
    await st().deleteMessage(10, 1);
    expect(callsOf("delete_message_cmd")).toEqual([{ msgId: 10, chatId: 1 }]);
    expect(st().messages[0].is_deleted).toBe(true);
    expect(st().decryptedMessages[10]).toBe(DELETED_TEXT);
    expect(st().chats).toEqual(chatsList);
  });

  it("reactions and edits wait for the program's event to change the state", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    await openLoaded(chat(1));
    for (const cmd of ["add_reaction_cmd", "remove_reaction_cmd", "edit_message_cmd"]) answer(cmd, () => null);
    const before = st();
    await st().addReaction(10, 1, "👍");
    await st().removeReaction(10, 1, "👍");
    await st().editMessage(10, 1, "новое");
    expect(st()).toBe(before);
    expect(callsOf("add_reaction_cmd")).toEqual([{ msgId: 10, chatId: 1, emoji: "👍" }]);
    expect(callsOf("edit_message_cmd")).toEqual([{ msgId: 10, chatId: 1, newText: "новое" }]);
  });

  it("a deleted chat closes its tab: the last remaining tab becomes active, and it is not offered again", async () => {
    rowsOf[1] = [msg(10, 1, { plaintext: "a" })];
    rowsOf[3] = [msg(30, 3, { plaintext: "c" })];
    chatsList = [chat(1), chat(2), chat(3)];
    st().openTab(chat(2));
    st().togglePinTab(2);
    st().openTab(chat(3));
    await openLoaded(chat(1));
    answer("delete_chat", () => null);

    // An inactive chat: its tab goes, the open one stays as it was.
    await st().deleteChat(2);
    expect(st().chats.map((c) => c.id)).toEqual([1, 3]);
    expect(st().openTabs.map((t) => t.id)).toEqual([3, 1]);
    expect(st().pinnedTabIds).toEqual(new Set());
    expect(st().activeChat?.id).toBe(1);
    expect(st().messages).toHaveLength(1);

    // The active chat: the last remaining tab is shown and loaded.
    calls.length = 0;
    await st().deleteChat(1);
    await settle();
    expect(st().openTabs.map((t) => t.id)).toEqual([3]);
    expect(st().activeChat?.id).toBe(3);
    expect(st().activeTabId).toBe(3);
    expect(st().decryptedMessages).toEqual({ 30: "c" });
    expect(st().recentlyClosedTabs).toEqual([]);

    await st().deleteChat(3);
    expect(st().openTabs).toEqual([]);
    expect(st().activeChat).toBeNull();
    expect(st().activeTabId).toBeNull();
    expect(st().messages).toEqual([]);
  });

  it("a group is created and listed; a failed refresh afterwards does not turn the success into a failure", async () => {
    answer("create_group", () => "g-new");
    chatsList = [chat(3, { chat_type: "group", group_id: "g-new" })];
    expect(await st().createGroup("Команда", ["pkA", "pkB"])).toBe("g-new");
    expect(callsOf("create_group")).toEqual([{ name: "Команда", memberPks: ["pkA", "pkB"] }]);
    expect(st().chats).toEqual(chatsList);

    fail("get_chats", "database is locked");
    expect(await st().createGroup("Вторая", [])).toBe("g-new");
    expect(st().chats).toEqual(chatsList);
  });

  it("a group message reloads the chats, and the messages when that group is open", async () => {
    const group = chat(3, { chat_type: "group", peer_key: null, group_id: "g1" });
    rowsOf[3] = [msg(30, 3, { plaintext: "всем" })];
    await openLoaded(group);
    answer("send_group_message", () => null);
    calls.length = 0;

    await st().sendGroupMessage("g2", "другим");
    expect(commands()).toEqual(["send_group_message", "get_chats"]);

    calls.length = 0;
    rowsOf[3] = [...rowsOf[3], msg(31, 3, { plaintext: "ещё" })];
    await st().sendGroupMessage("g1", "ещё");
    expect(callsOf("send_group_message")).toEqual([{ groupId: "g1", text: "ещё" }]);
    expect(st().decryptedMessages).toEqual({ 30: "всем", 31: "ещё" });
  });

  it("typing notices and pins swallow failures; pins without a server chat send nothing", async () => {
    fail("send_typing", "Not connected to server");
    fail("server_pin_message", "Not authenticated");
    fail("server_unpin_message", "Not authenticated");
    await expect(st().sendTyping("pkA", true)).resolves.toBeUndefined();
    await expect(st().pinMessage("srv-1", 10)).resolves.toBeUndefined();
    await expect(st().unpinMessage("srv-1")).resolves.toBeUndefined();
    expect(callsOf("send_typing")).toEqual([{ recipientPk: "pkA", isTyping: true }]);
    // The program reads the message id as text: a number is sent as one.
    expect(callsOf("server_pin_message")).toEqual([{ chatServerId: "srv-1", messageId: "10" }]);

    calls.length = 0;
    await st().pinMessage("", 10);
    await st().unpinMessage("");
    expect(commands()).toEqual([]);
  });
});
