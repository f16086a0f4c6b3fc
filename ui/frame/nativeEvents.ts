// What the window does with each event of the program: messages, contacts, the server link,
// calls, the tray and the organisation workspace. Subscribed once per window.
//
// Handlers that wait for a command read the store again afterwards: the user may have
// switched chats meanwhile. Payload fields are checked for their type, and peer texts are
// only ever handed on as text.
import { listen, type Unlisten } from "../api/core";
import { partLog } from "../common/log";
import * as sounds from "../chat/sounds";
import type { UiState } from "../store/state";
import type { CalendarEvent, OrgMessage, ServerObject, Toast } from "../store/records";
import { notifyIfHidden } from "./notify";
import { contactName, findContact } from "../common/names";
import { callerName, giftToast, isPageName, isStatusName } from "./rules";

export interface IncomingCall {
  fromPk: string;
  fromName: string;
  callType: "audio" | "video";
  offer: unknown;
}

export interface StoreAccess {
  getState(): UiState;
}

export interface EventDeps {
  store: StoreAccess;
  // A chat window of its own: the main window (always there, if hidden) stores the status,
  // answers calls and raises the toasts, sounds and notifications; a chat window only shows
  // what concerns its chat, so nothing is raised twice.
  detached?: boolean;
  // Shows the call, or answers it as busy; true when it was shown.
  onIncomingCall(call: IncomingCall): boolean;
  // The sounds, replaceable for tests; each checks the settings itself.
  sounds?: Pick<typeof sounds, "playMessageChime" | "playContactOnline" | "playContactOffline" | "playNudgeBuzz">;
}

type Obj = Record<string, unknown>;

const obj = (v: unknown): Obj | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// Store actions that load lists pass their failures on; in an event handler they end here.
const log = partLog("events");

const NUDGE_MS = 600;
// Toasts that peers' events raise stand at most this many at a time: a flood of messages or
// nudges pushes the oldest out instead of covering the window.
export const MAX_TOASTS = 5;

function shakeWindow(): void {
  const body = document.body;
  body.classList.remove("nudge-shake");
  void body.offsetWidth; // restart the animation when nudges come in quick succession
  body.classList.add("nudge-shake");
  window.setTimeout(() => body.classList.remove("nudge-shake"), NUDGE_MS);
}

// Workspace events pass their payload on unchanged to the store's handler of the same name.
const ORG_EVENTS: readonly [string, (s: UiState, p: Obj) => void][] = [
  ["org-message", (s, p) => s.onWsOrgMessage(p as unknown as OrgMessage)],
  ["org-message-updated", (s, p) => s.onWsOrgMessageUpdated(p as unknown as OrgMessage)],
  ["org-message-deleted", (s, p) => s.onWsOrgMessageDeleted(p as { id: string; channel_id: string })],
  ["org-typing", (s, p) => s.onWsOrgTyping(p as { sender_pk: string; channel_id: string; nickname: string; is_typing: boolean })],
  ["org-reaction", (s, p) => s.onWsOrgReaction(p as { message_id: string; reactions: unknown })],
  ["org-pin-update", (s, p) => s.onWsOrgPinUpdate(p as { channel_id: string; pinned: unknown })],
  ["org-file-uploaded", (s, p) => s.onWsOrgFileUploaded(p as ServerObject & { channel_id?: string })],
  ["org-file-deleted", (s, p) => s.onWsOrgFileDeleted(p as { file_id: string; channel_id: string })],
  ["org-calendar-created", (s, p) => s.onWsCalendarCreated(p as unknown as CalendarEvent)],
  ["org-calendar-updated", (s, p) => s.onWsCalendarUpdated(p as unknown as CalendarEvent)],
  ["org-calendar-deleted", (s, p) => s.onWsCalendarDeleted(p as { event_id: string })],
  ["org-calendar-rsvp", (s, p) => s.onWsCalendarRSVP(p as { event_id: string; user_pk: string; status: string })],
];

export function subscribeNativeEvents(deps: EventDeps): Unlisten {
  const { store } = deps;
  const play = deps.sounds ?? sounds;
  const get = () => store.getState();
  // A chat window raises nothing of its own: the main window (always there, if hidden) does,
  // so every toast, chime and notification comes once whatever the number of windows.
  const raising = deps.detached !== true;
  const toast = (t: Omit<Toast, "id">) => {
    if (!raising) return;
    const shown = get().toasts;
    for (const old of shown.slice(0, Math.max(0, shown.length - MAX_TOASTS + 1))) get().removeToast(old.id);
    get().addToast(t);
  };
  const chime = () => {
    if (raising) void play.playMessageChime().catch(() => undefined);
  };
  const notify = (title: string, body: string) => {
    if (raising) notifyIfHidden(title, body);
  };

  const offs: Unlisten[] = [];
  // Every handler is fenced: one bad payload never breaks the window or the other handlers.
  const on = (event: string, handler: (payload: unknown) => void | Promise<void>) => {
    offs.push(
      listen(event, (payload) => {
        try {
          const r = handler(payload);
          if (r) r.catch((e) => log.warn(event, e));
        } catch (e) {
          log.warn(event, e);
        }
      }),
    );
  };

  on("new-message", async (raw) => {
    const p = obj(raw);
    const chatId = num(p?.chat_id);
    if (!p || chatId === null) return;
    const senderPk = str(p.sender_pk);
    // A message into the chat shown is seen there; only others are announced.
    let shown = false;
    try {
      shown = await get().onNewMessage(chatId, senderPk);
    } catch (e) {
      log.warn("new-message: chats", e);
    }
    if (shown) return;
    const s = get();
    const title = str(p.sender_name) || (senderPk ? callerName(s.contacts, senderPk) : "") || "Новое сообщение";
    const body = str(p.preview);
    toast({ type: "message", title, body, chatId, senderPk: senderPk || undefined });
    chime();
    // The program raises no desktop notification of its own for a message: this one, shown
    // only while the window is hidden, is the single one the user gets.
    notify(title, body);
  });

  on("contact-request", (raw) => {
    const p = obj(raw);
    if (!p) return;
    log.quietly("contact-request", get().loadContactRequests());
    const title = "Запрос контакта";
    const body = `${str(p.nickname)} хочет добавить вас в контакты`;
    toast({ type: "request", title, body, senderPk: str(p.sender_pk) || undefined });
    chime();
    notify(title, body);
  });

  // The program has just stored the peer who accepted the user's request as a contact.
  on("contact-accepted", (raw) => {
    if (!obj(raw)) return;
    log.quietly("contact-accepted: contacts", get().loadContacts());
    log.quietly("contact-accepted: requests", get().loadContactRequests());
  });

  on("navigate", (raw) => {
    if (isPageName(raw)) get().setPage(raw);
  });

  on("tray-status-change", (raw) => {
    if (!isStatusName(raw)) return;
    if (deps.detached) get().showMyStatus(raw);
    // The tray has called the main window's hook with the same status already.
    else if (get().myStatus !== raw) get().setMyStatus(raw);
  });

  on("typing", (raw) => {
    const p = obj(raw);
    const pk = str(p?.sender_pk);
    if (pk) get().setTyping(pk, p?.is_typing === true);
  });

  on("contact-status", (raw) => {
    const p = obj(raw);
    const pk = str(p?.pk);
    const status = str(p?.status);
    if (!p || !pk || !status) return;
    const s = get();
    const former = s.contacts.find((c) => c.public_key === pk)?.status;
    const statusText = typeof p.status_text === "string" ? p.status_text : undefined;
    s.updateContactStatus(pk, status, statusText, str(p.avatar));
    if (!raising) return;
    if (status === "online" && former !== "online") void play.playContactOnline().catch(() => undefined);
    else if (status === "offline" && former === "online") void play.playContactOffline().catch(() => undefined);
  });

  on("read-receipt", (raw) => {
    const peer = str(obj(raw)?.peer_pk);
    if (peer) get().applyReadReceipt(peer);
  });

  on("reaction-update", (raw) => {
    const p = obj(raw);
    const id = num(p?.message_id);
    if (!p || id === null) return;
    get().updateReaction(id, str(p.sender_pk), str(p.emoji), str(p.action));
  });

  on("message-edited", (raw) => {
    const p = obj(raw);
    const id = num(p?.message_id);
    if (p && id !== null) get().applyMessageEdit(id, str(p.new_content));
  });

  on("message-deleted", (raw) => {
    const id = num(obj(raw)?.message_id);
    if (id !== null) get().applyMessageDelete(id);
  });

  on("group-invite", () => log.quietly("group-invite", get().loadChats()));

  on("group-message", (raw) => {
    const p = obj(raw);
    if (!p) return;
    const groupId = str(p.group_id);
    const s = get();
    if (groupId && s.activeChat?.group_id === groupId) {
      if (s.activeChat.id > 0) log.quietly("group-message", s.loadMessages(s.activeChat.id));
      return;
    }
    log.quietly("group-message: chats", s.loadChats());
    const chatId = num(p.chat_id) ?? undefined;
    const senderPk = str(p.sender_pk);
    // The layer names no sender today: fall back to the contact, then the group.
    const group = s.chats.find((c) => (chatId !== undefined && c.id === chatId) || (groupId !== "" && c.group_id === groupId));
    const title = str(p.sender_name) || contactName(findContact(s.contacts, senderPk)) ||
      group?.group_name || "Групповой чат";
    const body = str(p.preview);
    toast({ type: "message", title, body, chatId });
    chime();
    notify(title, body);
  });

  on("group-left", () => log.quietly("group-left", get().loadChats()));

  on("group-dissolved", (raw) => {
    const groupId = str(obj(raw)?.group_id);
    const s = get();
    if (groupId && s.activeChat?.group_id === groupId) s.setActiveChat(null);
    log.quietly("group-dissolved", get().loadChats());
  });

  on("outbox-updated", () => log.quietly("outbox-updated", get().loadChats()));

  on("server-connected", () => {
    get().setServerConnected(true);
    log.quietly("server-connected: stickers", get().loadMyStickers());
  });
  on("server-disconnected", () => get().setServerConnected(false));
  on("server-auth-failed", () => get().setServerConnected(false));

  on("gift-received", (raw) => {
    const p = obj(raw);
    if (!p) return;
    const { title, body } = giftToast(str(p.gift_name), str(p.from_name), str(p.message));
    toast({ type: "message", title, body });
  });

  on("call-invite", (raw) => {
    const p = obj(raw);
    const fromPk = str(p?.from_pk);
    // A chat window cannot answer a call: the main window does.
    if (!p || !fromPk || deps.detached) return;
    const fromName = callerName(get().contacts, fromPk);
    const shown = deps.onIncomingCall({ fromPk, fromName, callType: p.call_type === "video" ? "video" : "audio", offer: p.data });
    if (!shown) return;
    notify("📞 Входящий звонок", `${fromName} звонит вам`);
    toast({ type: "message", title: "📞 Входящий звонок", body: fromName });
  });

  on("nudge", (raw) => {
    const senderPk = str(obj(raw)?.sender_pk);
    if (!raising) return;
    shakeWindow();
    void play.playNudgeBuzz().catch(() => undefined);
    const name = contactName(findContact(get().contacts, senderPk)) || "Контакт";
    const title = "🔔 Жужжалка!";
    const body = `${name} вас разбудил!`;
    toast({ type: "message", title, body, senderPk: senderPk || undefined });
    notify(title, body);
  });

  // Files the desktop window saved for the page (an export, a received file): where each went.
  // Under the browser bridge the browser saves them itself and these never come.
  on("download-finished", (raw) => {
    const path = str(obj(raw)?.path);
    if (path) toast({ type: "success", title: `Файл сохранён: ${path}` });
  });
  on("download-failed", (raw) => {
    const p = obj(raw);
    if (!p) return;
    const fileName = str(p.fileName);
    toast({ type: "error", title: `Не удалось сохранить файл: ${str(p.error)}`, body: fileName || undefined });
  });

  for (const [event, handler] of ORG_EVENTS) {
    on(event, (raw) => {
      const p = obj(raw);
      if (p) handler(get(), p);
    });
  }

  on("org-meeting-update", (raw) => {
    const p = obj(raw);
    if (p) get().onWsMeetingUpdate(str(p.type), p.payload);
  });
  on("org-task-update", (raw) => {
    const p = obj(raw);
    if (p) get().onWsTaskUpdate(str(p.type), p.payload);
  });

  return () => {
    for (const off of offs.splice(0)) off();
  };
}
