// The message pinned in this chat, above the history.
import { cutLabel } from "./rules";

export interface PinnedMessage {
  id: number;
  text: string;
  senderKey: string;
}

const PIN_CHARS = 60;

export function PinnedBanner({ pin, onUnpin }: { pin: PinnedMessage; onUnpin: () => void }) {
  return (
    <div className="cv-pinned" data-testid="pinned-banner">
      <span className="cv-pinned-icon" aria-hidden="true">📌</span>
      <div className="cv-pinned-body">
        <div className="cv-pinned-title">Закреплено</div>
        <div className="cv-pinned-text">{cutLabel(pin.text, PIN_CHARS)}</div>
      </div>
      <button type="button" className="cv-icon-btn" title="Открепить" aria-label="Открепить" onClick={onUnpin}>✕</button>
    </div>
  );
}
