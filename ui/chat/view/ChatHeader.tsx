// The chat's header: who it is with, their presence, and the chat's actions.
import type { ReactNode } from "react";
import { LetterAvatar } from "../../common/LetterAvatar";
import { avatarColor, GROUP_COLOR } from "../../common/avatar";
import type { DbChat, DbContact } from "../../store/records";
import {
  BellIcon, ExportIcon, GalleryIcon, LeaveIcon, PhoneIcon, PopOutIcon, ProfileIcon, SearchIcon, TrashIcon, VideoIcon,
} from "./icons";
import { OTHER_COLOR, formatPresence, type Presence } from "./rules";

export interface ChatHeaderProps {
  chat: DbChat;
  title: string;
  contact: DbContact | undefined;
  memberCount: number;
  peerTyping: boolean;
  isGroupAdmin: boolean;
  canPopOut: boolean;
  nowMs: number;
  onProfile: () => void;
  onGallery: () => void;
  onPopOut: () => void;
  onExport: () => void;
  onSearch: () => void;
  onCall: (type: "audio" | "video") => void;
  onNudge: () => void;
  onDeleteChat: () => void;
  onLeaveGroup: () => void;
  onDeleteGroup: () => void;
}

function statusLine(p: ChatHeaderProps): Presence | { text: string; tone: "typing" } {
  const { chat, contact } = p;
  if (chat.chat_type === "group") return { text: `${p.memberCount} участн.`, tone: "plain" };
  if (p.peerTyping) return { text: "печатает...", tone: "typing" };
  if (contact) return formatPresence(contact.status, contact.status_text, contact.last_seen, p.nowMs);
  if (chat.peer_key) return { text: `${chat.peer_key.slice(0, 24)}…`, tone: "plain" };
  return { text: "неизвестно", tone: "plain" };
}

function HeaderButton({ title, onClick, danger, children }: {
  title: string;
  onClick: () => void;
  danger?: boolean;
  children: ReactNode;
}) {
  return (
    <button type="button" className={danger ? "cv-head-btn danger" : "cv-head-btn"} title={title} aria-label={title}
      onClick={onClick}>
      {children}
    </button>
  );
}

export function ChatHeader(p: ChatHeaderProps) {
  const { chat, contact, title } = p;
  const group = chat.chat_type === "group";
  const direct = chat.chat_type === "direct";
  const line = statusLine(p);
  const color = group ? GROUP_COLOR : chat.peer_key ? avatarColor(chat.peer_key) : OTHER_COLOR;
  const avatar = <LetterAvatar name={title} color={color} size={40} picture={direct ? contact?.avatar_data : null} />;

  return (
    <header className="cv-header" data-testid="chat-header">
      <div className="cv-head-avatar avatar-wrap">
        {direct && contact ? (
          <button type="button" className="cv-avatar-btn" title="Открыть профиль" aria-label="Открыть профиль" onClick={p.onProfile}>
            {avatar}
          </button>
        ) : (
          avatar
        )}
        {direct && contact ? <span className={`status-dot cv-head-dot ${contact.status}`} /> : null}
      </div>
      <div className="cv-head-text">
        <h2 className="cv-head-title truncate" data-testid="chat-title">{title}</h2>
        <div className={`cv-head-status truncate tone-${line.tone}`} data-testid="chat-status">{line.text}</div>
      </div>
      <div className="cv-head-actions">
        {direct && contact ? <HeaderButton title="Профиль" onClick={p.onProfile}><ProfileIcon /></HeaderButton> : null}
        <HeaderButton title="Медиагалерея" onClick={p.onGallery}><GalleryIcon /></HeaderButton>
        {p.canPopOut ? <HeaderButton title="Открепить чат в отдельное окно" onClick={p.onPopOut}><PopOutIcon /></HeaderButton> : null}
        <HeaderButton title="Поиск по сообщениям (Ctrl+F)" onClick={p.onSearch}><SearchIcon /></HeaderButton>
        <HeaderButton title="Экспорт в .txt" onClick={p.onExport}><ExportIcon /></HeaderButton>
        {direct ? (
          <>
            <HeaderButton title="Голосовой звонок" onClick={() => p.onCall("audio")}><PhoneIcon /></HeaderButton>
            <HeaderButton title="Видеозвонок" onClick={() => p.onCall("video")}><VideoIcon /></HeaderButton>
            <HeaderButton title="Жужжалка (разбудить контакта)" onClick={p.onNudge}><BellIcon /></HeaderButton>
            <HeaderButton title="Удалить чат" danger onClick={p.onDeleteChat}><TrashIcon /></HeaderButton>
          </>
        ) : null}
        {group ? (
          <>
            <HeaderButton title="Покинуть группу" onClick={p.onLeaveGroup}><LeaveIcon /></HeaderButton>
            {p.isGroupAdmin ? <HeaderButton title="Удалить группу" danger onClick={p.onDeleteGroup}><TrashIcon /></HeaderButton> : null}
          </>
        ) : null}
      </div>
    </header>
  );
}
