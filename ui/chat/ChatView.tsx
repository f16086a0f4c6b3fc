// The open chat: header and actions, the in-chat search, the pinned message, the history,
// the reply bar and the composer, with the message menu and its dialogs. The main window
// shows it under the tabs; a chat window of its own shows it alone.
import "../styles/chatview.css";
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { call } from "../api/commands";
import { partLog } from "../common/log";
import { TYPING_IDLE_MS } from "../common/typing";
import { useUiStore } from "../store";
import type { DbChat, DbContact, DbMessage, GroupMember } from "../store/records";
import { FILE_CONTENT_TYPES, isPlaceholder } from "../store/messaging";
import { downloadBytes } from "../common/safety";
import { contactName, findContact } from "../common/names";
import { ContactProfile } from "./views";
import { placeCall as startCall } from "./call/outgoing";
import { Composer, useFileDrop } from "./composer";
import { forwardFile } from "./composer/files";
import { loadFilePayload } from "./messages/filePayloads";
import { MediaGallery } from "./messages";
import { ChatHeader } from "./view/ChatHeader";
import { ConfirmDialog } from "./view/ConfirmDialog";
import { ForwardDialog } from "./view/ForwardDialog";
import { InChatSearch } from "./view/InChatSearch";
import { MessageContextMenu, type MessageMenuState } from "./view/MessageContextMenu";
import { MessageList, jumpToRow, rowText, type Jump, type RowActions } from "./view/MessageList";
import { PinnedBanner, type PinnedMessage } from "./view/PinnedBanner";
import {
  chatTitle, cutLabel, exportFileName, exportText, lastEditable, readDraft, searchHits,
  storeDraft,
} from "./view/rules";

export interface ChatViewProps {
  // The empty sticker picker's link to the store (turns on the layout's store view).
  onOpenStore?: () => void;
}

interface Reply {
  id: number;
  text: string;
}

interface Confirm {
  text: string;
  action: () => Promise<unknown>;
}

const JUMP_MARK_MS = 1500;
const FOCUS_DELAY_MS = 50;
const REPLY_CHARS = 120;

const log = partLog("chat");

// The page shakes once: a nudge went out.
function shake(): void {
  const body = document.body;
  body.classList.remove("nudge-shake");
  void body.offsetWidth;
  body.classList.add("nudge-shake");
  window.setTimeout(() => body.classList.remove("nudge-shake"), 600);
}

// Only the main window offers to move a chat into a window of its own.
function inMainWindow(): boolean {
  return !window.location.search.includes("chat=");
}

export function ChatView({ onOpenStore }: ChatViewProps) {
  const chat = useUiStore((s) => s.activeChat);
  if (!chat) return null;
  return <OpenChat chat={chat} onOpenStore={onOpenStore} />;
}

function OpenChat({ chat, onOpenStore }: { chat: DbChat; onOpenStore?: () => void }) {
  const messages = useUiStore((s) => s.messages);
  const texts = useUiStore((s) => s.decryptedMessages);
  const reactions = useUiStore((s) => s.reactions);
  const identity = useUiStore((s) => s.identity);
  const contacts = useUiStore((s) => s.contacts);
  const peerTyping = useUiStore((s) => (chat.chat_type === "direct" && chat.peer_key ? s.typingUsers[chat.peer_key] === true : false));
  const myKey = identity?.public_key ?? "";

  const [text, setText] = useState(() => readDraft(chat.id));
  const [reply, setReply] = useState<Reply | null>(null);
  const [editing, setEditing] = useState<{ id: number; text: string } | null>(null);
  const [menu, setMenu] = useState<MessageMenuState | null>(null);
  const [pickerFor, setPickerFor] = useState<number | null>(null);
  const [forward, setForward] = useState<{ text: string; file: DbMessage | null } | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [pins, setPins] = useState<ReadonlyMap<number, PinnedMessage>>(new Map());
  const [gallery, setGallery] = useState(false);
  const [profile, setProfile] = useState(false);
  const [members, setMembers] = useState<GroupMember[]>([]);
  const [jumpedId, setJumpedId] = useState<number | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState("");
  const [hitIndex, setHitIndex] = useState(0);

  const drop = useFileDrop(chat);
  const boxRef = useRef<HTMLDivElement>(null);
  const jumpRef = useRef<Jump | null>(null);
  const composerRef = useRef<HTMLTextAreaElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const typingTimer = useRef<{ timer: number; peer: string } | null>(null);
  const jumpTimer = useRef<number | undefined>(undefined);
  const keepPicker = useRef(false);

  // Handlers read the latest values through this, so the row callbacks can stay the same
  // object for the life of the view.
  const latest = useRef({ chat, text, editing, reactions, myKey, messages, texts });
  latest.current = { chat, text, editing, reactions, myKey, messages, texts };

  const contact = chat.chat_type === "direct" ? findContact(contacts, chat.peer_key) : undefined;
  const title = chatTitle(chat, contacts, members);
  const isGroupAdmin = members.some((m) => m.public_key === myKey && m.is_admin);

  const focusComposer = () => window.setTimeout(() => composerRef.current?.focus(), FOCUS_DELAY_MS);

  // ---- typing notices --------------------------------------------------------------------

  const stopTyping = useCallback((send: boolean) => {
    const t = typingTimer.current;
    if (!t) return;
    window.clearTimeout(t.timer);
    typingTimer.current = null;
    if (send) void useUiStore.getState().sendTyping(t.peer, false);
  }, []);

  const onTextChange = (next: string) => {
    setText(next);
    const c = latest.current.chat;
    if (c.chat_type !== "direct" || !c.peer_key) return;
    // An emptied text (the composer clears it after a send) is no typing: withdraw the notice.
    if (next === "") {
      stopTyping(true);
      return;
    }
    const peer = c.peer_key;
    void useUiStore.getState().sendTyping(peer, true);
    if (typingTimer.current) window.clearTimeout(typingTimer.current.timer);
    typingTimer.current = {
      peer,
      timer: window.setTimeout(() => {
        typingTimer.current = null;
        void useUiStore.getState().sendTyping(peer, false);
      }, TYPING_IDLE_MS),
    };
  };

  // ---- chat change -----------------------------------------------------------------------

  const shownChat = useRef(chat);
  useLayoutEffect(() => {
    const left = shownChat.current;
    shownChat.current = chat;
    if (left.id === chat.id) return;
    // The first message to a contact turns its stand-in into the stored chat: the same
    // conversation goes on, and the text being sent is no draft.
    const sameConversation = isPlaceholder(left) && chat.chat_type === "direct" && chat.peer_key === left.peer_key;
    if (sameConversation) {
      storeDraft(left.id, "");
    } else {
      storeDraft(left.id, latest.current.text);
      setText(readDraft(chat.id));
      stopTyping(true);
    }
    setReply(null);
    setEditing(null);
    setMenu(null);
    setPickerFor(null);
    setJumpedId(null);
    setProfile(false);
    setGallery(false);
  }, [chat, stopTyping]);

  useEffect(() => {
    focusComposer();
  }, [chat.id]);

  // A group's members, fetched again on every chat change.
  useEffect(() => {
    setMembers([]);
    if (chat.chat_type !== "group" || !chat.group_id) return;
    let current = true;
    useUiStore.getState().getGroupMembers(chat.group_id)
      .then((list) => {
        if (current) setMembers(list);
      })
      .catch(log.failed("group members"));
    return () => {
      current = false;
    };
  }, [chat.id, chat.chat_type, chat.group_id]);

  // What is typed survives the view going away and the window closing (not a deleted chat).
  const deleting = useRef<number | null>(null);
  useEffect(() => {
    const save = () => {
      const id = latest.current.chat.id;
      if (id === deleting.current) storeDraft(id, "");
      else storeDraft(id, latest.current.text);
    };
    window.addEventListener("pagehide", save);
    return () => {
      window.removeEventListener("pagehide", save);
      save();
      stopTyping(true);
      window.clearTimeout(jumpTimer.current);
    };
  }, [stopTyping]);

  // ---- in-chat search ----------------------------------------------------------------------

  const hits = useMemo(() => (searchOpen ? searchHits(messages, texts, searchText) : []), [searchOpen, messages, texts, searchText]);
  useEffect(() => setHitIndex(0), [hits]);
  const hitIds = useMemo(() => new Set(hits.map((i) => messages[i].id)), [hits, messages]);
  const currentHitId = hits.length > 0 ? messages[hits[Math.min(hitIndex, hits.length - 1)]]?.id ?? null : null;

  const scrollToMessage = (id: number, smooth: boolean): boolean => jumpToRow(boxRef.current, jumpRef, id, smooth);

  useEffect(() => {
    if (currentHitId !== null) scrollToMessage(currentHitId, true);
  }, [currentHitId, hits]);

  const openSearch = () => {
    setSearchOpen(true);
    window.setTimeout(() => searchRef.current?.focus(), FOCUS_DELAY_MS);
  };
  const closeSearch = () => {
    setSearchOpen(false);
    setSearchText("");
  };

  // ---- window events -----------------------------------------------------------------------

  // openSearch and closeSearch touch only setters and refs, so the first render's copies serve.
  useEffect(() => {
    const onEscape = () => {
      setMenu(null);
      setReply(null);
      setEditing(null);
      setPickerFor(null);
      closeSearch();
    };
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.code === "KeyF") {
        e.preventDefault();
        openSearch();
      }
    };
    const onClick = () => {
      // The click that opened a reaction picker reaches the window right after.
      if (keepPicker.current) {
        keepPicker.current = false;
        return;
      }
      setMenu(null);
      setPickerFor(null);
    };
    window.addEventListener("tarnik:escape", onEscape);
    window.addEventListener("keydown", onKey);
    window.addEventListener("click", onClick);
    return () => {
      window.removeEventListener("tarnik:escape", onEscape);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("click", onClick);
    };
  }, []);

  // ---- message actions ---------------------------------------------------------------------

  const toggleReaction = (msgId: number, emoji: string) => {
    const { chat: c, reactions: rs, myKey: me } = latest.current;
    const mine = (rs[msgId] ?? []).some((r) => r.sender_key === me && r.emoji === emoji);
    const s = useUiStore.getState();
    const done = mine ? s.removeReaction(msgId, c.id, emoji) : s.addReaction(msgId, c.id, emoji);
    done.catch(log.failed("reaction"));
    setMenu(null);
    setPickerFor(null);
  };

  const jumpTo = (replyTo: number) => {
    if (!scrollToMessage(replyTo, true)) return;
    window.clearTimeout(jumpTimer.current);
    setJumpedId(null);
    // A second jump to the same message starts its mark again.
    requestAnimationFrame(() => setJumpedId(replyTo));
    jumpTimer.current = window.setTimeout(() => setJumpedId(null), JUMP_MARK_MS);
  };

  const submitEdit = () => {
    const e = latest.current.editing;
    setEditing(null);
    if (!e) return;
    const before = latest.current.texts[e.id];
    // An empty edit would blank the message for everyone; an unchanged one sends nothing.
    if (e.text.trim() === "" || e.text === before) return;
    useUiStore.getState().editMessage(e.id, latest.current.chat.id, e.text).catch(log.failed("edit"));
  };

  const actions = useMemo<RowActions>(() => ({
    contextMenu(m: DbMessage, e: ReactMouseEvent) {
      e.preventDefault();
      const { myKey: me, texts: ts } = latest.current;
      setPickerFor(null);
      setMenu({
        id: m.id, x: e.clientX, y: e.clientY, own: m.sender_key === me, deleted: m.is_deleted,
        file: !m.is_deleted && FILE_CONTENT_TYPES.has(m.content_type), text: rowText(m, ts),
      });
    },
    react(m: DbMessage, emoji: string) {
      toggleReaction(m.id, emoji);
    },
    togglePicker(m: DbMessage) {
      keepPicker.current = true;
      window.setTimeout(() => {
        keepPicker.current = false;
      }, 0);
      setMenu(null);
      setPickerFor((cur) => (cur === m.id ? null : m.id));
    },
    jump(m: DbMessage) {
      if (m.reply_to !== null) jumpTo(m.reply_to);
    },
    editChange(t: string) {
      setEditing((cur) => (cur ? { ...cur, text: t } : cur));
    },
    editSubmit: submitEdit,
    editCancel() {
      setEditing(null);
    },
  // Made once: toggleReaction, jumpTo and submitEdit read everything through `latest`.
  }), []);

  const editLast = () => {
    const m = lastEditable(latest.current.messages, latest.current.myKey);
    if (m) setEditing({ id: m.id, text: latest.current.texts[m.id] ?? m.plaintext ?? "" });
  };

  // A file goes on as a file, opened from its envelope for that; anything else as its text.
  const forwardTo = (c: DbContact) => {
    const f = forward;
    setForward(null);
    if (!f) return;
    if (f.file) {
      const file = f.file;
      loadFilePayload(file)
        .then((payload) => (payload && payload.data !== "" ? forwardFile(c.public_key, payload) : undefined))
        .catch(log.failed("forward"));
      return;
    }
    useUiStore.getState().sendMessage(c.public_key, f.text).catch(log.failed("forward"));
  };

  const runConfirmed = () => {
    const c = confirm;
    setConfirm(null);
    if (c) c.action().catch(log.failed("confirmed action"));
  };

  // ---- header actions ----------------------------------------------------------------------

  const exportChat = () => {
    const body = exportText(messages, texts, title, myKey, identity?.nickname ?? "");
    downloadBytes(exportFileName(title), new TextEncoder().encode(body));
  };

  const placeCall = (type: "audio" | "video") => {
    const key = chat.peer_key;
    if (!key) return;
    // The frame shows the call; it outlives this view.
    startCall({ callType: type, toPk: key, toName: contactName(contact) || key.slice(0, 10) });
  };

  const nudge = () => {
    if (!chat.peer_key) return;
    call("send_nudge", { recipientPk: chat.peer_key }).then(shake).catch(log.failed("nudge"));
  };

  const popOut = () => {
    call("open_chat_window", { chatId: chat.id }).catch(log.failed("chat window"));
  };

  const s = useUiStore.getState;
  const askDeleteChat = () => setConfirm({
    text: "Удалить этот чат?",
    action: async () => {
      const id = chat.id;
      deleting.current = id;
      try {
        await s().deleteChat(id);
      } catch (e) {
        deleting.current = null;
        throw e;
      }
      // The store has closed the chat's tab and shows the last remaining one.
      storeDraft(id, "");
    },
  });
  const askLeaveGroup = () => setConfirm({
    text: "Покинуть группу?",
    action: () => (chat.group_id ? s().leaveGroup(chat.group_id) : Promise.resolve()),
  });
  const askDeleteGroup = () => setConfirm({
    text: "Удалить группу для всех участников?",
    action: () => (chat.group_id ? s().deleteGroup(chat.group_id) : Promise.resolve()),
  });

  const pin = pins.get(chat.id);
  const menuMine = useMemo(() => {
    if (!menu) return new Set<string>();
    return new Set((reactions[menu.id] ?? []).filter((r) => r.sender_key === myKey).map((r) => r.emoji));
  }, [menu, reactions, myKey]);

  return (
    <section {...drop.zoneProps} className="chat-view" data-testid="chat-view" data-chat-id={chat.id} aria-label={title}>
      <ChatHeader chat={chat} title={title} contact={contact} memberCount={members.length} peerTyping={peerTyping}
        isGroupAdmin={isGroupAdmin} canPopOut={chat.id > 0 && inMainWindow()} nowMs={Date.now()}
        onProfile={() => setProfile(true)} onGallery={() => setGallery(true)} onPopOut={popOut} onExport={exportChat}
        onSearch={openSearch} onCall={placeCall} onNudge={nudge} onDeleteChat={askDeleteChat}
        onLeaveGroup={askLeaveGroup} onDeleteGroup={askDeleteGroup} />
      {searchOpen ? (
        <InChatSearch query={searchText} onQuery={setSearchText} hitCount={hits.length}
          current={Math.min(hitIndex, Math.max(0, hits.length - 1))} inputRef={searchRef} onClose={closeSearch}
          onNext={() => setHitIndex((i) => (hits.length ? (i + 1) % hits.length : 0))}
          onPrev={() => setHitIndex((i) => (hits.length ? (i - 1 + hits.length) % hits.length : 0))} />
      ) : null}
      {pin ? (
        <PinnedBanner pin={pin} onUnpin={() => {
          setPins((cur) => {
            const next = new Map(cur);
            next.delete(chat.id);
            return next;
          });
          void s().unpinMessage(String(chat.id));
        }} />
      ) : null}
      <MessageList key={chat.id} chat={chat} messages={messages} texts={texts} reactions={reactions} myKey={myKey}
        contacts={contacts} peerTyping={peerTyping} editing={editing} pickerFor={pickerFor}
        searchText={searchText} hitIds={hitIds} currentHitId={currentHitId} jumpedId={jumpedId} actions={actions}
        boxRef={boxRef} jumpRef={jumpRef} />
      {reply ? (
        <div className="cv-reply-bar" data-testid="reply-bar">
          <span className="cv-reply-label">↩ Ответ на:</span>
          <span className="cv-reply-text truncate">{cutLabel(reply.text, REPLY_CHARS)}</span>
          <button type="button" className="cv-icon-btn" title="Отменить ответ" aria-label="Отменить ответ"
            onClick={() => setReply(null)}>×</button>
        </div>
      ) : null}
      <Composer chat={chat} text={text} onTextChange={onTextChange} replyTo={reply} onReplyDone={() => setReply(null)}
        onSendStart={() => stopTyping(true)} onEditLast={editLast} members={members} onOpenStore={onOpenStore}
        inputRef={composerRef} />
      {menu ? (
        <MessageContextMenu menu={menu} mine={menuMine} onClose={() => setMenu(null)}
          onReact={(emoji) => toggleReaction(menu.id, emoji)}
          onReply={() => {
            setMenu(null);
            setReply({ id: menu.id, text: menu.text });
            focusComposer();
          }}
          onCopy={() => {
            setMenu(null);
            navigator.clipboard.writeText(menu.text).catch(log.failed("copy"));
          }}
          onForward={() => {
            setMenu(null);
            const m = menu.file ? messages.find((x) => x.id === menu.id) ?? null : null;
            setForward({ text: menu.text, file: m });
          }}
          onPin={() => {
            setMenu(null);
            const m = messages.find((x) => x.id === menu.id);
            setPins((cur) => new Map(cur).set(chat.id, { id: menu.id, text: menu.text, senderKey: m?.sender_key ?? "" }));
            void s().pinMessage(String(chat.id), String(menu.id));
          }}
          onEdit={() => {
            setMenu(null);
            setEditing({ id: menu.id, text: menu.text });
          }}
          onDelete={() => {
            setMenu(null);
            const id = menu.id;
            setConfirm({ text: "Удалить это сообщение?", action: () => s().deleteMessage(id, chat.id) });
          }} />
      ) : null}
      {forward ? (
        <ForwardDialog text={forward.text} contacts={contacts} onForward={forwardTo} onClose={() => setForward(null)} />
      ) : null}
      {confirm ? <ConfirmDialog text={confirm.text} onConfirm={runConfirmed} onCancel={() => setConfirm(null)} /> : null}
      {gallery ? <MediaGallery messages={messages} texts={texts} onClose={() => setGallery(false)} /> : null}
      {profile && contact ? (
        <Suspense fallback={null}>
          <ContactProfile contact={contact} onClose={() => setProfile(false)} />
        </Suspense>
      ) : null}
      {drop.overlay}
    </section>
  );
}
