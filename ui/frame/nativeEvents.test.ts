// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MAX_TOASTS, subscribeNativeEvents, type IncomingCall, type StoreAccess } from "./nativeEvents";
import type { UiState } from "../store/state";
import type { DbChat, DbContact, Toast } from "../store/records";

// A fake transport that delivers events by hand and records the commands the frame sends.
const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
const invoked: { cmd: string; args: unknown }[] = [];
const emit = (event: string, payload?: unknown) => {
  for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
};

beforeEach(() => {
  listeners.clear();
  invoked.length = 0;
  window.__TARNIK__ = {
    invoke: (cmd, args) => {
      invoked.push({ cmd, args });
      return Promise.resolve(null);
    },
    listen: (event, h) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(h);
      return () => listeners.get(event)!.delete(h);
    },
  };
});
afterEach(() => {
  delete window.__TARNIK__;
  Object.defineProperty(document, "hidden", { configurable: true, value: false });
});

const chat = (id: number, peer: string | null, extra: Partial<DbChat> = {}): DbChat => ({
  id, chat_type: peer ? "direct" : "group", peer_key: peer, group_id: null, created_at: 0, last_message: null,
  last_message_time: null, unread_count: 0, group_name: null, ...extra,
});
const contact = (pk: string, nickname: string, status = "offline", local_alias: string | null = null) =>
  ({ public_key: pk, nickname, status, local_alias }) as DbContact;

// Just the part of the store the handlers touch, with recorded actions.
function fakeStore(init: Partial<UiState> = {}) {
  let state = {
    activeChat: null, chats: [], contacts: [], messages: [], toasts: [] as Toast[],
    ...init,
  } as unknown as UiState;
  let nextId = 1;
  const actions = {
    loadChats: vi.fn(async () => undefined),
    loadMessages: vi.fn(async () => undefined),
    // The store's answer: whether the message went into the chat shown.
    onNewMessage: vi.fn(async (chatId: number, senderPk: string) => {
      const open = state.activeChat;
      return !!open && (open.id === chatId || open.peer_key === senderPk);
    }),
    applyReadReceipt: vi.fn(),
    showMyStatus: vi.fn(),
    loadContactRequests: vi.fn(async () => undefined),
    loadContacts: vi.fn(async () => undefined),
    loadMyStickers: vi.fn(async () => undefined),
    setActiveChat: vi.fn((c: DbChat | null) => { state = { ...state, activeChat: c }; }),
    addToast: vi.fn((t: Omit<Toast, "id">) => {
      state = { ...state, toasts: [...state.toasts, { id: nextId++, ...t }] };
    }),
    removeToast: vi.fn((id: number) => { state = { ...state, toasts: state.toasts.filter((t) => t.id !== id) }; }),
    setPage: vi.fn(),
    setMyStatus: vi.fn(),
    setServerConnected: vi.fn(),
    updateContactStatus: vi.fn(),
    onWsOrgMessage: vi.fn(),
    onWsTaskUpdate: vi.fn(),
  };
  const store: StoreAccess = {
    getState: () => ({ ...state, ...actions }) as UiState,
  };
  return { store, actions, patch: (p: Partial<UiState>) => { state = { ...state, ...p }; }, get state() { return state; } };
}

function mount(init: Partial<UiState> = {}, opts: { detached?: boolean; busy?: boolean } = {}) {
  const s = fakeStore(init);
  const calls: IncomingCall[] = [];
  const sounds = {
    playMessageChime: vi.fn(async () => undefined),
    playContactOnline: vi.fn(async () => undefined),
    playContactOffline: vi.fn(async () => undefined),
    playNudgeBuzz: vi.fn(async () => undefined),
  };
  const off = subscribeNativeEvents({
    store: s.store,
    detached: opts.detached,
    onIncomingCall: (c) => {
      if (opts.busy) return false;
      calls.push(c);
      return true;
    },
    sounds,
  });
  return Object.assign(s, { calls, sounds, off });
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const notified = () => invoked.filter((c) => c.cmd === "shell:notification.notify").map((c) => c.args);

describe("subscriptions", () => {
  it("listens to every event once and lets go of all of them", () => {
    const m = mount();
    const count = [...listeners.values()].reduce((n, s) => n + s.size, 0);
    expect(count).toBe(38);
    m.off();
    expect([...listeners.values()].every((s) => s.size === 0)).toBe(true);
  });

  it("a handler that throws does not break the window", () => {
    const m = mount();
    m.actions.setServerConnected.mockImplementation(() => { throw new Error("boom"); });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(() => emit("server-disconnected")).not.toThrow();
    expect(warn).toHaveBeenCalled();
  });
});

describe("new-message", () => {
  it("hands the chat and sender to the store and announces nothing the chat shown takes in", async () => {
    let release!: (shown: boolean) => void;
    const m = mount({ activeChat: chat(3, "OTHER") });
    m.actions.onNewMessage.mockImplementationOnce(() => new Promise<boolean>((r) => (release = r)));
    emit("new-message", { chat_id: 5, sender_pk: "PEER", sender_name: "Пётр", preview: "привет" });
    expect(m.actions.onNewMessage).toHaveBeenCalledWith(5, "PEER");
    // The store decides once the chat list is in: the user opened the chat meanwhile.
    release(true);
    await flush();
    expect(m.actions.addToast).not.toHaveBeenCalled();
    expect(m.sounds.playMessageChime).not.toHaveBeenCalled();
  });

  it("for another chat: toast and chime; one desktop notification, and only while hidden", async () => {
    const m = mount({ activeChat: chat(3, "OTHER") });
    emit("new-message", { chat_id: 5, sender_pk: "PEER", sender_name: "Пётр", preview: "привет" });
    await flush();
    expect(m.state.toasts).toMatchObject([{ type: "message", title: "Пётр", body: "привет", chatId: 5, senderPk: "PEER" }]);
    expect(m.sounds.playMessageChime).toHaveBeenCalledTimes(1);
    expect(notified()).toEqual([]);

    // Hidden: the program raises none of its own, so the page's is the one notification,
    // for a named message and a sticker alike.
    Object.defineProperty(document, "hidden", { configurable: true, value: true });
    emit("new-message", { chat_id: 5, sender_pk: "PEER", sender_name: "Пётр", preview: "ещё" });
    await flush();
    expect(notified()).toEqual([{ title: "Пётр", body: "ещё" }]);
    emit("new-message", { chat_id: 5, sender_pk: "PEER", preview: "[Стикер]" });
    await flush();
    expect(notified()).toEqual([{ title: "Пётр", body: "ещё" }, { title: "PEER", body: "[Стикер]" }]);
  });

  it("a chat window raises no toast, sound or notification: the main window does, once", async () => {
    const m = mount({ activeChat: chat(3, "OTHER") }, { detached: true });
    Object.defineProperty(document, "hidden", { configurable: true, value: true });
    emit("new-message", { chat_id: 5, sender_pk: "PEER", preview: "[Стикер]" });
    emit("contact-request", { sender_pk: "PEER", nickname: "p" });
    emit("nudge", { sender_pk: "PEER" });
    emit("contact-status", { pk: "PEER", status: "online" });
    emit("call-invite", { from_pk: "PEER", call_type: "audio" });
    await flush();
    expect(m.actions.addToast).not.toHaveBeenCalled();
    expect(Object.values(m.sounds).every((f) => f.mock.calls.length === 0)).toBe(true);
    expect(notified()).toEqual([]);
    expect(m.calls).toEqual([]);
    // What concerns its own chat still reaches it.
    expect(m.actions.loadContactRequests).toHaveBeenCalled();
  });

  it("a flood of peers' events keeps at most five toasts", async () => {
    const m = mount();
    for (let i = 0; i < 40; i++) emit("nudge", { sender_pk: `P${i}` });
    expect(m.state.toasts).toHaveLength(MAX_TOASTS);
    expect(m.state.toasts.at(-1)?.body).toBe("Контакт вас разбудил!");
  });

  it("a sticker without a sender name is titled with the contact's name", async () => {
    const m = mount({ contacts: [contact("PEER", "petr", "online", "Петя")] });
    emit("new-message", { chat_id: 5, sender_pk: "PEER", preview: "🖼" });
    await flush();
    expect(m.state.toasts[0].title).toBe("Петя");
  });

  it("still tells the user when the store cannot take the message in", async () => {
    const m = mount();
    m.actions.onNewMessage.mockRejectedValue("db locked");
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    emit("new-message", { chat_id: 5, sender_pk: "PEER", sender_name: "Пётр", preview: "привет" });
    await flush();
    expect(m.actions.addToast).toHaveBeenCalledTimes(1);
  });
});

describe("other events", () => {
  it("contact-accepted reloads the contacts and the requests, and nothing else", () => {
    const m = mount();
    emit("contact-accepted", { pk: "PEER", nickname: "" });
    expect(m.actions.loadContacts).toHaveBeenCalledTimes(1);
    expect(m.actions.loadContactRequests).toHaveBeenCalledTimes(1);
    expect(m.state.toasts).toEqual([]);
    emit("contact-accepted", "not an object");
    expect(m.actions.loadContacts).toHaveBeenCalledTimes(1);
  });

  it("read-receipt hands the peer to the store, and nothing for a payload without one", () => {
    const m = mount();
    for (const bad of [null, {}, { peer_pk: 7 }, "PEER"]) emit("read-receipt", bad);
    expect(m.actions.applyReadReceipt).not.toHaveBeenCalled();
    emit("read-receipt", { peer_pk: "PEER" });
    expect(m.actions.applyReadReceipt).toHaveBeenCalledWith("PEER");
  });

  it.each([
    ["away", "online", "online"],
    ["offline", "online", "online"],
    [undefined, "online", "online"],
    ["online", "online", null],
    ["online", "offline", "offline"],
    ["away", "offline", null],
    ["online", "away", null],
  ])("contact-status %s → %s plays %s", async (former, status, tone) => {
    const m = mount({ contacts: former ? [contact("PK", "x", former)] : [] });
    emit("contact-status", { pk: "PK", status, status_text: "", avatar: "" });
    expect(m.actions.updateContactStatus).toHaveBeenCalledWith("PK", status, "", "");
    expect(m.sounds.playContactOnline).toHaveBeenCalledTimes(tone === "online" ? 1 : 0);
    expect(m.sounds.playContactOffline).toHaveBeenCalledTimes(tone === "offline" ? 1 : 0);
  });

  it.each([
    [{ from_pk: "0123456789ABCDEF", data: { sdp: "x" } }, { fromName: "0123456789", callType: "audio" }],
    [{ from_pk: "KNOWN", call_type: "video" }, { fromName: "Аня", callType: "video" }],
    [{ from_pk: "KNOWN", call_type: "<b>screen</b>" }, { fromName: "Аня", callType: "audio" }],
  ])("call-invite %j opens the call window", (payload, expected) => {
    const m = mount({ contacts: [contact("KNOWN", "anna", "online", "Аня")] });
    emit("call-invite", payload);
    expect(m.calls).toMatchObject([expected]);
    expect(m.state.toasts).toMatchObject([{ title: "📞 Входящий звонок", body: expected.fromName }]);
  });

  it("a call-invite while another call rings or runs is answered busy by the frame: no toast, no notification", () => {
    const m = mount({}, { busy: true });
    Object.defineProperty(document, "hidden", { configurable: true, value: true });
    emit("call-invite", { from_pk: "KNOWN", call_type: "audio" });
    expect(m.actions.addToast).not.toHaveBeenCalled();
    expect(notified()).toEqual([]);
  });

  it("call-invite without a caller is ignored", () => {
    const m = mount();
    emit("call-invite", { call_type: "audio" });
    emit("call-invite", null);
    expect(m.calls).toEqual([]);
    expect(m.actions.addToast).not.toHaveBeenCalled();
  });

  it.each([["navigate", "setPage"], ["tray-status-change", "setMyStatus"]] as const)(
    "%s passes only known names", (event, action) => {
      const m = mount();
      for (const bad of ["", "admin", 42, null, { page: "main" }, "Settings"]) emit(event, bad);
      expect(m.actions[action]).not.toHaveBeenCalled();
      emit(event, event === "navigate" ? "settings" : "dnd");
      expect(m.actions[action]).toHaveBeenCalledWith(event === "navigate" ? "settings" : "dnd");
    },
  );

  it("a chat window shows the tray's status without storing it again; the main window picks it", () => {
    const detached = mount({ myStatus: "online" }, { detached: true });
    emit("tray-status-change", "dnd");
    expect(detached.actions.showMyStatus).toHaveBeenCalledWith("dnd");
    expect(detached.actions.setMyStatus).not.toHaveBeenCalled();
    detached.off();
    const main = mount({ myStatus: "online" });
    emit("tray-status-change", "dnd");
    expect(main.actions.setMyStatus).toHaveBeenCalledWith("dnd");
    expect(main.actions.showMyStatus).not.toHaveBeenCalled();
  });

  it("group-message for the open group reloads it; for another one it tells the user", async () => {
    const group = chat(7, null, { group_id: "G1", group_name: "Клуб" });
    const m = mount({ activeChat: group, chats: [group, chat(8, null, { group_id: "G2", group_name: "Работа" })] });
    emit("group-message", { group_id: "G1", chat_id: 7, preview: "hi" });
    expect(m.actions.loadMessages).toHaveBeenCalledWith(7);
    expect(m.actions.addToast).not.toHaveBeenCalled();
    emit("group-message", { group_id: "G2", chat_id: 8, preview: "hey" });
    expect(m.state.toasts).toMatchObject([{ type: "message", title: "Работа", body: "hey", chatId: 8 }]);
    expect(m.sounds.playMessageChime).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["download-finished", { fileName: "export (1).txt", path: "/home/anna/Загрузки/export (1).txt" },
      { type: "success", title: "Файл сохранён: /home/anna/Загрузки/export (1).txt" }],
    ["download-failed", { fileName: "export.txt", error: "the file could not be written" },
      { type: "error", title: "Не удалось сохранить файл: the file could not be written", body: "export.txt" }],
    ["download-failed", { error: "the download was cancelled" },
      { type: "error", title: "Не удалось сохранить файл: the download was cancelled", body: undefined }],
  ])("%s tells the user where the file went: %j", (event, payload, expected) => {
    const m = mount();
    emit(event, payload);
    expect(m.state.toasts).toEqual([{ id: 1, ...expected }]);
  });

  it.each([
    ["download-finished", null], ["download-finished", {}], ["download-finished", { path: 42 }],
    ["download-finished", "/tmp/x"], ["download-failed", null], ["download-failed", ["error"]],
  ])("%s with the payload %j shows nothing", (event, payload) => {
    const m = mount();
    emit(event, payload);
    expect(m.actions.addToast).not.toHaveBeenCalled();
  });

  it("org events go to the store's handlers with their payload", () => {
    const m = mount();
    emit("org-message", { id: "m1", channel_id: "c1", content: "x" });
    emit("org-task-update", { type: "org_task_deleted", payload: { task_id: "t1" } });
    expect(m.actions.onWsOrgMessage).toHaveBeenCalledWith({ id: "m1", channel_id: "c1", content: "x" });
    expect(m.actions.onWsTaskUpdate).toHaveBeenCalledWith("org_task_deleted", { task_id: "t1" });
  });
});
