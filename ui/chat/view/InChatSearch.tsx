// The search bar under the chat header: finds the loaded messages that contain the text.
import type { RefObject } from "react";
import { DownIcon, SearchIcon, UpIcon } from "./icons";

export interface InChatSearchProps {
  query: string;
  onQuery: (text: string) => void;
  hitCount: number;
  // Position of the current hit among the hits, from 0.
  current: number;
  onNext: () => void;
  onPrev: () => void;
  onClose: () => void;
  inputRef: RefObject<HTMLInputElement | null>;
}

export function InChatSearch({ query, onQuery, hitCount, current, onNext, onPrev, onClose, inputRef }: InChatSearchProps) {
  return (
    <div className="cv-search" role="search" data-testid="in-chat-search">
      <span className="cv-search-icon"><SearchIcon /></span>
      <input ref={inputRef} className="cv-search-input" type="text" placeholder="Поиск по сообщениям..."
        aria-label="Поиск по сообщениям" value={query} spellCheck={false}
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (e.shiftKey) onPrev();
            else onNext();
          } else if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }} />
      {query !== "" ? (
        hitCount > 0 ? (
          <span className="cv-search-count" data-testid="search-count">{`${current + 1} из ${hitCount}`}</span>
        ) : (
          <span className="cv-search-count cv-search-none" data-testid="search-count">Не найдено</span>
        )
      ) : null}
      <button type="button" className="cv-icon-btn" title="Предыдущее" aria-label="Предыдущее"
        disabled={hitCount === 0} onClick={onPrev}><UpIcon /></button>
      <button type="button" className="cv-icon-btn" title="Следующее" aria-label="Следующее"
        disabled={hitCount === 0} onClick={onNext}><DownIcon /></button>
      <button type="button" className="cv-icon-btn" title="Закрыть поиск" aria-label="Закрыть поиск" onClick={onClose}>×</button>
    </div>
  );
}
