// The messaging half of the store: identity, contacts, chats and their tabs, the messages of
// the open chat with their texts and reactions, typing, page and status, toasts, groups,
// local search and the own stickers.
//
// Commands finish in any order, so every update that depends on the state is a function of
// the state at that moment, and whatever arrives for a chat the user has already left is
// dropped: `messages`, `decryptedMessages` and `reactions` always belong to `activeChat`.
import { invoke, errorText } from "../api/core";
import { isSearchable } from "../common/searchQuery";
import { safeFileName } from "../common/safety";
import type { Slice } from "./index";
import type {
  ContactRequest, DbChat, DbContact, DbMessage, GroupMember, Identity, IdentityInfo, MessageReaction,
  SearchResult, ServerStickerPack, StoreData, Toast,
} from "./records";
import type { MessagingActions, MessagingState, UiState } from "./state";

// A contact without a stored chat is opened as a stand-in until the first message creates
// the real chat. Nothing is ever loaded for it. Each contact's stand-in has an id of its own
// (below 0, the same in every window and session, so its draft stays that contact's), so two
// such tabs never mix; -1 is the first of them.
export const PLACEHOLDER_CHAT_ID = -1;

export function isPlaceholder(chat: Pick<DbChat, "id"> | null | undefined): boolean {
  return !!chat && chat.id < 0;
}

// FNV-1a of the key, folded below 0.
export function placeholderId(peerKey: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < peerKey.length; i++) {
    h ^= peerKey.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return -1 - (h % 0x7ffffffe);
}

export function placeholderChat(peerKey: string): DbChat {
  return {
    id: placeholderId(peerKey),
    chat_type: "direct",
    peer_key: peerKey,
    group_id: null,
    created_at: 0,
    last_message: null,
    last_message_time: null,
    unread_count: 0,
    group_name: null,
  };
}

export const DELETED_TEXT = "[Сообщение удалено]";
export const UNDECRYPTABLE_TEXT = "[не удалось расшифровать]";

const PAGE_SIZE = 50;
const TYPING_EXPIRY_MS = 4000;
const RECENTLY_CLOSED_LIMIT = 10;

// Toast ids are unique over the window's life, whichever store raised them.
let nextToastId = 1;

// What to show for a message that could not be opened: an envelope stays hidden behind a
// notice, anything else (an old plain row, a malformed one) is shown as it stands.
export function undecryptedText(content: string | null): string {
  const trimmed = (content ?? "").trim();
  return trimmed.startsWith("{") && trimmed.includes('"ciphertext"') ? UNDECRYPTABLE_TEXT : trimmed;
}

// Content types whose stored envelope holds a file payload.
export const FILE_CONTENT_TYPES: ReadonlySet<string> = new Set(["file", "image", "audio"]);

// Direction controls (embeddings, overrides, isolates and marks). In a file name they serve
// only to disguise it: "photo\u202Egpj.exe" reads as "photoexe.jpg".
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

export function stripBidi(text: string): string {
  return text.replace(BIDI_CONTROLS, "");
}

// A peer's file name as shown and as saved: no folders, no control or direction characters.
export function displayFileName(name: string, fallback = "file"): string {
  const clean = stripBidi(name).trim();
  return clean === "" ? fallback : safeFileName(clean);
}

// The name a file row keeps as its stored text: the name itself for a sent file, the name in
// square brackets for a received one.
export function storedFileName(row: Pick<DbMessage, "plaintext" | "sender_key">, ownKey?: string): string {
  const t = row.plaintext ?? "";
  const bracketed = t.length >= 2 && t.startsWith("[") && t.endsWith("]");
  return bracketed && row.sender_key !== ownKey ? t.slice(1, -1) : t;
}

// What a file, picture or voice message reads as wherever it is taken as text (copy, reply,
// pin, export, search): its name, never the payload.
export function fileLabel(row: Pick<DbMessage, "plaintext" | "sender_key">, ownKey?: string): string {
  return `📎 ${displayFileName(storedFileName(row, ownKey), "Файл")}`;
}

// The text a message row shows. A row that cannot be decrypted never fails the load. A
// file's payload (up to megabytes of Base64) is no display text: its bubble opens it when it
// is drawn (chat/messages/filePayloads.ts).
export async function displayText(row: DbMessage, ownKey?: string): Promise<string> {
  if (row.is_deleted) return DELETED_TEXT;
  if (row.content_type === "sticker" || row.content_type === "system") return row.content ?? "";
  if (FILE_CONTENT_TYPES.has(row.content_type)) return fileLabel(row, ownKey);
  if (row.plaintext) return row.plaintext;
  // Nothing to open: the command would only refuse a missing text.
  if (row.content === null) return "";
  try {
    return await invoke<string>("decrypt_message_text", { encryptedJson: row.content });
  } catch {
    return undecryptedText(row.content);
  }
}

// The texts of rows, all at once; the decryption calls run side by side. A row already
// shown with the same deletion and edit keeps its text (`known`), so a refresh opens only
// what is new.
async function displayTexts(rows: DbMessage[], ownKey: string | undefined,
  known?: { rows: ReadonlyMap<number, DbMessage>; texts: Readonly<Record<number, string>> }): Promise<Record<number, string>> {
  const map: Record<number, string> = {};
  const todo: DbMessage[] = [];
  for (const row of rows) {
    const was = known?.rows.get(row.id);
    const text = known?.texts[row.id];
    if (was && text !== undefined && was.is_deleted === row.is_deleted && was.edited_at === row.edited_at) {
      map[row.id] = text;
    } else {
      todo.push(row);
    }
  }
  const texts = await Promise.all(todo.map((row) => displayText(row, ownKey)));
  todo.forEach((row, i) => {
    map[row.id] = texts[i];
  });
  return map;
}

// Rows of one chat stand in (timestamp, id) order: messages of one second in the order
// they were stored, as the program pages them.
function newerThan(a: DbMessage, b: DbMessage): boolean {
  return a.timestamp > b.timestamp || (a.timestamp === b.timestamp && a.id > b.id);
}

// The page just older than `oldest`, the oldest row loaded: its id breaks ties in time, so a
// page boundary inside one second neither skips nor repeats rows.
function olderPage(chatId: number, oldest: Pick<DbMessage, "timestamp" | "id">): Promise<DbMessage[]> {
  return invoke<DbMessage[]>("get_messages", { chatId, limit: PAGE_SIZE, before: oldest.timestamp, beforeId: oldest.id });
}

// The latest page of a chat laid over what is loaded of it: the page is the truth for its
// own span (rows there that it lacks are gone), older loaded rows stay. Null when the page
// does not reach the loaded rows: the rows between are missing.
export function mergeLatest(loaded: readonly DbMessage[], latest: readonly DbMessage[], complete: boolean): DbMessage[] | null {
  if (loaded.length === 0) return [...latest];
  if (latest.length === 0) return complete ? [] : [...loaded];
  const ids = new Set(latest.map((r) => r.id));
  const first = latest[0];
  const reaches = complete || loaded.some((r) => ids.has(r.id)) || newerThan(loaded[loaded.length - 1], first);
  if (!reaches) return null;
  // A loaded row of the page's first second but stored after its first row is inside the
  // page's span: when the page lacks it, it is gone.
  const older = loaded.filter((r) => !ids.has(r.id) && newerThan(first, r));
  return [...older, ...latest];
}

// How far back a refresh reads to join the loaded history before it starts afresh.
const MAX_JOIN_PAGES = 20;

// The texts of the rows that are loaded, without those of rows that left.
function keepTextsOf(rows: readonly DbMessage[], texts: Readonly<Record<number, string>>): Record<number, string> {
  const out: Record<number, string> = {};
  for (const r of rows) {
    const t = texts[r.id];
    if (t !== undefined) out[r.id] = t;
  }
  return out;
}

function groupReactions(rows: MessageReaction[]): Record<number, MessageReaction[]> {
  const map: Record<number, MessageReaction[]> = {};
  for (const r of rows) (map[r.message_id] ??= []).push(r);
  return map;
}

function readLocal(key: string): string | undefined {
  try {
    return localStorage.getItem(key) ?? undefined;
  } catch {
    // A locked-down webview may refuse storage; that reads as nothing remembered.
    return undefined;
  }
}

// Background refreshes nobody waits for must not surface as unhandled rejections; the next
// refresh repairs what they missed.
function quietly(what: string, p: Promise<unknown>): void {
  p.catch((e: unknown) => console.warn(`${what}:`, errorText(e)));
}

// The conversation of the previous chat goes in the same update that changes the chat.
function emptyConversation(): Pick<UiState, "messages" | "decryptedMessages" | "reactions"> {
  return { messages: [], decryptedMessages: {}, reactions: {} };
}

// Showing a chat (or none): its tab becomes the active one, the broadcast channel and the
// previous conversation go, all in one update so no view sees the tab and the chat disagree.
function showing(chat: DbChat | null): Partial<UiState> {
  return {
    activeChat: chat,
    activeTabId: chat ? chat.id : null,
    activeChannel: null,
    channelPosts: [],
    ...emptyConversation(),
  };
}

function withoutTab(ids: Set<number>, id: number): Set<number> {
  if (!ids.has(id)) return ids;
  const next = new Set(ids);
  next.delete(id);
  return next;
}

function deletedInPlace(s: UiState, messageId: number): UiState | Partial<UiState> {
  if (!s.messages.some((m) => m.id === messageId)) return s;
  return {
    messages: s.messages.map((m) => (m.id === messageId ? { ...m, is_deleted: true } : m)),
    decryptedMessages: { ...s.decryptedMessages, [messageId]: DELETED_TEXT },
  };
}

export const createMessagingSlice: Slice<MessagingState & MessagingActions> = (set, get) => {
  const isActive = (s: UiState, chatId: number) => s.activeChat?.id === chatId;

  // After a change went through on the back end, a failed refresh must not make the caller
  // think the change failed (it would offer to repeat it); the next refresh catches up.
  const refreshAfterChange = async (what: string, refresh: () => Promise<unknown>) => {
    try {
      await refresh();
    } catch (e) {
      console.warn(`${what}:`, errorText(e));
    }
  };

  const loadConversation = (chatId: number) => {
    if (chatId > 0) quietly("loadMessages", get().loadMessages(chatId));
  };

  return {
    identity: null,
    contacts: [],
    lanPeers: [],
    p2pPeers: [],
    contactRequests: [],
    chats: [],
    activeChat: null,
    openTabs: [],
    activeTabId: null,
    pinnedTabIds: new Set<number>(),
    recentlyClosedTabs: [],
    messages: [],
    decryptedMessages: {},
    reactions: {},
    typingUsers: {},
    page: "onboarding",
    sidebarSearch: "",
    myStatus: "online",
    myAvatar: null,
    toasts: [],
    searchResults: [],
    searchQuery: "",
    serverConnected: false,
    myStickers: [],

    setIdentity: (identity) => set({ identity }),

    loadIdentity: async () => {
      const info = await invoke<IdentityInfo>("get_identity");
      if (!info.has_identity) {
        set({ page: "onboarding" });
        return;
      }
      const identity: Identity = { ...info };
      const email = readLocal("tarnik_email");
      const username = readLocal("tarnik_username");
      const userId = readLocal("tarnik_user_id");
      if (email !== undefined) identity.email = email;
      if (username !== undefined) identity.username = username;
      if (userId !== undefined) identity.user_id = userId;
      set({ identity, page: "main" });
      try {
        const settings = await invoke<{ avatar_data?: string | null }>("get_settings");
        if (settings.avatar_data) set({ myAvatar: settings.avatar_data });
      } catch (e) {
        console.warn("get_settings:", errorText(e));
      }
    },

    loadContacts: async () => {
      const contacts = await invoke<DbContact[]>("get_contacts");
      set({ contacts });
    },

    addContact: async (publicKey, nickname) => {
      await invoke("send_contact_request", { recipientPk: publicKey, nickname });
      await refreshAfterChange("get_contact_requests", get().loadContactRequests);
    },

    deleteContact: async (publicKey) => {
      await invoke("delete_contact", { publicKey });
      await refreshAfterChange("get_contacts", get().loadContacts);
    },

    updateContactStatus: (pk, status, statusText, avatar) =>
      set((s) => ({
        contacts: s.contacts.map((c) => {
          if (c.public_key !== pk) return c;
          const next: DbContact = { ...c, status };
          if (statusText !== undefined) next.status_text = statusText;
          if (avatar) next.avatar_data = avatar;
          return next;
        }),
      })),

    loadContactRequests: async () => {
      const contactRequests = await invoke<ContactRequest[]>("get_contact_requests");
      set({ contactRequests });
    },

    // A contact's stand-in, wherever it is open, becomes the stored chat as soon as the list
    // has one for that contact (the first message, sent or received, made it): its tab then
    // shows that chat, keeps its place and its pin, and a reply lands in it.
    loadChats: async () => {
      const chats = await invoke<DbChat[]>("get_chats");
      let loadNow: number | null = null;
      set((s) => {
        const storedFor = (t: DbChat) =>
          isPlaceholder(t) && t.chat_type === "direct" && t.peer_key
            ? chats.find((c) => c.chat_type === "direct" && c.peer_key === t.peer_key && c.id > 0)
            : undefined;
        const active = s.activeChat ? storedFor(s.activeChat) : undefined;
        if (!active && !s.openTabs.some(storedFor)) return { chats };
        const next: Partial<UiState> = { chats };
        const openTabs: DbChat[] = [];
        let pinnedTabIds = s.pinnedTabIds;
        for (const t of s.openTabs) {
          const stored = storedFor(t);
          if (!stored) {
            openTabs.push(t);
            continue;
          }
          if (pinnedTabIds.has(t.id)) pinnedTabIds = new Set([...withoutTab(pinnedTabIds, t.id), stored.id]);
          // The stored chat may have a tab of its own already: one tab for it is enough.
          if (!s.openTabs.some((o) => o.id === stored.id) && !openTabs.some((o) => o.id === stored.id)) openTabs.push(stored);
        }
        next.openTabs = openTabs;
        next.pinnedTabIds = pinnedTabIds;
        if (active) {
          next.activeChat = active;
          next.activeTabId = active.id;
          Object.assign(next, emptyConversation());
          loadNow = active.id;
        } else if (s.activeTabId !== null && s.activeTabId < 0 && !openTabs.some((t) => t.id === s.activeTabId)) {
          next.activeTabId = s.activeChat?.id ?? null;
        }
        return next;
      });
      if (loadNow !== null) loadConversation(loadNow);
    },

    setActiveChat: (chat) => {
      set((s) => ({
        ...showing(chat),
        openTabs: chat && !s.openTabs.some((t) => t.id === chat.id) ? [...s.openTabs, chat] : s.openTabs,
      }));
      if (chat) loadConversation(chat.id);
      quietly("loadContacts", get().loadContacts());
    },

    openTab: (chat) => {
      set((s) => ({
        ...showing(chat),
        openTabs: s.openTabs.some((t) => t.id === chat.id) ? s.openTabs : [...s.openTabs, chat],
      }));
      loadConversation(chat.id);
      quietly("loadContacts", get().loadContacts());
    },

    switchTab: (id) => {
      const tab = get().openTabs.find((t) => t.id === id);
      if (!tab) return;
      set(showing(tab));
      loadConversation(id);
    },

    closeTab: (id) => {
      set((s) => {
        const closed = s.openTabs.find((t) => t.id === id);
        const openTabs = s.openTabs.filter((t) => t.id !== id);
        const next: Partial<UiState> = { openTabs, pinnedTabIds: withoutTab(s.pinnedTabIds, id) };
        if (s.activeTabId === id) {
          // The last tab, not the neighbour: the tab strip's end is where the user's most
          // recent chats are.
          const last = openTabs.length ? openTabs[openTabs.length - 1] : null;
          next.activeTabId = last ? last.id : null;
          next.activeChat = last;
          Object.assign(next, emptyConversation());
        }
        if (closed) {
          next.recentlyClosedTabs = [closed, ...s.recentlyClosedTabs].slice(0, RECENTLY_CLOSED_LIMIT);
        }
        return next;
      });
      const active = get().activeTabId;
      if (active !== null) loadConversation(active);
    },

    reopenLastClosedTab: () => {
      const last = get().recentlyClosedTabs[0];
      if (!last) return;
      set((s) => ({ recentlyClosedTabs: s.recentlyClosedTabs.slice(1) }));
      get().openTab(last);
    },

    reorderTabs: (from, to) =>
      set((s) => {
        const n = s.openTabs.length;
        if (from < 0 || from >= n || to < 0 || to >= n || from === to) return s;
        const openTabs = [...s.openTabs];
        const [moved] = openTabs.splice(from, 1);
        openTabs.splice(to, 0, moved);
        return { openTabs };
      }),

    togglePinTab: (id) =>
      set((s) => {
        const pinnedTabIds = new Set(s.pinnedTabIds);
        if (pinnedTabIds.has(id)) pinnedTabIds.delete(id);
        else pinnedTabIds.add(id);
        return { pinnedTabIds };
      }),

    // Opening a chat loads its latest page; a refresh of the open chat (a message came in or
    // went out) lays the latest page over what is loaded, so the pages the user scrolled back
    // to, and the place they read, stay.
    loadMessages: async (chatId) => {
      if (chatId <= 0) return;
      let rows: DbMessage[];
      try {
        rows = await invoke<DbMessage[]>("get_messages", { chatId, limit: PAGE_SIZE });
      } catch (e) {
        console.warn("get_messages:", errorText(e));
        set((s) => (isActive(s, chatId) ? emptyConversation() : s));
        return;
      }
      if (!isActive(get(), chatId)) return;
      // A refresh after many new messages: read back until the page joins what is loaded.
      let complete = rows.length < PAGE_SIZE;
      for (let n = 0; !complete && n < MAX_JOIN_PAGES && get().messages.length > 0; n++) {
        if (mergeLatest(get().messages, rows, false) !== null) break;
        let older: DbMessage[];
        try {
          older = await olderPage(chatId, rows[0]);
        } catch (e) {
          console.warn("get_messages:", errorText(e));
          break;
        }
        if (!isActive(get(), chatId)) return;
        const seen = new Set(rows.map((r) => r.id));
        rows = [...older.filter((r) => !seen.has(r.id)), ...rows];
        complete = older.length < PAGE_SIZE;
      }

      const ownKey = get().identity?.public_key;
      const before = get();
      const known = { rows: new Map(before.messages.map((m) => [m.id, m])), texts: before.decryptedMessages };
      const shown = mergeLatest(before.messages, rows, complete) ?? rows;
      set((s) => {
        if (!isActive(s, chatId)) return s;
        // Merged again against this moment: an older page may have come in meanwhile.
        const merged = mergeLatest(s.messages, rows, complete) ?? rows;
        return { messages: merged };
      });

      try {
        await invoke("mark_read", { chatId });
      } catch (e) {
        console.warn("mark_read:", errorText(e));
      }

      const texts = await displayTexts(shown, ownKey, known);
      if (!isActive(get(), chatId)) return;
      // Texts of rows that came in while these were worked out stay.
      set((s) => ({ decryptedMessages: { ...keepTextsOf(s.messages, s.decryptedMessages), ...texts } }));

      try {
        const list = await invoke<MessageReaction[]>("get_reactions", { chatId });
        if (!isActive(get(), chatId)) return;
        set({ reactions: groupReactions(list) });
      } catch (e) {
        console.warn("get_reactions:", errorText(e));
      }
      quietly("loadChats", get().loadChats());
    },

    loadMoreMessages: async (chatId, before, beforeId) => {
      if (!isActive(get(), chatId)) return 0;
      let rows: DbMessage[];
      try {
        rows = await (beforeId === undefined
          ? invoke<DbMessage[]>("get_messages", { chatId, limit: PAGE_SIZE, before })
          : olderPage(chatId, { timestamp: before, id: beforeId }));
      } catch (e) {
        console.warn("get_messages:", errorText(e));
        rows = [];
      }
      if (!isActive(get(), chatId) || rows.length === 0) return 0;

      // The texts first, then rows and texts in one update: the history is drawn once per
      // page, with its texts.
      const texts = await displayTexts(rows, get().identity?.public_key);
      if (!isActive(get(), chatId)) return 0;
      // Present rows are checked against the state of this moment: a refresh may have
      // brought some of them in while the page was on its way.
      set((s) => {
        if (!isActive(s, chatId)) return s;
        const present = new Set(s.messages.map((m) => m.id));
        const older = rows.filter((r) => !present.has(r.id));
        const decryptedMessages = { ...s.decryptedMessages, ...texts };
        return older.length ? { messages: [...older, ...s.messages], decryptedMessages } : { decryptedMessages };
      });
      return rows.length;
    },

    sendMessage: async (recipientPk, text, replyTo, expireAfter, scheduledAt) => {
      await invoke("send_message", {
        recipientPk,
        text,
        replyTo: replyTo ?? null,
        expireAfter: expireAfter ?? null,
        scheduledAt: scheduledAt ?? null,
      });
      await get().showSent(recipientPk);
    },

    // After a send to recipientPk: the open chat with that contact shows the new row. A
    // stand-in becomes the chat the send created (through loadChats), and its tab with it.
    showSent: async (recipientPk) => {
      const active = get().activeChat;
      if (active && active.id > 0) {
        loadConversation(active.id);
      } else if (active && active.peer_key === recipientPk) {
        await refreshAfterChange("get_chats", get().loadChats);
        return;
      }
      quietly("loadChats", get().loadChats());
    },

    addReaction: async (msgId, chatId, emoji) => {
      await invoke("add_reaction_cmd", { msgId, chatId, emoji });
    },

    removeReaction: async (msgId, chatId, emoji) => {
      await invoke("remove_reaction_cmd", { msgId, chatId, emoji });
    },

    editMessage: async (msgId, chatId, newText) => {
      await invoke("edit_message_cmd", { msgId, chatId, newText });
    },

    deleteMessage: async (msgId, chatId) => {
      await invoke("delete_message_cmd", { msgId, chatId });
      set((s) => deletedInPlace(s, msgId));
      await refreshAfterChange("get_chats", get().loadChats);
    },

    updateReaction: (messageId, senderKey, emoji, action) =>
      set((s) => {
        const list = s.reactions[messageId] ?? [];
        const same = (r: MessageReaction) => r.sender_key === senderKey && r.emoji === emoji;
        if (action === "add") {
          if (list.some(same)) return s;
          const now = Date.now();
          const entry: MessageReaction = {
            id: now,
            message_id: messageId,
            sender_key: senderKey,
            emoji,
            created_at: Math.floor(now / 1000),
          };
          return { reactions: { ...s.reactions, [messageId]: [...list, entry] } };
        }
        if (!list.some(same)) return s;
        return { reactions: { ...s.reactions, [messageId]: list.filter((r) => !same(r)) } };
      }),

    applyMessageEdit: (messageId, newText) =>
      set((s) => {
        if (!s.messages.some((m) => m.id === messageId)) return s;
        const editedAt = Math.floor(Date.now() / 1000);
        return {
          messages: s.messages.map((m) => (m.id === messageId ? { ...m, edited_at: editedAt } : m)),
          decryptedMessages: { ...s.decryptedMessages, [messageId]: newText },
        };
      }),

    applyMessageDelete: (messageId) => set((s) => deletedInPlace(s, messageId)),

    setTyping: (senderKey, isTyping) => {
      set((s) => ({ typingUsers: { ...s.typingUsers, [senderKey]: isTyping } }));
      if (!isTyping) return;
      // Each notice expires on its own: a sender who stops sending them stops showing.
      setTimeout(() => {
        set((s) => {
          if (!(senderKey in s.typingUsers)) return s;
          const typingUsers = { ...s.typingUsers };
          delete typingUsers[senderKey];
          return { typingUsers };
        });
      }, TYPING_EXPIRY_MS);
    },

    sendTyping: async (recipientPk, isTyping) => {
      try {
        await invoke("send_typing", { recipientPk, isTyping });
      } catch (e) {
        console.warn("send_typing:", errorText(e));
      }
    },

    setPage: (page) => set({ page }),
    setSidebarSearch: (sidebarSearch) => set({ sidebarSearch }),
    setMyAvatar: (myAvatar) => set({ myAvatar }),

    // Without a text the stored status line stays as it is (the tray, the idle rule, a
    // state picked alone); an empty text clears it.
    setMyStatus: (status, text) => {
      set({ myStatus: status });
      quietly("set_status", invoke("set_status", text === undefined ? { status } : { status, text }));
      const statusText = (text ?? "").trim();
      if (statusText) {
        quietly(
          "server_update_profile",
          invoke("server_update_profile", { nickname: null, avatarUrl: null, statusText, customId: null }),
        );
      }
    },

    addToast: (toast) => {
      const entry: Toast = { ...toast, id: nextToastId++ };
      set((s) => ({ toasts: [...s.toasts, entry] }));
    },

    removeToast: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),

    createGroup: async (name, memberPks) => {
      const result = await invoke<unknown>("create_group", { name, memberPks });
      await refreshAfterChange("get_chats", get().loadChats);
      return result;
    },

    sendGroupMessage: async (groupId, text) => {
      await invoke("send_group_message", { groupId, text });
      await refreshAfterChange("get_chats", get().loadChats);
      const active = get().activeChat;
      if (active && active.id > 0 && active.group_id === groupId) await get().loadMessages(active.id);
    },

    getGroupMembers: (groupId) => invoke<GroupMember[]>("get_group_members", { groupId }),

    leaveGroup: async (groupId) => {
      await invoke("leave_group", { groupId });
      await refreshAfterChange("get_chats", get().loadChats);
    },

    deleteGroup: async (groupId) => {
      await invoke("delete_group", { groupId });
      await refreshAfterChange("get_chats", get().loadChats);
    },

    // The chat goes, and its tab with it (a tab left open would send into a chat nobody can
    // see). Like closing the tab, the last remaining tab becomes the active one; a deleted chat
    // is not offered for reopening.
    deleteChat: async (chatId) => {
      await invoke("delete_chat", { chatId });
      const shownBefore = get().activeChat;
      set((s) => {
        const openTabs = s.openTabs.filter((t) => t.id !== chatId);
        const next: Partial<UiState> = {
          chats: s.chats.filter((c) => c.id !== chatId),
          openTabs,
          pinnedTabIds: withoutTab(s.pinnedTabIds, chatId),
          recentlyClosedTabs: s.recentlyClosedTabs.filter((t) => t.id !== chatId),
        };
        if (isActive(s, chatId) || s.activeTabId === chatId) {
          const last = openTabs.length ? openTabs[openTabs.length - 1] : null;
          next.activeChat = last;
          next.activeTabId = last ? last.id : null;
          Object.assign(next, emptyConversation());
        }
        return next;
      });
      const active = get().activeChat;
      if (active && active !== shownBefore) loadConversation(active.id);
    },

    pinMessage: async (chatServerId, messageId) => {
      if (!chatServerId) return;
      try {
        await invoke("server_pin_message", { chatServerId, messageId });
      } catch (e) {
        console.warn("server_pin_message:", errorText(e));
      }
    },

    unpinMessage: async (chatServerId) => {
      if (!chatServerId) return;
      try {
        await invoke("server_unpin_message", { chatServerId });
      } catch (e) {
        console.warn("server_unpin_message:", errorText(e));
      }
    },

    searchMessages: async (query) => {
      set({ searchQuery: query });
      if (!isSearchable(query)) {
        set({ searchResults: [] });
        return;
      }
      let searchResults: SearchResult[];
      try {
        searchResults = await invoke<SearchResult[]>("search_messages", { query });
      } catch (e) {
        console.warn("search_messages:", errorText(e));
        searchResults = [];
      }
      // Typing goes faster than searching: only the answer to the current query lands.
      set((s) => (s.searchQuery === query ? { searchResults } : s));
    },

    clearSearch: () => set({ searchResults: [], searchQuery: "" }),

    setServerConnected: (serverConnected) => set({ serverConnected }),

    loadMyStickers: async () => {
      const active = (packs: ServerStickerPack[] | undefined) => (packs ?? []).filter((p) => p.is_active);
      try {
        const store = await invoke<StoreData>("server_get_store");
        const packs = store.sticker_packs?.length ? store.sticker_packs : store.my_sticker_packs;
        set({ myStickers: active(packs) });
        return;
      } catch (e) {
        console.warn("server_get_store:", errorText(e));
      }
      try {
        const mine = await invoke<ServerStickerPack[]>("server_get_my_stickers");
        set({ myStickers: active(mine) });
      } catch (e) {
        console.warn("server_get_my_stickers:", errorText(e));
      }
    },

    sendSticker: async (recipientPk, stickerId, stickerUrl) => {
      await invoke("send_sticker", { recipientPk, stickerId, stickerUrl });
      await get().showSent(recipientPk);
    },
  };
};
