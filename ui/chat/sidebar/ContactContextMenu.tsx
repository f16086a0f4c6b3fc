// What a right-click on a contact offers: write, profile, favourite, move to a folder and
// delete (blocking is a switch of the profile, saved with the rest of it). Simple actions close the menu at once and run behind it; the folder choice
// keeps it open until the list has been reloaded, so a refused move can be tried again.
import { useEffect, useRef, useState } from "react";
import { MenuItem, MenuSeparator, PopupMenu } from "../../common/PopupMenu";
import { allFolders, type SidebarContact } from "./rules";

export interface ContactMenuActions {
  onWrite: (contact: SidebarContact) => void;
  onProfile: (contact: SidebarContact) => void;
  onToggleFavourite: (contact: SidebarContact) => void;
  onDelete: (contact: SidebarContact) => void;
  // Resolves true when the move went through and the list was reloaded.
  onMoveToFolder: (contact: SidebarContact, folder: string | null) => Promise<boolean>;
}

export interface ContactContextMenuProps extends ContactMenuActions {
  contact: SidebarContact;
  // every contact, for the folders in use
  contacts: readonly SidebarContact[];
  x: number;
  y: number;
  onClose: () => void;
}

export function ContactContextMenu(props: ContactContextMenuProps) {
  const { contact, contacts, x, y, onClose } = props;
  const [foldersOpen, setFoldersOpen] = useState(false);
  const [newFolder, setNewFolder] = useState("");
  const [moving, setMoving] = useState(false);
  const folders = foldersOpen ? allFolders(contacts) : [];
  const folderInput = useRef<HTMLInputElement>(null);

  // The menu stays hidden until it has been measured and placed, and a hidden field takes no
  // focus: focus the new-folder field once the unfolded menu is on screen.
  useEffect(() => {
    if (!foldersOpen) return;
    const frame = requestAnimationFrame(() => folderInput.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [foldersOpen]);

  const now = (fn: (c: SidebarContact) => void) => () => {
    onClose();
    fn(contact);
  };
  const move = async (folder: string | null) => {
    if (moving) return;
    setMoving(true);
    const ok = await props.onMoveToFolder(contact, folder);
    if (ok) onClose();
    else setMoving(false);
  };
  const submitNew = () => {
    const name = newFolder.trim();
    if (name) void move(name);
  };

  return (
    // Unfolding the folder panel makes the menu taller: drawn anew, it is measured and kept
    // inside the window again.
    <PopupMenu key={foldersOpen ? "folders" : "plain"} x={x} y={y} onClose={onClose} className="sb-contact-menu" testId="contact-menu" label="Действия с контактом">
      <MenuItem onClick={now(props.onWrite)}><span className="sb-menu-icon">💬</span>Написать</MenuItem>
      <MenuItem onClick={now(props.onProfile)}><span className="sb-menu-icon">👤</span>Профиль</MenuItem>
      <MenuItem onClick={now(props.onToggleFavourite)}>
        <span className="sb-menu-icon">★</span>
        {contact.is_favorite ? "Убрать из избранного" : "В избранное"}
      </MenuItem>
      <button type="button" role="menuitem" className="popup-menu-item" aria-expanded={foldersOpen}
        onClick={() => setFoldersOpen((o) => !o)}>
        <span className="sb-menu-icon">📁</span>Переместить в папку...
        <span className="sb-menu-arrow" aria-hidden="true">{foldersOpen ? "▾" : "▸"}</span>
      </button>
      {foldersOpen ? (
        <div className="sb-folder-panel" data-testid="folder-panel">
          {contact.local_folder ? (
            <MenuItem disabled={moving} onClick={() => void move(null)}>
              <span className="sb-menu-icon">✕</span>Без папки
            </MenuItem>
          ) : null}
          {folders.map((f) => (
            <button key={f} type="button" role="menuitemradio" aria-checked={f === contact.local_folder}
              disabled={moving}
              className={f === contact.local_folder ? "popup-menu-item sb-folder-choice current" : "popup-menu-item sb-folder-choice"}
              onClick={() => void move(f)}>
              {f}
            </button>
          ))}
          <form className="sb-menu-form" onSubmit={(e) => {
            e.preventDefault();
            submitNew();
          }}>
            <input type="text" value={newFolder} placeholder="Новая папка..." aria-label="Новая папка" ref={folderInput}
              maxLength={64} disabled={moving} onChange={(e) => setNewFolder(e.target.value)} />
            <button type="submit" className="btn-secondary sb-ok" disabled={moving}>OK</button>
          </form>
        </div>
      ) : null}
      <MenuSeparator />
      <MenuItem danger onClick={now(props.onDelete)}><span className="sb-menu-icon">🗑️</span>Удалить контакт</MenuItem>
    </PopupMenu>
  );
}
