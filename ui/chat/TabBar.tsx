// The chats open in this window as tabs: switch, close, pin, reorder by dragging, and a
// short preview of the last message on hover.
import "../styles/chatview.css";
import { useEffect, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import { useUiStore } from "../store";
import type { DbChat } from "../store/records";
import { LetterAvatar } from "../common/LetterAvatar";
import { MenuItem, MenuSeparator, PopupMenu } from "../common/PopupMenu";
import { countBadge } from "../common/badge";
import { cutLabel, tabAvatar, tabLabel } from "./view/rules";

const LABEL_CHARS = 12;
const PREVIEW_CHARS = 60;
const PREVIEW_DELAY_MS = 500;
const PREVIEW_W = 220;

interface MenuAt {
  id: number;
  x: number;
  y: number;
}

interface PreviewAt {
  id: number;
  left: number;
  top: number;
}

// Closes several tabs so that the chat left in view is loaded once: the store shows the last
// remaining tab when the active one closes, so go there first and close the active tab last.
function closeTabs(ids: readonly number[]): void {
  if (ids.length === 0) return;
  const s = useUiStore.getState();
  const closing = new Set(ids);
  const remaining = s.openTabs.filter((t) => !closing.has(t.id));
  if (s.activeTabId !== null && closing.has(s.activeTabId) && remaining.length > 0) {
    s.switchTab(remaining[remaining.length - 1].id);
  }
  const active = useUiStore.getState().activeTabId;
  for (const id of ids) if (id !== active) useUiStore.getState().closeTab(id);
  if (active !== null && closing.has(active)) useUiStore.getState().closeTab(active);
}

export function TabBar() {
  const tabs = useUiStore((s) => s.openTabs);
  const activeTabId = useUiStore((s) => s.activeTabId);
  const pinned = useUiStore((s) => s.pinnedTabIds);
  const contacts = useUiStore((s) => s.contacts);
  const chats = useUiStore((s) => s.chats);
  const switchTab = useUiStore((s) => s.switchTab);
  const closeTab = useUiStore((s) => s.closeTab);
  const reorderTabs = useUiStore((s) => s.reorderTabs);
  const togglePinTab = useUiStore((s) => s.togglePinTab);

  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [preview, setPreview] = useState<PreviewAt | null>(null);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState<number | null>(null);
  const hoverTimer = useRef<number | undefined>(undefined);

  useEffect(() => () => window.clearTimeout(hoverTimer.current), []);

  // The chat view loads on demand; fetching it while the user looks at the list makes the
  // first chat open as fast as the ones after it.
  useEffect(() => {
    const load = () => void import("./ChatView").catch(() => undefined);
    if (typeof window.requestIdleCallback === "function") {
      const id = window.requestIdleCallback(load, { timeout: 3000 });
      return () => window.cancelIdleCallback(id);
    }
    const t = window.setTimeout(load, 500);
    return () => window.clearTimeout(t);
  }, []);

  if (tabs.length < 2) return null;

  const fresh = (tab: DbChat) => chats.find((c) => c.id === tab.id) ?? tab;
  const unpinned = tabs.filter((t) => !pinned.has(t.id));

  const hidePreview = () => {
    window.clearTimeout(hoverTimer.current);
    setPreview(null);
  };

  const hover = (tab: DbChat, el: HTMLElement) => {
    window.clearTimeout(hoverTimer.current);
    hoverTimer.current = window.setTimeout(() => {
      const r = el.getBoundingClientRect();
      setPreview({ id: tab.id, left: Math.min(r.left, window.innerWidth - PREVIEW_W), top: r.bottom + 4 });
    }, PREVIEW_DELAY_MS);
  };

  const openMenu = (e: ReactMouseEvent, id: number) => {
    e.preventDefault();
    hidePreview();
    // PopupMenu measures itself and keeps inside the window.
    setMenu({ id, x: e.clientX, y: e.clientY });
  };

  const onDrop = (e: DragEvent, to: number) => {
    e.preventDefault();
    if (dragFrom !== null && dragFrom !== to) reorderTabs(dragFrom, to);
    setDragFrom(null);
    setDragOver(null);
  };

  const previewTab = preview ? tabs.find((t) => t.id === preview.id) : undefined;
  const previewText = previewTab ? fresh(previewTab).last_message ?? "" : "";
  const menuTab = menu ? tabs.find((t) => t.id === menu.id) : undefined;

  return (
    <div className="tab-bar" data-testid="tab-bar">
      <div className="tab-strip" role="tablist" aria-label="Вкладки">
        {tabs.map((tab, i) => {
          const label = tabLabel(tab, contacts);
          const isPinned = pinned.has(tab.id);
          const active = tab.id === activeTabId;
          const avatar = tabAvatar(tab, label, contacts);
          const unread = fresh(tab).unread_count ?? 0;
          const cls = ["chat-tab"];
          if (active) cls.push("active");
          if (dragOver === i && dragFrom !== null && dragFrom !== i) cls.push("drop-target");
          if (dragFrom === i) cls.push("dragging");
          return (
            <div key={tab.id} role="tab" tabIndex={0} aria-selected={active} className={cls.join(" ")}
              title={isPinned ? `${label} (закреплён)` : label} data-testid="chat-tab" data-tab-id={tab.id}
              draggable
              onClick={() => switchTab(tab.id)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  switchTab(tab.id);
                }
              }}
              onMouseDown={(e) => {
                if (e.button === 1) {
                  e.preventDefault();
                  hidePreview();
                  closeTab(tab.id);
                }
              }}
              onContextMenu={(e) => openMenu(e, tab.id)}
              onMouseEnter={(e) => hover(tab, e.currentTarget)}
              onMouseLeave={hidePreview}
              onDragStart={(e) => {
                hidePreview();
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", String(tab.id));
                setDragFrom(i);
              }}
              onDragOver={(e) => {
                if (dragFrom === null) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                if (dragOver !== i) setDragOver(i);
              }}
              onDragLeave={() => setDragOver((o) => (o === i ? null : o))}
              onDrop={(e) => onDrop(e, i)}
              onDragEnd={() => {
                setDragFrom(null);
                setDragOver(null);
              }}>
              {isPinned ? <span className="chat-tab-pin" aria-label="закреплён" /> : null}
              <LetterAvatar name={label} letter={avatar.letter} color={avatar.color} picture={avatar.picture} size={20} />
              <span className="chat-tab-label">{cutLabel(label, LABEL_CHARS)}</span>
              {unread > 0 ? <span className="chat-tab-badge">{countBadge(unread)}</span> : null}
              <button type="button" className="chat-tab-close" title="Закрыть" aria-label="Закрыть"
                onMouseDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  hidePreview();
                  closeTab(tab.id);
                }}>
                ×
              </button>
            </div>
          );
        })}
      </div>
      {unpinned.length >= 2 ? (
        <button type="button" className="tab-close-all" title="Закрыть все незакреплённые вкладки"
          onClick={() => closeTabs(unpinned.map((t) => t.id))}>
          ✕ Закрыть все
        </button>
      ) : null}
      {preview && previewTab && previewText ? (
        <div className="tab-preview" role="tooltip" data-testid="tab-preview" style={{ left: preview.left, top: preview.top }}>
          <div className="tab-preview-title">{tabLabel(previewTab, contacts)}</div>
          <div className="tab-preview-text">{cutLabel(previewText, PREVIEW_CHARS)}</div>
        </div>
      ) : null}
      {menu && menuTab ? (
        <PopupMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)} testId="tab-menu" label="Вкладка">
          <MenuItem onClick={() => { setMenu(null); switchTab(menuTab.id); }}>Перейти в чат</MenuItem>
          <MenuItem onClick={() => { setMenu(null); togglePinTab(menuTab.id); }}>
            {pinned.has(menuTab.id) ? "Открепить" : "Закрепить"}
          </MenuItem>
          <MenuSeparator />
          <MenuItem onClick={() => {
            setMenu(null);
            closeTabs(useUiStore.getState().openTabs.filter((t) => t.id !== menuTab.id).map((t) => t.id));
          }}>
            Закрыть остальные
          </MenuItem>
          <MenuItem danger onClick={() => { setMenu(null); closeTab(menuTab.id); }}>Закрыть</MenuItem>
        </PopupMenu>
      ) : null}
    </div>
  );
}
