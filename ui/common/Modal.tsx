import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import "../styles/common.css";

interface ModalProps {
  onClose: () => void;
  children: ReactNode;
  // Width of the card in pixels (it never grows past the window).
  width?: number;
  // How dark the layer behind the card is, 0 to 1.
  dim?: number;
  className?: string;
  // The card's own style, for the few views that place it differently.
  cardStyle?: CSSProperties;
  label?: string;
  testId?: string;
  // The card holds input the user has not saved or sent: Escape leaves it open then (a key
  // pressed out of habit must not throw the input away); its own buttons and a click
  // outside still close it.
  holdsInput?: boolean;
}

// A card over a dimmed full-window layer. It closes on a click on the layer outside the
// card and on the window event "tarnik:escape" (unless it holds unsaved input). A press that starts inside the card and
// ends outside it (selecting text, dragging) does not close it.
export function Modal({ onClose, children, width, dim = 0.5, className, cardStyle, label, testId, holdsInput = false }: ModalProps) {
  const pressedOutside = useRef(false);
  const close = useRef(onClose);
  close.current = onClose;
  const holding = useRef(holdsInput);
  holding.current = holdsInput;

  useEffect(() => {
    const onEscape = () => {
      if (!holding.current) close.current();
    };
    window.addEventListener("tarnik:escape", onEscape);
    return () => window.removeEventListener("tarnik:escape", onEscape);
  }, []);

  return (
    <div className="modal-overlay" style={{ background: `rgba(0, 0, 0, ${dim})` }} data-testid="modal-overlay"
      onMouseDown={(e) => {
        pressedOutside.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedOutside.current) close.current();
        pressedOutside.current = false;
      }}>
      <div role="dialog" aria-modal="true" aria-label={label} data-testid={testId}
        className={className ? `modal-card ${className}` : "modal-card"}
        style={width !== undefined ? { width, ...cardStyle } : cardStyle}>
        {children}
      </div>
    </div>
  );
}
