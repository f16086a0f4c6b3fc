import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import "../styles/common.css";

const EDGE_PX = 8;

// Where a menu of the given size goes when asked for at (x, y): moved left and up as far as
// needed to keep EDGE_PX from the window's edges, and never past the top-left margin.
export function clampMenu(x: number, y: number, width: number, height: number,
  viewWidth: number, viewHeight: number): { left: number; top: number } {
  const left = Math.max(EDGE_PX, Math.min(x, viewWidth - width - EDGE_PX));
  const top = Math.max(EDGE_PX, Math.min(y, viewHeight - height - EDGE_PX));
  return { left, top };
}

interface PopupMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  testId?: string;
  label?: string;
}

// A menu at a point of the window (a right-click, a button's corner). It is measured after
// drawing and kept inside the window, hidden until then so it never flashes off-screen. A
// mouse-down outside it and the window event "tarnik:escape" close it.
export function PopupMenu({ x, y, onClose, children, className, testId, label }: PopupMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(clampMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      close.current();
    };
    const onEscape = () => close.current();
    document.addEventListener("mousedown", onDown, true);
    window.addEventListener("tarnik:escape", onEscape);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("tarnik:escape", onEscape);
    };
  }, []);

  return (
    <div ref={ref} role="menu" aria-label={label} data-testid={testId}
      className={className ? `popup-menu ${className}` : "popup-menu"}
      style={pos ? { left: pos.left, top: pos.top } : { left: x, top: y, visibility: "hidden" }}
      onContextMenu={(e) => e.preventDefault()}>
      {children}
    </div>
  );
}

interface MenuItemProps {
  onClick: () => void;
  children: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  testId?: string;
}

export function MenuItem({ onClick, children, danger, disabled, testId }: MenuItemProps) {
  return (
    <button type="button" role="menuitem" disabled={disabled} data-testid={testId}
      className={danger ? "popup-menu-item danger" : "popup-menu-item"} onClick={onClick}>
      {children}
    </button>
  );
}

export function MenuSeparator() {
  return <div role="separator" className="popup-menu-separator" />;
}
