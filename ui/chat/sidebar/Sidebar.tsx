// The left column of the direct-messages section: the own line, the request banner, the
// search box, and under the two tabs either the contact list (favourites, folders, groups,
// peers, message hits) or the channel list; the server link at the bottom.
import "../../styles/sidebar.css";
import { Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { app, errorText, invoke } from "../../api/core";
import { MenuItem, PopupMenu } from "../../common/PopupMenu";
import { VirtualList } from "../../common/VirtualList";
import { BearLogo } from "../../common/BearLogo";
import { useUiStore } from "../../store";
import { placeholderChat } from "../../store/messaging";
import type { ContactRequest, DbChat, SearchResult } from "../../store/records";
import { cleanNickname } from "../../common/invitation";
import { ContactContextMenu } from "./ContactContextMenu";
import {
  ContactRow, FolderHeader, GroupRow, LanRow, PeerRow, ROW_PX, SearchHitRow, SectionHeader,
} from "./rows";
import {
  bannerRequest, directChats, highlightQuery, hitLine, hitTitle, isLanPeer, isP2pPeer,
  readCollapsed, sidebarRows, toggled, UNASSIGNED, writeCollapsed, type SidebarContact, type SidebarRow,
} from "./rules";
import { SidebarHeader } from "./SidebarHeader";
import { StatusBar } from "./StatusBar";
import { useMessageSearch } from "./useMessageSearch";
import { ContactProfile, FileTransferWindow, IncomingRequestCard, UserSearchDialog } from "../views";

export interface SidebarProps {
  onAddContact: (prefill?: { pk?: string; nick?: string }) => void;
  onCreateGroup: () => void;
  onOpenSupport: () => void;
  onNavigate: () => void;
  supportUnread?: boolean;
  // The list under the channels tab: the broadcast channels area's own, which the frame
  // hands in.
  channels: ReactNode;
}

type Tab = "contacts" | "channels";

type Menu =
  | { kind: "contact"; contact: SidebarContact; x: number; y: number }
  | { kind: "group"; chat: DbChat; x: number; y: number };

type Dialog =
  | { kind: "profile"; contact: SidebarContact }
  | { kind: "request"; request: ContactRequest }
  | { kind: "user-search" }
  | { kind: "file-transfer" };

const NO_PEERS: never[] = [];

export function Sidebar(props: SidebarProps) {
  const { onAddContact, onCreateGroup, onOpenSupport, supportUnread = false, channels } = props;
  const contacts = useUiStore((s) => s.contacts) as SidebarContact[];
  const chats = useUiStore((s) => s.chats);
  const rawLan = useUiStore((s) => s.lanPeers);
  const rawP2p = useUiStore((s) => s.p2pPeers);
  const search = useUiStore((s) => s.sidebarSearch);
  const searchResults = useUiStore((s) => s.searchResults);
  const searchQuery = useUiStore((s) => s.searchQuery);
  const activeChat = useUiStore((s) => s.activeChat);
  const request = useUiStore((s) => bannerRequest(s.contactRequests));
  const myKey = useUiStore((s) => s.identity?.public_key ?? null);

  const [tab, setTab] = useState<Tab>("contacts");
  const [shortId, setShortId] = useState("");
  const [version, setVersion] = useState("");
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const { change: changeSearch, reset: resetSearch } = useMessageSearch();

  const lanPeers = useMemo(() => (rawLan.length ? rawLan.filter(isLanPeer) : NO_PEERS), [rawLan]);
  const p2pPeers = useMemo(() => (rawP2p.length ? rawP2p.filter(isP2pPeer) : NO_PEERS), [rawP2p]);
  const direct = useMemo(() => directChats(chats), [chats]);
  const rows = useMemo(() => sidebarRows({
    contacts, chats, lanPeers, p2pPeers, search, searchResults, collapsed,
    searchAsked: searchQuery.trim() === search.trim(),
  }, direct), [contacts, chats, lanPeers, p2pPeers, search, searchResults, searchQuery, collapsed, direct]);

  // Closing the request card, however it closes, refreshes the requests it may have answered.
  const dialogRef = useRef(dialog);
  dialogRef.current = dialog;
  const closeDialog = useCallback(() => {
    const was = dialogRef.current;
    dialogRef.current = null;
    setDialog(null);
    if (was?.kind === "request") {
      useUiStore.getState().loadContactRequests().catch((e: unknown) => console.warn("get_contact_requests:", errorText(e)));
    }
  }, []);

  useEffect(() => {
    let live = true;
    app.version().then((v) => live && setVersion(String(v ?? "")), (e: unknown) => console.warn("app.version:", errorText(e)));
    invoke<Record<string, unknown>>("get_settings").then(
      (s) => live && setShortId(typeof s?.custom_id === "string" ? s.custom_id.trim() : ""),
      (e: unknown) => console.warn("get_settings:", errorText(e)),
    );
    const focusSearch = () => {
      searchBox.current?.focus();
      searchBox.current?.select();
    };
    const newChat = () => {
      setMenu(null);
      setDialog({ kind: "user-search" });
    };
    const escape = () => {
      setMenu(null);
      const d = dialogRef.current;
      if (d?.kind === "user-search" || d?.kind === "request") closeDialog();
    };
    const click = () => setMenu((m) => (m?.kind === "group" ? null : m));
    window.addEventListener("tarnik:focus-search", focusSearch);
    window.addEventListener("tarnik:new-chat", newChat);
    window.addEventListener("tarnik:escape", escape);
    window.addEventListener("click", click);
    return () => {
      live = false;
      window.removeEventListener("tarnik:focus-search", focusSearch);
      window.removeEventListener("tarnik:new-chat", newChat);
      window.removeEventListener("tarnik:escape", escape);
      window.removeEventListener("click", click);
    };
  }, [closeDialog]);

  // The rows are drawn with stable callbacks that read the latest properties, so a row
  // redraws only when its own record changes.
  const latest = useRef({ props, direct });
  latest.current = { props, direct };

  const openContact = useCallback((c: SidebarContact) => {
    const { openTab } = useUiStore.getState();
    openTab(latest.current.direct.get(c.public_key) ?? placeholderChat(c.public_key));
    setMenu(null);
    latest.current.props.onNavigate();
  }, []);

  const openChat = useCallback((chat: DbChat) => {
    useUiStore.getState().openTab(chat);
    latest.current.props.onNavigate();
  }, []);

  const openContactMenu = useCallback((contact: SidebarContact, x: number, y: number) => {
    setMenu({ kind: "contact", contact, x, y });
  }, []);

  const openGroupMenu = useCallback((chat: DbChat, x: number, y: number) => {
    setMenu({ kind: "group", chat, x, y });
  }, []);

  const openHit = useCallback((hit: SearchResult) => {
    const chat = useUiStore.getState().chats.find((c) => c.id === hit.chat_id);
    if (chat) openChat(chat);
    resetSearch();
  }, [openChat, resetSearch]);

  const reloadContacts = () => useUiStore.getState().loadContacts();

  // A change on the back end, then the reload that shows it; a refused change shows nothing
  // and skips the reload.
  const changeContact = async (what: string, change: () => Promise<unknown>, ...reloads: (() => Promise<void>)[]) => {
    try {
      await change();
    } catch (e) {
      console.warn(`${what}:`, errorText(e));
      return false;
    }
    try {
      await Promise.all(reloads.map((r) => r()));
    } catch (e) {
      console.warn(`${what}: reload:`, errorText(e));
    }
    return true;
  };

  const toggleFavourite = (c: SidebarContact) =>
    changeContact("update_contact", () => invoke("update_contact", {
      publicKey: c.public_key,
      alias: c.local_alias ?? null,
      notes: c.notes ?? null,
      isFavorite: !c.is_favorite,
      isBlocked: c.is_blocked,
    }), reloadContacts);

  const setFolder = (key: string, folder: string | null) =>
    changeContact("set_contact_folder", () => invoke("set_contact_folder", { publicKey: key, folder }), reloadContacts);

  // A drop names a key; only the key of a contact in the list is acted on, so a payload
  // forged by a page or another program cannot file away (or conjure) anything else.
  const dropOnFolder = (key: string, folder: string | null) => {
    const contact = useUiStore.getState().contacts.find((c) => c.public_key === key);
    if (!contact) {
      console.warn("[sidebar] ignored a drop that does not name a contact");
      return;
    }
    if ((contact.local_folder || null) === folder) return;
    void setFolder(key, folder);
  };

  const toggleFolder = useCallback((name: string) => {
    setCollapsed((set) => {
      const next = toggled(set, name);
      writeCollapsed(next);
      return next;
    });
  }, []);

  const query = highlightQuery(search);
  const activePeer = activeChat?.chat_type === "direct" ? activeChat.peer_key : null;
  const activeId = activeChat?.id ?? null;

  const renderRow = (row: SidebarRow) => {
    switch (row.kind) {
      case "section":
        return <SectionHeader title={row.title} />;
      case "folder":
        return (
          <FolderHeader title={row.title} collapsed={row.collapsed} count={row.count}
            onToggle={() => toggleFolder(row.folder ?? UNASSIGNED)}
            onDropKey={(key) => dropOnFolder(key, row.folder)} />
        );
      case "contact":
        return (
          <ContactRow contact={row.contact} chat={row.chat} active={activePeer === row.contact.public_key}
            query={query} onOpen={openContact} onMenu={openContactMenu} />
        );
      case "group":
        return <GroupRow chat={row.chat} active={activeId === row.chat.id} onOpen={openChat} onMenu={openGroupMenu} />;
      case "lan":
        return <LanRow peer={row.peer} onAdd={(pk, nick) => onAddContact({ pk, nick })} />;
      case "p2p":
        return (
          <PeerRow badge="P2P" title={`${(row.key || row.peer.peer_id).slice(0, 12)}…`}
            detail={row.peer.addrs?.[0] ?? "P2P"} onAdd={() => onAddContact({ pk: row.key, nick: row.key.slice(0, 8) })} />
        );
      case "hit":
        return (
          <SearchHitRow hit={row.hit} title={hitTitle(row.hit, contacts, chats)} line={hitLine(row.hit, myKey)}
            onOpen={openHit} />
        );
      case "note":
        return <div className="sb-note">{row.text}</div>;
    }
  };

  const empty = contacts.length === 0 && lanPeers.length === 0;
  const menuContact = menu?.kind === "contact"
    ? contacts.find((c) => c.public_key === menu.contact.public_key) ?? menu.contact : null;
  const profileContact = dialog?.kind === "profile"
    ? contacts.find((c) => c.public_key === dialog.contact.public_key) ?? dialog.contact : null;

  return (
    <section className="sidebar" data-testid="sidebar" aria-label="Контакты и чаты">
      <SidebarHeader shortId={shortId} onAddContact={() => onAddContact()} />

      {request ? (
        <button type="button" className="sb-banner" data-testid="request-banner"
          onClick={() => setDialog({ kind: "request", request })}>
          <span className="sb-banner-text truncate">
            <b>{cleanNickname(request.nickname)}</b>
            {" хочет добавить вас"}
          </span>
          <span className="sb-banner-open">Открыть</span>
        </button>
      ) : null}

      <div className="sb-search">
        <input ref={searchBox} type="search" value={search} placeholder="Поиск" aria-label="Поиск"
          data-testid="sidebar-search" spellCheck={false} autoComplete="off"
          onChange={(e) => changeSearch(e.target.value)} />
        <button type="button" className="btn-icon sb-files" title="Передача файлов" aria-label="Передача файлов"
          onClick={() => setDialog({ kind: "file-transfer" })}>
          <span aria-hidden="true">📎</span>
        </button>
      </div>

      <div className="sb-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "contacts"} className={tab === "contacts" ? "active" : ""}
          onClick={() => setTab("contacts")}>Контакты</button>
        <button type="button" role="tab" aria-selected={tab === "channels"} className={tab === "channels" ? "active" : ""}
          onClick={() => setTab("channels")}>Каналы</button>
      </div>

      {tab === "contacts" ? (
        <>
          <div className={empty ? "sb-list-box sb-list-short" : "sb-list-box"}
            style={empty ? { height: rows.length * ROW_PX } : undefined}>
            <VirtualList className="sb-list" ariaLabel="Контакты" items={rows} rowHeight={ROW_PX}
              itemKey={(r) => r.id} renderRow={renderRow} />
          </div>
          {empty ? (
            <div className="sb-empty" data-testid="sidebar-empty">
              <BearLogo size={56} />
              <p>Нет контактов.</p>
              <p>Добавьте первого!</p>
            </div>
          ) : null}
          <div className="sb-bottom">
            <button type="button" className="sb-support" onClick={onOpenSupport}>
              <span aria-hidden="true">🛡️</span>
              <span>Поддержка</span>
              {supportUnread ? <span className="sb-support-dot" data-testid="support-unread" /> : null}
            </button>
            <div className="sb-create">
              <button type="button" className="btn-secondary" onClick={() => onAddContact()}>+ Контакт</button>
              <button type="button" className="btn-secondary" onClick={onCreateGroup}>+ Группа</button>
            </div>
          </div>
        </>
      ) : (
        <div className="sb-channels">
          <Suspense fallback={null}>
            {channels}
          </Suspense>
        </div>
      )}

      <StatusBar version={version} />

      {menu?.kind === "contact" && menuContact ? (
        <ContactContextMenu contact={menuContact} contacts={contacts} x={menu.x} y={menu.y}
          onClose={() => setMenu(null)}
          onWrite={openContact}
          onProfile={(c) => setDialog({ kind: "profile", contact: c })}
          onToggleFavourite={(c) => void toggleFavourite(c)}
          onDelete={(c) => void changeContact("delete_contact", () => invoke("delete_contact", { publicKey: c.public_key }),
            reloadContacts, () => useUiStore.getState().loadChats())}
          onMoveToFolder={(c, folder) => setFolder(c.public_key, folder)} />
      ) : null}
      {menu?.kind === "group" ? (
        <PopupMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)} testId="group-menu" label="Действия с группой">
          <MenuItem onClick={() => {
            setMenu(null);
            openChat(menu.chat);
          }}><span className="sb-menu-icon">💬</span>Открыть</MenuItem>
        </PopupMenu>
      ) : null}

      <Suspense fallback={null}>
        {dialog?.kind === "request" ? <IncomingRequestCard request={dialog.request} onClose={closeDialog} /> : null}
        {dialog?.kind === "profile" && profileContact ? <ContactProfile contact={profileContact} onClose={closeDialog} /> : null}
        {dialog?.kind === "user-search" ? (
          <UserSearchDialog onClose={closeDialog} onAddContact={(p: { pk: string; nick: string }) => {
            closeDialog();
            onAddContact(p);
          }} />
        ) : null}
        {dialog?.kind === "file-transfer" ? <FileTransferWindow onClose={closeDialog} /> : null}
      </Suspense>
    </section>
  );
}
