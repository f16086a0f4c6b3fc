// The rows of the contact list. Every row has the list's one height; the list draws only the
// rows in view, so each of them is cheap and redraws only when its own record changes.
import { memo, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import { avatarColor, GROUP_COLOR } from "../../common/avatar";
import { countBadge } from "../../common/badge";
import { formatListTime } from "../../common/format";
import { highlightMatches } from "../../common/highlight";
import { LetterAvatar } from "../../common/LetterAvatar";
import type { DbChat, SearchResult } from "../../store/records";
import { CONTACT_MIME, listedName, type LanPeer, type SidebarContact } from "./rules";

export const ROW_PX = 52;
const AVATAR_PX = 36;

function Unread({ count }: { count: number }) {
  return count > 0 ? <span className="unread-badge sb-unread" data-testid="unread">{countBadge(count)}</span> : null;
}

function activate(e: React.KeyboardEvent, fn: () => void) {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    fn();
  }
}

export interface ContactRowProps {
  contact: SidebarContact;
  chat: DbChat | null;
  active: boolean;
  query: string;
  onOpen: (contact: SidebarContact) => void;
  onMenu: (contact: SidebarContact, x: number, y: number) => void;
}

export const ContactRow = memo(function ContactRow({ contact, chat, active, query, onOpen, onMenu }: ContactRowProps) {
  const [dragging, setDragging] = useState(false);
  const name = listedName(contact);
  const second = chat?.last_message || contact.status_text || "";
  const time = chat?.last_message_time ? formatListTime(chat.last_message_time) : "";

  const onDragStart = (e: DragEvent) => {
    e.dataTransfer.effectAllowed = "move";
    e.dataTransfer.setData(CONTACT_MIME, contact.public_key);
    setDragging(true);
  };
  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    onMenu(contact, e.clientX, e.clientY);
  };

  return (
    <div role="button" tabIndex={0} draggable data-testid="contact-row" data-key={contact.public_key}
      aria-current={active ? "true" : undefined}
      className={`sb-row sb-contact${active ? " active" : ""}${dragging ? " dragging" : ""}`}
      onClick={() => onOpen(contact)} onKeyDown={(e) => activate(e, () => onOpen(contact))}
      onContextMenu={onContextMenu} onDragStart={onDragStart} onDragEnd={() => setDragging(false)}>
      <span className="avatar-wrap sb-avatar">
        <LetterAvatar name={name} color={avatarColor(contact.public_key)} size={AVATAR_PX} picture={contact.avatar_data} />
        <span className={`status-dot ${contact.status} sb-avatar-dot`} data-testid="contact-status" />
      </span>
      <span className="sb-row-body">
        <span className="sb-row-top">
          <span className="sb-row-name truncate">
            {highlightMatches(name, query)}
            {contact.verified ? <span className="sb-verified" title="Верифицирован"> ✓</span> : null}
          </span>
          {time ? <>{" "}<span className="sb-row-time">{time}</span></> : null}
        </span>
        {" "}
        <span className="sb-row-bottom">
          <span className="sb-row-line truncate">{second}</span>
          {" "}
          <Unread count={chat?.unread_count ?? 0} />
        </span>
      </span>
    </div>
  );
});

export const GroupRow = memo(function GroupRow({ chat, active, onOpen, onMenu }: {
  chat: DbChat;
  active: boolean;
  onOpen: (chat: DbChat) => void;
  onMenu: (chat: DbChat, x: number, y: number) => void;
}) {
  const name = chat.group_name || "Группа";
  return (
    <button type="button" data-testid="group-row" aria-current={active ? "true" : undefined}
      className={`sb-row sb-group${active ? " active" : ""}`} onClick={() => onOpen(chat)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(chat, e.clientX, e.clientY);
      }}>
      <LetterAvatar name={name} letter="👥" color={GROUP_COLOR} size={AVATAR_PX} className="sb-avatar" />
      <span className="sb-row-body">
        <span className="sb-row-top">
          <span className="sb-row-name truncate">{name}</span>
          {chat.last_message_time ? <>{" "}<span className="sb-row-time">{formatListTime(chat.last_message_time)}</span></> : null}
        </span>
        {" "}
        <span className="sb-row-bottom">
          <span className="sb-row-line truncate">{chat.last_message || "Нет сообщений"}</span>
          {" "}
          <Unread count={chat.unread_count} />
        </span>
      </span>
    </button>
  );
});

export function PeerRow({ badge, title, detail, onAdd }: {
  badge: string;
  title: string;
  detail: string;
  onAdd: () => void;
}) {
  return (
    <div className="sb-row sb-peer" data-testid="peer-row">
      <span className="avatar-wrap sb-avatar">
        <LetterAvatar name={badge} letter={badge} color="var(--bg-tertiary)" size={AVATAR_PX} className="sb-peer-avatar" />
        <span className="status-dot online sb-avatar-dot" />
      </span>
      <span className="sb-row-body">
        <span className="sb-row-name truncate">{title}</span>
        {" "}
        <span className="sb-row-line truncate">{detail}</span>
      </span>
      <button type="button" className="sb-add-peer" onClick={onAdd}>+ Добавить</button>
    </div>
  );
}

export function LanRow({ peer, onAdd }: { peer: LanPeer; onAdd: (pk: string, nick: string) => void }) {
  return <PeerRow badge="?" title={peer.nickname} detail={peer.addr} onAdd={() => onAdd(peer.public_key, peer.nickname)} />;
}

export const SearchHitRow = memo(function SearchHitRow({ hit, title, line, onOpen }: {
  hit: SearchResult;
  title: string;
  line: string;
  onOpen: (hit: SearchResult) => void;
}) {
  return (
    <button type="button" className="sb-row sb-hit" data-testid="search-hit" onClick={() => onOpen(hit)}>
      <LetterAvatar name="🔍" letter="🔍" color="var(--bg-tertiary)" size={AVATAR_PX} className="sb-avatar" />
      <span className="sb-row-body">
        <span className="sb-row-top">
          <span className="sb-row-name truncate">{title}</span>
          {" "}
          <span className="sb-row-time">{formatListTime(hit.timestamp)}</span>
        </span>
        {" "}
        <span className="sb-row-line sb-hit-line truncate">{line}</span>
      </span>
    </button>
  );
});

export function SectionHeader({ title }: { title: string }) {
  return <h3 className="sb-section">{title}</h3>;
}

// A folder's title, which folds it, and a drop target for dragged contact rows. What a drop
// carries is only a claim: the list acts on it only for the key of a contact it holds.
export function FolderHeader({ title, collapsed, count, onToggle, onDropKey }: {
  title: string;
  collapsed: boolean;
  count: number;
  onToggle: () => void;
  onDropKey: (key: string) => void;
}) {
  const [over, setOver] = useState(false);
  const carriesContact = (e: DragEvent) => Array.from(e.dataTransfer.types).includes(CONTACT_MIME);
  return (
    <button type="button" className={`sb-folder${over ? " drop-over" : ""}`} aria-expanded={!collapsed}
      data-testid="folder-header" data-folder={title}
      onClick={onToggle}
      onDragEnter={(e) => {
        if (!carriesContact(e)) return;
        e.preventDefault();
        setOver(true);
      }}
      onDragOver={(e) => {
        if (!carriesContact(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        if (!over) setOver(true);
      }}
      onDragLeave={(e) => {
        if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
        setOver(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setOver(false);
        const key = e.dataTransfer.getData(CONTACT_MIME);
        if (key) onDropKey(key);
      }}>
      <span className="sb-folder-arrow" aria-hidden="true">{collapsed ? "▸" : "▾"}</span>
      <span className="sb-folder-title truncate">{title}</span>
      <span className="sb-folder-count">{count}</span>
    </button>
  );
}
