// The menu of one message: quick reactions, reply, copy, forward, pin and, for own
// messages, edit and delete.
import { MenuItem, MenuSeparator, PopupMenu } from "../../common/PopupMenu";
import { QUICK_REACTIONS } from "../../common/conversation/reactions";

export interface MessageMenuState {
  id: number;
  x: number;
  y: number;
  own: boolean;
  deleted: boolean;
  // A file, picture or voice message: its text is its name, and it travels as a file.
  file: boolean;
  text: string;
}

export interface MessageContextMenuProps {
  menu: MessageMenuState;
  // Emoji the own key has already put on this message (they are taken back on a click).
  mine: ReadonlySet<string>;
  onReact: (emoji: string) => void;
  onReply: () => void;
  onCopy: () => void;
  onForward: () => void;
  onPin: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onClose: () => void;
}

export function MessageContextMenu(p: MessageContextMenuProps) {
  const { menu } = p;
  return (
    <PopupMenu x={menu.x} y={menu.y} onClose={p.onClose} testId="message-menu" label="Сообщение" className="cv-menu">
      <div className="cv-menu-reactions" role="group" aria-label="Реакции">
        {QUICK_REACTIONS.map((emoji) => (
          <button key={emoji} type="button" role="menuitem" aria-pressed={p.mine.has(emoji)}
            className={p.mine.has(emoji) ? "cv-menu-reaction mine" : "cv-menu-reaction"} onClick={() => p.onReact(emoji)}>
            {emoji}
          </button>
        ))}
      </div>
      <MenuSeparator />
      <MenuItem onClick={p.onReply}>Ответить</MenuItem>
      <MenuItem onClick={p.onCopy}>Копировать</MenuItem>
      {/* An own file's bytes went sealed to its recipient: nothing is left here to forward. */}
      {menu.file && menu.own ? null : <MenuItem onClick={p.onForward}>Переслать</MenuItem>}
      <MenuItem onClick={p.onPin}>📌 Закрепить</MenuItem>
      {/* A deleted message stays deleted: editing would put text back under it. */}
      {menu.own && !menu.deleted && !menu.file ? <MenuItem onClick={p.onEdit}>Редактировать</MenuItem> : null}
      {menu.own && !menu.deleted ? <MenuItem danger onClick={p.onDelete}>Удалить</MenuItem> : null}
    </PopupMenu>
  );
}
