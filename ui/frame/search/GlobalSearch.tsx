// Search over the stored messages of every chat, done in the page: each chat's newest
// messages are loaded once per opening, and every later query only filters them in memory.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { call } from "../../api/commands";
import { errorText } from "../../api/core";
import { highlightMatches } from "../../common/highlight";
import { Modal } from "../../common/Modal";
import { searchChars } from "../../common/searchQuery";
import { useUiStore, type DbMessage } from "../../store";
import {
  chatTitle, collectHits, excerpt, hitTime, MESSAGES_PER_CHAT, messageText, MIN_QUERY, type SearchHit,
} from "./searchRules";
import "../../styles/search.css";

const PANEL = { alignSelf: "flex-start", marginTop: 80 - 16 } as const;

export function GlobalSearch({ onClose }: { onClose: () => void }) {
  const chats = useUiStore((s) => s.chats);
  const contacts = useUiStore((s) => s.contacts);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  // Chat id -> that chat's loaded messages (a pending load while it is under way, so that
  // a newer query waits for it instead of asking again). Dropped with the modal.
  const cache = useRef(new Map<number, Promise<DbMessage[]>>());
  const loaded = useRef(new Map<number, DbMessage[]>());
  const list = useRef<HTMLUListElement>(null);

  // Each run ends when the query or the chats change, and when the search closes: a closed
  // search loads nothing more, and a new opening runs alone.
  useEffect(() => {
    let current = true;
    if (searchChars(query) < MIN_QUERY) {
      setHits([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    (async () => {
      // One chat after another, so a long chat list never floods the program.
      for (const chat of chats) {
        if (!current) return;
        if (loaded.current.has(chat.id)) continue;
        let pending = cache.current.get(chat.id);
        if (!pending) {
          pending = call("get_messages", { chatId: chat.id, limit: MESSAGES_PER_CHAT })
            .then((rows) => (Array.isArray(rows) ? rows : []))
            .catch((e: unknown) => {
              console.warn("[search] messages of a chat could not be loaded:", errorText(e));
              return [];
            });
          cache.current.set(chat.id, pending);
        }
        const rows = await pending;
        loaded.current.set(chat.id, rows);
      }
      if (!current) return;
      setHits(collectHits(chats, (id) => loaded.current.get(id), query));
      setSearching(false);
    })();
    return () => {
      current = false;
    };
  }, [query, chats]);

  const open = async (hit: SearchHit) => {
    const s = useUiStore.getState();
    s.openTab(hit.chat);
    try {
      await s.loadMessages(hit.chat.id);
    } catch (e) {
      console.warn("[search] the chat could not be loaded:", errorText(e));
    }
    onClose();
  };

  // Up and down walk between the field and the hits; Enter on a hit opens it (a button).
  const moveFocus = (e: ReactKeyboardEvent, from: number) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const buttons = list.current?.querySelectorAll<HTMLButtonElement>("button.search-hit");
    if (!buttons || buttons.length === 0) return;
    e.preventDefault();
    const to = from + (e.key === "ArrowDown" ? 1 : -1);
    if (to < 0) document.getElementById("global-search-input")?.focus();
    else buttons[Math.min(to, buttons.length - 1)].focus();
  };

  const empty = !searching && searchChars(query) >= MIN_QUERY && hits.length === 0;

  return (
    <Modal onClose={onClose} width={560} label="Поиск по всем чатам" testId="global-search"
      className="global-search" cardStyle={PANEL}>
      <input
        id="global-search-input"
        className="global-search-input"
        type="search"
        autoFocus
        autoComplete="off"
        spellCheck={false}
        placeholder="Поиск по всем чатам (мин. 2 символа)..."
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && !e.nativeEvent.isComposing) onClose();
          else moveFocus(e, -1);
        }}
      />
      {searching ? <div className="global-search-status">Поиск…</div> : null}
      {empty ? <div className="global-search-status">Ничего не найдено</div> : null}
      <ul className="global-search-hits" ref={list} data-testid="global-search-hits">
        {hits.map((hit, i) => (
          <li key={`${hit.chat.id}:${hit.message.id}`}>
            <button type="button" className="search-hit" onClick={() => void open(hit)}
              onKeyDown={(e) => moveFocus(e, i)}>
              <span className="search-hit-chat truncate">{chatTitle(hit.chat, contacts)}</span>
              <span className="search-hit-text">{highlightMatches(excerpt(messageText(hit.message), query), query)}</span>
              <span className="search-hit-time">{hitTime(hit.message.timestamp)}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="global-search-footer">Esc — закрыть · Enter в результате — открыть чат</div>
    </Modal>
  );
}
