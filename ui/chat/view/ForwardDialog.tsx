// Forwarding a message: the text goes to a chosen contact as a new direct message.
import { useState } from "react";
import { Modal } from "../../common/Modal";
import { LetterAvatar } from "../../common/LetterAvatar";
import { avatarColor } from "../../common/avatar";
import { containsQuery } from "../../common/highlight";
import type { DbContact } from "../../store/records";
import { contactName } from "../../common/names";

const PREVIEW_CHARS = 120;

export interface ForwardDialogProps {
  text: string;
  contacts: readonly DbContact[];
  onForward: (contact: DbContact) => void;
  onClose: () => void;
}

export function ForwardDialog({ text, contacts, onForward, onClose }: ForwardDialogProps) {
  const [query, setQuery] = useState("");
  const chars = Array.from(text);
  const preview = chars.length > PREVIEW_CHARS ? `${chars.slice(0, PREVIEW_CHARS).join("")}...` : text;
  const found = contacts.filter((c) => containsQuery(contactName(c), query));

  return (
    <Modal onClose={onClose} width={380} label="Переслать сообщение" testId="forward-dialog" className="cv-dialog">
      <div className="cv-dialog-head">
        <h3 className="cv-dialog-title">Переслать сообщение</h3>
        <button type="button" className="cv-icon-btn" title="Закрыть" aria-label="Закрыть" onClick={onClose}>✕</button>
      </div>
      <div className="cv-forward-preview">{preview}</div>
      <input className="cv-forward-search" type="text" placeholder="Поиск контактов..." value={query} autoFocus
        onChange={(e) => setQuery(e.target.value)} />
      <div className="cv-forward-list" role="list" aria-label="Контакты">
        {found.length === 0 ? (
          <div className="cv-forward-empty">Контакты не найдены</div>
        ) : (
          found.map((c) => {
            const name = contactName(c);
            return (
              <div key={c.public_key} role="listitem">
                <button type="button" className="cv-forward-contact" onClick={() => onForward(c)}>
                  <LetterAvatar name={name} color={avatarColor(c.public_key)} size={28} />
                  <span className="truncate">{name}</span>
                </button>
              </div>
            );
          })
        )}
      </div>
    </Modal>
  );
}
