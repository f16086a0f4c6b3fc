// Messaging: the chats and their tabs, the messages of the open chat with their texts and
// reactions, typing, groups and local search.
//
// Commands finish in any order, so every update that depends on the state is a function of
// the state at that moment, and whatever arrives for a chat the user has already left is
// dropped: `messages`, `decryptedMessages` and `reactions` always belong to `activeChat`.
import { call } from "../api/commands";
import { errorText } from "../api/core";
import { isSearchable } from "../common/searchQuery";
import { TYPING_SHOWN_MS } from "../common/typing";
import { opening } from "./conversation";
import { quietly, refreshAfterChange } from "./failures";
import { groupReactions, keepTextsOf, MAX_JOIN_PAGES, mergeLatest, olderPage, PAGE_SIZE } from "./history";
import { DELETED_TEXT, displayTexts, isPlaceholder } from "./messageTexts";
import type { DbChat, DbMessage, MessageReaction, SearchResult } from "./records";
import { domain } from "./slice";
import type { MessagingActions, MessagingState, UiState } from "./state";

// The pure parts live beside this module; the views have always taken them from here.
export {
  DELETED_TEXT, FILE_CONTENT_TYPES, PLACEHOLDER_CHAT_ID, UNDECRYPTABLE_TEXT, displayFileName, displayText,
  fileLabel, isPlaceholder, placeholderChat, placeholderId, storedFileName, stripBidi, undecryptedText,
} from "./messageTexts";
export { mergeLatest } from "./history";

const RECENTLY_CLOSED_LIMIT = 10;

// The conversation of the previous chat goes in the same update that changes the chat.
function emptyConversation(): Pick<MessagingState, "messages" | "decryptedMessages" | "reactions"> {
  return { messages: [], decryptedMessages: {}, reactions: {} };
}

// Showing a chat (or none): its tab becomes the active one and the previous conversation
// goes, all in one update so no view sees the tab and the chat disagree.
function showing(chat: DbChat | null): Partial<MessagingState> {
  return {
    activeChat: chat,
    activeTabId: chat ? chat.id : null,
    ...emptyConversation(),
  };
}

function withoutTab(ids: Set<number>, id: number): Set<number> {
  if (!ids.has(id)) return ids;
  const next = new Set(ids);
  next.delete(id);
  return next;
}

function deletedInPlace(s: UiState, messageId: number): UiState | Partial<MessagingState> {
  if (!s.messages.some((m) => m.id === messageId)) return s;
  return {
    messages: s.messages.map((m) => (m.id === messageId ? { ...m, is_deleted: true } : m)),
    decryptedMessages: { ...s.decryptedMessages, [messageId]: DELETED_TEXT },
  };
}

export const messaging = domain<MessagingState, MessagingActions>("messaging", () => ({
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
  searchResults: [],
  searchQuery: "",
}), (set, get) => {
  const isActive = (s: UiState, chatId: number) => s.activeChat?.id === chatId;

  // Opening a chat loads its latest page; a refresh of the open chat (a message came in or
  // went out) lays the latest page over what is loaded, so the pages the user scrolled back
  // to, and the place they read, stay.
  const readLatest = async (chatId: number, withReactions: boolean): Promise<void> => {
    if (chatId <= 0) return;
    let rows: DbMessage[];
    try {
      rows = await call("get_messages", { chatId, limit: PAGE_SIZE });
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
      await call("mark_read", { chatId });
    } catch (e) {
      console.warn("mark_read:", errorText(e));
    }

    const texts = await displayTexts(shown, ownKey, known);
    if (!isActive(get(), chatId)) return;
    // Texts of rows that came in while these were worked out stay.
    set((s) => ({ decryptedMessages: { ...keepTextsOf(s.messages, s.decryptedMessages), ...texts } }));

    if (withReactions) {
      try {
        const list = await call("get_reactions", { chatId });
        if (!isActive(get(), chatId)) return;
        set({ reactions: groupReactions(list) });
      } catch (e) {
        console.warn("get_reactions:", errorText(e));
      }
    }
    quietly("loadChats", get().loadChats());
  };

  const loadConversation = (chatId: number) => {
    if (chatId > 0) quietly("loadMessages", get().loadMessages(chatId));
  };

  return {
    loadChats: async () => {
      const chats = await call("get_chats");
      let loadNow: number | null = null;
      set((s) => {
        const storedFor = (t: DbChat) =>
          isPlaceholder(t) && t.chat_type === "direct" && t.peer_key
            ? chats.find((c) => c.chat_type === "direct" && c.peer_key === t.peer_key && c.id > 0)
            : undefined;
        const active = s.activeChat ? storedFor(s.activeChat) : undefined;
        if (!active && !s.openTabs.some(storedFor)) return { chats };
        const next: Partial<MessagingState> = { chats };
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
      opening("chat", get);
      set((s) => ({
        ...showing(chat),
        openTabs: chat && !s.openTabs.some((t) => t.id === chat.id) ? [...s.openTabs, chat] : s.openTabs,
      }));
      if (chat) loadConversation(chat.id);
      quietly("loadContacts", get().loadContacts());
    },

    openTab: (chat) => {
      opening("chat", get);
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
      opening("chat", get);
      set(showing(tab));
      loadConversation(id);
    },

    closeTab: (id) => {
      set((s) => {
        const closed = s.openTabs.find((t) => t.id === id);
        const openTabs = s.openTabs.filter((t) => t.id !== id);
        const next: Partial<MessagingState> = { openTabs, pinnedTabIds: withoutTab(s.pinnedTabIds, id) };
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

    closeChat: () => set(showing(null)),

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

    loadMessages: (chatId) => readLatest(chatId, true),

    // The event names the chat, the sender and a preview, not the row itself: the row is read
    // from the program, for that chat only, and only while it is open. Its reactions are
    // none yet (later ones come as events of their own).
    onNewMessage: async (chatId, senderPk) => {
      const open = get().activeChat;
      if (open && open.id > 0 && open.id === chatId) {
        await readLatest(chatId, false);
        return true;
      }
      // The list learns of the message; a stand-in of the sender becomes the stored chat
      // there and reads its rows.
      try {
        await get().loadChats();
      } catch (e) {
        console.warn("get_chats:", errorText(e));
      }
      const now = get().activeChat;
      return !!now && (now.id === chatId || (senderPk !== "" && now.peer_key === senderPk));
    },

    loadMoreMessages: async (chatId, before, beforeId) => {
      if (!isActive(get(), chatId)) return 0;
      let rows: DbMessage[];
      try {
        rows = await (beforeId === undefined
          ? call("get_messages", { chatId, limit: PAGE_SIZE, before })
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
      // The expiry and the scheduled time are not read by the command today; they go along.
      const args = {
        recipientPk,
        text,
        replyTo: replyTo ?? null,
        expireAfter: expireAfter ?? null,
        scheduledAt: scheduledAt ?? null,
      };
      await call("send_message", args);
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
      await call("add_reaction_cmd", { msgId, chatId, emoji });
    },

    removeReaction: async (msgId, chatId, emoji) => {
      await call("remove_reaction_cmd", { msgId, chatId, emoji });
    },

    editMessage: async (msgId, chatId, newText) => {
      await call("edit_message_cmd", { msgId, chatId, newText });
    },

    deleteMessage: async (msgId, chatId) => {
      await call("delete_message_cmd", { msgId, chatId });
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

    applyReadReceipt: (peerPk) =>
      set((s) => {
        if (s.activeChat?.peer_key !== peerPk) return s;
        return { messages: s.messages.map((m): DbMessage => (m.sender_key !== peerPk ? { ...m, status: "read" } : m)) };
      }),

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
      }, TYPING_SHOWN_MS);
    },

    sendTyping: async (recipientPk, isTyping) => {
      try {
        await call("send_typing", { recipientPk, isTyping });
      } catch (e) {
        console.warn("send_typing:", errorText(e));
      }
    },

    createGroup: async (name, memberPks) => {
      const result = await call("create_group", { name, memberPks });
      await refreshAfterChange("get_chats", get().loadChats);
      return result;
    },

    sendGroupMessage: async (groupId, text) => {
      await call("send_group_message", { groupId, text });
      await refreshAfterChange("get_chats", get().loadChats);
      const active = get().activeChat;
      if (active && active.id > 0 && active.group_id === groupId) await get().loadMessages(active.id);
    },

    getGroupMembers: (groupId) => call("get_group_members", { groupId }),

    leaveGroup: async (groupId) => {
      await call("leave_group", { groupId });
      await refreshAfterChange("get_chats", get().loadChats);
    },

    deleteGroup: async (groupId) => {
      await call("delete_group", { groupId });
      await refreshAfterChange("get_chats", get().loadChats);
    },

    // The chat goes, and its tab with it (a tab left open would send into a chat nobody can
    // see). Like closing the tab, the last remaining tab becomes the active one; a deleted chat
    // is not offered for reopening.
    deleteChat: async (chatId) => {
      await call("delete_chat", { chatId });
      const shownBefore = get().activeChat;
      set((s) => {
        const openTabs = s.openTabs.filter((t) => t.id !== chatId);
        const next: Partial<MessagingState> = {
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
        await call("server_pin_message", { chatServerId, messageId: String(messageId) });
      } catch (e) {
        console.warn("server_pin_message:", errorText(e));
      }
    },

    unpinMessage: async (chatServerId) => {
      if (!chatServerId) return;
      try {
        await call("server_unpin_message", { chatServerId });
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
        searchResults = await call("search_messages", { query });
      } catch (e) {
        console.warn("search_messages:", errorText(e));
        searchResults = [];
      }
      // Typing goes faster than searching: only the answer to the current query lands.
      set((s) => (s.searchQuery === query ? { searchResults } : s));
    },

    clearSearch: () => set({ searchResults: [], searchQuery: "" }),

    sendSticker: async (recipientPk, stickerId, stickerUrl) => {
      await call("send_sticker", { recipientPk, stickerId, stickerUrl });
      await get().showSent(recipientPk);
    },
  };
});
