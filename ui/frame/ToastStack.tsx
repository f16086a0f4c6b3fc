// In-window toasts: each shows for five seconds, with a bar that runs out over that time.
import { useEffect, useRef } from "react";
import { useUiStore } from "../store";
import type { Toast, ToastType } from "../store/records";

export const TOAST_MS = 5000;

const ICONS: Record<ToastType, string> = {
  message: "💬",
  request: "👤",
  error: "⚠️",
  success: "✓",
};

export function ToastCard({ toast, onClick, onClose }: { toast: Toast; onClick: () => void; onClose: () => void }) {
  // The timer belongs to the card as first shown; a re-render never restarts it.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const t = window.setTimeout(() => close.current(), TOAST_MS);
    return () => window.clearTimeout(t);
  }, []);
  const type = ICONS[toast.type] ? toast.type : "message";
  return (
    <div
      className={`toast toast-${type}`}
      data-testid="toast"
      role="status"
      onClick={onClick}
    >
      <span className="toast-icon" aria-hidden="true">{ICONS[type]}</span>
      <div className="toast-text">
        <div className="toast-title truncate">{toast.title}</div>
        {toast.body ? <div className="toast-body">{toast.body}</div> : null}
      </div>
      <button
        type="button"
        className="toast-close"
        aria-label="Закрыть"
        onClick={(e) => {
          e.stopPropagation();
          onClose();
        }}
      >
        ×
      </button>
      <div className="toast-bar" />
    </div>
  );
}

export function ToastStack() {
  const toasts = useUiStore((s) => s.toasts);
  const removeToast = useUiStore((s) => s.removeToast);

  const open = (t: Toast) => {
    const s = useUiStore.getState();
    const chat = t.chatId !== undefined ? s.chats.find((c) => c.id === t.chatId) : undefined;
    if (chat) {
      s.setActiveChat(chat);
      s.setPage("main");
    }
    removeToast(t.id);
  };

  return (
    <div className="toast-stack" aria-live="polite">
      {toasts.map((t) => (
        <ToastCard key={t.id} toast={t} onClick={() => open(t)} onClose={() => removeToast(t.id)} />
      ))}
    </div>
  );
}
