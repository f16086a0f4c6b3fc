// The list of the window's keyboard shortcuts, opened with Ctrl+/.
import { Fragment, useEffect, useRef } from "react";
import { Modal } from "../../common/Modal";
import "../../styles/search.css";

const ROWS: readonly (readonly [readonly string[], string])[] = [
  [["Ctrl", "F"], "Фокус поиска"],
  [["Ctrl", "N"], "Новый чат / контакт"],
  [["Ctrl", "?"], "Эта справка"],
  [["Esc"], "Закрыть меню / режим редактирования"],
  [["Enter"], "Отправить сообщение"],
  [["Shift", "Enter"], "Новая строка в сообщении"],
  [["Ctrl", "Enter"], "Отправить (альтернатива)"],
  [["↑"], "Редактировать последнее своё сообщение"],
];

function KeyCap({ children }: { children: string }) {
  return <kbd className="key-cap">{children}</kbd>;
}

export function ShortcutHelp({ onClose }: { onClose: () => void }) {
  const close = useRef(onClose);
  close.current = onClose;

  // Its own Escape, so the help closes even where the window's shortcuts are not running.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.isComposing && e.keyCode !== 229) close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <Modal onClose={onClose} width={380} label="Горячие клавиши" testId="shortcut-help" className="shortcut-help">
      <div className="search-card-header">
        <h2 className="search-card-title">⌨️ Горячие клавиши</h2>
        <button type="button" className="search-card-close" onClick={onClose} aria-label="Закрыть">✕</button>
      </div>
      <dl className="shortcut-rows">
        {ROWS.map(([keys, text]) => (
          <div className="shortcut-row" key={text}>
            <dt className="shortcut-keys">
              {keys.map((k, i) => (
                <Fragment key={k}>
                  {i > 0 ? <span className="key-plus">+</span> : null}
                  <KeyCap>{k}</KeyCap>
                </Fragment>
              ))}
            </dt>
            <dd className="shortcut-text">{text}</dd>
          </div>
        ))}
      </dl>
      <p className="shortcut-footer">
        Нажмите <KeyCap>Esc</KeyCap> или кликните снаружи для закрытия
      </p>
    </Modal>
  );
}
