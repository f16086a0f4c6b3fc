// The own line over the list: avatar, name and short ID, the status button with its menu,
// and the add-contact and settings buttons.
import { useRef, useState } from "react";
import { useUiStore } from "../../store";
import { safeImageSrc } from "../../common/safety";
import { BearLogo } from "../../common/BearLogo";
import { StatusMenu } from "./StatusMenu";
import { myStatusLabel, statusColor } from "./rules";

export function SidebarHeader({ shortId, onAddContact }: { shortId: string; onAddContact: () => void }) {
  const nickname = useUiStore((s) => s.identity?.nickname || "Tarnik");
  const myAvatar = useUiStore((s) => s.myAvatar);
  const myStatus = useUiStore((s) => s.myStatus);
  const setMyStatus = useUiStore((s) => s.setMyStatus);
  const setPage = useUiStore((s) => s.setPage);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const statusButton = useRef<HTMLButtonElement>(null);
  const avatar = safeImageSrc(myAvatar);

  // The menu closes itself on any press outside it, this button included; a press that
  // began while it was open must not open it again on the click that follows.
  const pressedWhileOpen = useRef(false);

  const toggleMenu = () => {
    const wasOpen = pressedWhileOpen.current;
    pressedWhileOpen.current = false;
    if (menuAt || wasOpen) {
      setMenuAt(null);
      return;
    }
    const r = statusButton.current?.getBoundingClientRect();
    setMenuAt({ x: r ? r.left : 0, y: r ? r.bottom + 4 : 0 });
  };

  return (
    <header className="sb-header" data-testid="sidebar-header">
      {avatar ? (
        <img className="sb-own-avatar" src={avatar} alt="" width={36} height={36} draggable={false} />
      ) : (
        <BearLogo size={36} />
      )}
      <div className="sb-own">
        <div className="sb-own-name truncate" data-testid="own-name">{nickname}</div>
        {shortId ? (
          <div className="sb-own-id truncate" data-testid="own-id">{`@${shortId}`}</div>
        ) : (
          <div className="sb-own-id sb-no-id" data-testid="own-id">нет ID</div>
        )}
        <button ref={statusButton} type="button" className="sb-status-button" title="Статус"
          aria-haspopup="menu" aria-expanded={menuAt !== null}
          onPointerDown={() => {
            pressedWhileOpen.current = menuAt !== null;
          }}
          onClick={toggleMenu} data-testid="status-button">
          <span className="sb-dot" style={{ background: `var(${statusColor(myStatus)})` }} />
          <span className="truncate">{myStatusLabel(myStatus)}</span>
        </button>
      </div>
      <button type="button" className="btn-icon sb-header-btn" title="Добавить контакт" aria-label="Добавить контакт"
        onClick={onAddContact}>
        <span aria-hidden="true">+</span>
      </button>
      <button type="button" className="btn-icon sb-header-btn" title="Настройки" aria-label="Настройки"
        onClick={() => setPage("settings")}>
        <span aria-hidden="true">⚙</span>
      </button>
      {menuAt ? (
        <StatusMenu x={menuAt.x} y={menuAt.y} current={myStatus} onChoose={(s, t) => setMyStatus(s, t)}
          onClose={() => setMenuAt(null)} />
      ) : null}
    </header>
  );
}
