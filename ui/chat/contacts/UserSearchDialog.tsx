// A quick search among contacts and known peers; a stranger found here is handed to the
// add dialog (through the caller) with the key and the name.
import "../../styles/contacts.css";
import { useMemo, useState } from "react";
import { Modal } from "../../common/Modal";
import { isSearchable } from "../../common/searchQuery";
import { BearLogo } from "../../common/BearLogo";
import { useUiStore } from "../../store";
import { searchHits, type HitSource } from "./rules";

export interface UserSearchDialogProps {
  onClose: () => void;
  onAddContact: (found: { pk: string; nick: string }) => void;
}

const SOURCE_BADGE: Record<HitSource, { text: string; className: string }> = {
  contact: { text: "контакт", className: "ct-source-contact" },
  lan: { text: "LAN", className: "ct-source-lan" },
  p2p: { text: "P2P", className: "ct-source-p2p" },
};

export function UserSearchDialog({ onClose, onAddContact }: UserSearchDialogProps) {
  const [input, setInput] = useState("");
  const contacts = useUiStore((s) => s.contacts);
  const lanPeers = useUiStore((s) => s.lanPeers);
  const p2pPeers = useUiStore((s) => s.p2pPeers);
  const ownKey = useUiStore((s) => s.identity?.public_key ?? "");
  const hits = useMemo(() => searchHits(input, contacts, lanPeers, p2pPeers, ownKey),
    [input, contacts, lanPeers, p2pPeers, ownKey]);
  const known = useMemo(() => new Set(contacts.map((c) => c.public_key)), [contacts]);
  const short = !isSearchable(input);

  return (
    <Modal onClose={onClose} width={420} label="Поиск пользователей" testId="user-search"
      className="ct-dialog ct-search">
      <header className="ct-header">
        <h2 className="ct-title">Поиск пользователей</h2>
        <button type="button" className="ct-close" title="Закрыть" onClick={onClose}>✕</button>
      </header>
      <div className="ct-body ct-search-body">
        <input className="ct-input" placeholder="Никнейм, @id или публичный ключ..." value={input} autoFocus
          autoComplete="off" spellCheck={false} aria-label="Поиск" onChange={(e) => setInput(e.target.value)} />
        {short ? (
          <p className="ct-empty">Введите минимум 2 символа для поиска</p>
        ) : hits.length === 0 ? (
          <p className="ct-empty">Никого не найдено среди контактов и известных пиров</p>
        ) : (
          <ul className="ct-hits" aria-label="Найдено">
            {hits.map((h) => (
              <li key={h.pk} className="ct-hit" data-testid="user-search-hit">
                <BearLogo size={36} />
                <span className="ct-hit-text">
                  <span className="ct-hit-name truncate">{h.name}</span>
                  <span className="ct-hit-key">{h.pk.slice(0, 16)}…</span>
                </span>
                <span className={`ct-source ${SOURCE_BADGE[h.source].className}`}>{SOURCE_BADGE[h.source].text}</span>
                {known.has(h.pk) ? (
                  <span className="ct-known">✓ в контактах</span>
                ) : (
                  <button type="button" className="btn-secondary ct-hit-add" onClick={() => {
                    onAddContact({ pk: h.pk, nick: h.name });
                    onClose();
                  }}>
                    + Добавить
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
    </Modal>
  );
}
