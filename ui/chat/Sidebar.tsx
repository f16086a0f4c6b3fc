// Stands in for the contact list until it is built: it lists contacts and chats plainly so
// that the frame's routing (opening chats, the dialogs, support) can already be used.
import { useUiStore } from "../store";
import { placeholderChat } from "../store/messaging";
import type { DbChat, DbContact } from "../store/records";
import { ViewStub } from "../frame/ViewStub";
import { VirtualList } from "../common/VirtualList";

const ROW_PX = 30;

export interface SidebarProps {
  onAddContact: (prefill?: { pk?: string; nick?: string }) => void;
  onCreateGroup: () => void;
  onCreateChannel: () => void;
  onOpenSupport: () => void;
  onNavigate: () => void;
}

function chatLabel(chat: DbChat, contacts: DbContact[]): string {
  if (chat.chat_type === "group") return chat.group_name || "Группа";
  const c = contacts.find((x) => x.public_key === chat.peer_key);
  return c?.local_alias || c?.nickname || `${(chat.peer_key ?? "").slice(0, 10)}…`;
}

export function Sidebar({ onAddContact, onCreateGroup, onCreateChannel, onOpenSupport, onNavigate }: SidebarProps) {
  const contacts = useUiStore((s) => s.contacts);
  const chats = useUiStore((s) => s.chats);
  const activeId = useUiStore((s) => s.activeChat?.id ?? null);
  const setActiveChat = useUiStore((s) => s.setActiveChat);

  const open = (chat: DbChat) => {
    setActiveChat(chat);
    onNavigate();
  };
  const openContact = (pk: string) => {
    const stored = chats.find((c) => c.chat_type === "direct" && c.peer_key === pk);
    open(stored ?? placeholderChat(pk));
  };

  return (
    <ViewStub name="sidebar" title="Контакты" className="view-stub-column">
      <div className="stub-actions">
        <button type="button" className="btn-secondary" onClick={() => onAddContact()}>+ Контакт</button>
        <button type="button" className="btn-secondary" onClick={onCreateGroup}>Группа</button>
        <button type="button" className="btn-secondary" onClick={onCreateChannel}>Канал</button>
        <button type="button" className="btn-secondary" onClick={onOpenSupport}>Поддержка</button>
      </div>
      <VirtualList className="stub-list" ariaLabel="Контакты" items={contacts} rowHeight={ROW_PX}
        itemKey={(c) => c.public_key}
        renderRow={(c) => (
          <button type="button" onClick={() => openContact(c.public_key)}>
            {c.local_alias || c.nickname || c.public_key.slice(0, 10)}
          </button>
        )} />
      <VirtualList className="stub-list" ariaLabel="Чаты" items={chats} rowHeight={ROW_PX}
        itemKey={(c) => c.id}
        renderRow={(c) => (
          <button type="button" aria-current={c.id === activeId ? "true" : undefined} onClick={() => open(c)}>
            {`${chatLabel(c, contacts)} #${c.id}`}
          </button>
        )} />
    </ViewStub>
  );
}
