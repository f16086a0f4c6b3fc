// The search box: every keystroke filters the contacts at once, while the stored messages are
// searched only once typing has paused, so a fast typist costs one search, not one per key.
import { useCallback, useEffect, useRef } from "react";
import { useUiStore } from "../../store";
import { isSearchable } from "../../common/searchQuery";
import { SEARCH_DELAY_MS } from "./rules";

export function useMessageSearch(): { change: (text: string) => void; reset: () => void } {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const change = useCallback((text: string) => {
    const { setSidebarSearch, clearSearch, searchMessages } = useUiStore.getState();
    setSidebarSearch(text);
    cancel();
    const q = text.trim();
    if (!isSearchable(q)) {
      clearSearch();
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      void searchMessages(q);
    }, SEARCH_DELAY_MS);
  }, []);

  // Empties the box and the hits, and forgets a search still waiting to run.
  const reset = useCallback(() => {
    cancel();
    const { setSidebarSearch, clearSearch } = useUiStore.getState();
    setSidebarSearch("");
    clearSearch();
  }, []);

  useEffect(() => cancel, []);

  return { change, reset };
}
