// The channel's pinned message, one line above the list.

const PIN_CHARS = 100;

// The pinned message's content from the store's record; null when nothing (readable) is pinned.
export function pinnedContent(pinned: unknown): string | null {
  if (typeof pinned !== "object" || pinned === null) return null;
  const message = (pinned as Record<string, unknown>).message;
  if (typeof message !== "object" || message === null) return null;
  const content = (message as Record<string, unknown>).content;
  return typeof content === "string" ? content : "";
}

export function PinnedMessageBar({ content, onUnpin }: { content: string; onUnpin: () => void }) {
  const cut = Array.from(content);
  const line = cut.length > PIN_CHARS ? `${cut.slice(0, PIN_CHARS).join("")}…` : content;
  return (
    <div className="oc-pinned" data-testid="pinned-bar">
      <span aria-hidden="true">📌</span>
      <span className="oc-pinned-label">Закреплено</span>
      <span className="oc-pinned-text">{line}</span>
      <button type="button" className="oc-icon-btn" title="Открепить" aria-label="Открепить" onClick={onUnpin}>✕</button>
    </div>
  );
}
