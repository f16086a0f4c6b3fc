// The open chat: header and actions, the in-chat search, the pinned message, the history,
// the reply bar and the composer, with the message menu and its dialogs. The main window
// shows it under the tabs; a chat window of its own shows it alone.
//
// Each concern of the view is a hook of its own in view/: the draft and typing notices
// (useChatDraft), the group's members, the in-chat search, the jump mark, the rows' menu,
// picker and editor (useRowActions), the pins, and the window's keys and clicks. The view
// itself owns the reply target and the dialogs, and lays the pieces out.
import "../styles/chatview.css";
import { Suspense, useEffect, useRef, useState } from "react";
import { call } from "../api/commands";
import { partLog } from "../common/log";
import { takeFocus } from "../common/focus";
import { useUiStore } from "../store";
import type { DbChat, DbContact, DbMessage } from "../store/records";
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
import { MessageContextMenu } from "./view/MessageContextMenu";
import { jumpToRow, type Jump } from "../common/conversation/MessageList";
import { MessageList } from "./view/MessageList";
import { PinnedBanner } from "./view/PinnedBanner";
import { chatTitle, cutLabel, exportFileName, exportText } from "./view/rules";
import { useChatDraft } from "./view/useChatDraft";
import { useChatSwitch } from "./view/useChatSwitch";
import { useChatWindowEvents } from "./view/useChatWindowEvents";
import { useGroupMembers } from "./view/useGroupMembers";
import { useInChatSearch } from "./view/useInChatSearch";
import { useJumpMark } from "./view/useJumpMark";
import { usePinnedMessages } from "./view/usePinnedMessages";
import { useRowActions } from "./view/useRowActions";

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

  const [reply, setReply] = useState<Reply | null>(null);
  const [forward, setForward] = useState<{ text: string; file: DbMessage | null } | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [gallery, setGallery] = useState(false);
  const [profile, setProfile] = useState(false);

  const drop = useFileDrop(chat);
  const boxRef = useRef<HTMLDivElement>(null);
  const jumpRef = useRef<Jump | null>(null);
  const composerRef = useRef<HTMLTextAreaElement>(null);

  const draft = useChatDraft(chat);
  const members = useGroupMembers(chat);
  const scrollToMessage = (id: number, smooth: boolean): boolean => jumpToRow(boxRef.current, jumpRef, id, smooth);
  const search = useInChatSearch(messages, texts, (id) => scrollToMessage(id, true));
  const jump = useJumpMark((id) => scrollToMessage(id, true));
  const rows = useRowActions({ chat, messages, texts, reactions, myKey, jumpTo: jump.jumpTo });
  const pins = usePinnedMessages(chat.id);

  const contact = chat.chat_type === "direct" ? findContact(contacts, chat.peer_key) : undefined;
  const title = chatTitle(chat, contacts, members);
  const isGroupAdmin = members.some((m) => m.public_key === myKey && m.is_admin);

  const focusComposer = () => window.setTimeout(() => takeFocus(composerRef.current), FOCUS_DELAY_MS);

  useChatSwitch(chat, () => {
    setReply(null);
    rows.reset();
    jump.clear();
    setProfile(false);
    setGallery(false);
  });

  useEffect(() => {
    focusComposer();
  }, [chat.id]);

  useChatWindowEvents({
    onEscape() {
      rows.reset();
      setReply(null);
      search.close();
    },
    onFind: search.show,
    onClick: rows.windowClick,
  });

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
    action: () => draft.deleteChat(chat.id, () => s().deleteChat(chat.id)),
  });
  const askLeaveGroup = () => setConfirm({
    text: "Покинуть группу?",
    action: () => (chat.group_id ? s().leaveGroup(chat.group_id) : Promise.resolve()),
  });
  const askDeleteGroup = () => setConfirm({
    text: "Удалить группу для всех участников?",
    action: () => (chat.group_id ? s().deleteGroup(chat.group_id) : Promise.resolve()),
  });

  const menu = rows.menu;
  const menuMine = new Set(menu ? (reactions[menu.id] ?? []).filter((r) => r.sender_key === myKey).map((r) => r.emoji) : []);

  return (
    <section {...drop.zoneProps} className="chat-view" data-testid="chat-view" data-chat-id={chat.id} aria-label={title}>
      <ChatHeader chat={chat} title={title} contact={contact} memberCount={members.length} peerTyping={peerTyping}
        isGroupAdmin={isGroupAdmin} canPopOut={chat.id > 0 && inMainWindow()} nowMs={Date.now()}
        onProfile={() => setProfile(true)} onGallery={() => setGallery(true)} onPopOut={popOut} onExport={exportChat}
        onSearch={search.show} onCall={placeCall} onNudge={nudge} onDeleteChat={askDeleteChat}
        onLeaveGroup={askLeaveGroup} onDeleteGroup={askDeleteGroup} />
      {search.open ? (
        <InChatSearch query={search.query} onQuery={search.setQuery} hitCount={search.count} current={search.current}
          inputRef={search.inputRef} onClose={search.close} onNext={search.next} onPrev={search.prev} />
      ) : null}
      {pins.pin ? <PinnedBanner pin={pins.pin} onUnpin={pins.clear} /> : null}
      <MessageList key={chat.id} chat={chat} messages={messages} texts={texts} reactions={reactions} myKey={myKey}
        contacts={contacts} peerTyping={peerTyping} editing={rows.editing} pickerFor={rows.pickerFor}
        searchText={search.query} hitIds={search.hitIds} currentHitId={search.currentHitId} jumpedId={jump.jumpedId}
        actions={rows.actions} boxRef={boxRef} jumpRef={jumpRef} />
      {reply ? (
        <div className="cv-reply-bar" data-testid="reply-bar">
          <span className="cv-reply-label">↩ Ответ на:</span>
          <span className="cv-reply-text truncate">{cutLabel(reply.text, REPLY_CHARS)}</span>
          <button type="button" className="cv-icon-btn" title="Отменить ответ" aria-label="Отменить ответ"
            onClick={() => setReply(null)}>×</button>
        </div>
      ) : null}
      <Composer chat={chat} text={draft.text} onTextChange={draft.change} replyTo={reply}
        onReplyDone={() => setReply(null)} onSendStart={draft.stopTyping} onEditLast={rows.editLast} members={members}
        onOpenStore={onOpenStore} inputRef={composerRef} />
      {menu ? (
        <MessageContextMenu menu={menu} mine={menuMine} onClose={rows.closeMenu}
          onReact={(emoji) => rows.toggleReaction(menu.id, emoji)}
          onReply={() => {
            rows.closeMenu();
            setReply({ id: menu.id, text: menu.text });
            focusComposer();
          }}
          onCopy={() => {
            rows.closeMenu();
            navigator.clipboard.writeText(menu.text).catch(log.failed("copy"));
          }}
          onForward={() => {
            rows.closeMenu();
            const m = menu.file ? messages.find((x) => x.id === menu.id) ?? null : null;
            setForward({ text: menu.text, file: m });
          }}
          onPin={() => {
            rows.closeMenu();
            const m = messages.find((x) => x.id === menu.id);
            pins.set({ id: menu.id, text: menu.text, senderKey: m?.sender_key ?? "" });
          }}
          onEdit={() => {
            rows.closeMenu();
            rows.edit(menu.id, menu.text);
          }}
          onDelete={() => {
            rows.closeMenu();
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
