// The own status: five states, six ready phrases (each one means "do not disturb") and a
// text of one's own.
import { useState } from "react";
import { MenuSeparator, PopupMenu } from "../../common/PopupMenu";
import type { MyStatus } from "../../store/records";
import { READY_PHRASES, STATUS_CHOICES } from "./rules";

export interface StatusMenuProps {
  x: number;
  y: number;
  current: MyStatus;
  // Without a text (a state picked alone) the status line stays as it is.
  onChoose: (status: MyStatus, text?: string) => void;
  onClose: () => void;
}

export function StatusMenu({ x, y, current, onChoose, onClose }: StatusMenuProps) {
  const [text, setText] = useState("");
  const choose = (status: MyStatus, t?: string) => {
    onChoose(status, t);
    onClose();
  };
  const submitOwn = () => {
    choose(current, text);
    setText("");
  };

  return (
    <PopupMenu x={x} y={y} onClose={onClose} className="sb-status-menu" testId="status-menu" label="Статус">
      {STATUS_CHOICES.map((c) => (
        <button key={c.status} type="button" role="menuitemradio" aria-checked={c.status === current}
          className={c.status === current ? "popup-menu-item sb-status-choice current" : "popup-menu-item sb-status-choice"}
          onClick={() => choose(c.status)}>
          <span className="sb-dot" style={{ background: `var(${c.color})` }} />
          {c.label}
        </button>
      ))}
      <MenuSeparator />
      <div className="sb-menu-heading">Готовые сообщения</div>
      {READY_PHRASES.map((p) => (
        <button key={p} type="button" role="menuitem" className="popup-menu-item sb-phrase" onClick={() => choose("dnd", p)}>
          {p}
        </button>
      ))}
      <MenuSeparator />
      <form className="sb-menu-form" onSubmit={(e) => {
        e.preventDefault();
        submitOwn();
      }}>
        <input type="text" value={text} placeholder="Свой статус..." maxLength={120} aria-label="Свой статус"
          onChange={(e) => setText(e.target.value)} />
        <button type="submit" className="btn-secondary sb-ok">OK</button>
      </form>
    </PopupMenu>
  );
}
