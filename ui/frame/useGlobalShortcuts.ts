// The window's keyboard shortcuts. One listener on the window, kept for the life of the
// frame; it reads the store at the moment of each key press, so it never acts on a stale
// tab list. Views do not import it: they listen to the plain window events it dispatches.
import { useEffect, useRef } from "react";
import { useUiStore } from "../store";
import type { UiState } from "../store";

export const FOCUS_SEARCH_EVENT = "tarnik:focus-search";
export const NEW_CHAT_EVENT = "tarnik:new-chat";
export const ESCAPE_EVENT = "tarnik:escape";

export interface ShortcutActions {
  // Each action left out leaves its key combination to the browser: a chat window has no
  // global search or help, and the tab keys mean nothing where no tab strip is shown.
  openSearch?: () => void;
  toggleHelp?: () => void;
  closeHelp?: () => void;
  // whether the tab keys (Ctrl+Tab, Ctrl+1…9, Ctrl+W, Ctrl+Shift+T) act now
  tabs: boolean;
}

type TabStore = Pick<UiState, "openTabs" | "activeTabId" | "switchTab" | "closeTab" | "reopenLastClosedTab">;

// The fields of a key press the handler reads (a KeyboardEvent has them all).
export type KeyPress = Pick<
  KeyboardEvent,
  "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "isComposing" | "keyCode"
>;

// The Latin letter of a key press, lower-cased, whatever the active layout: with a Russian
// layout Ctrl+F reports the key "а", and Caps Lock turns "f" into "F"; the physical key
// ("KeyF") still says which shortcut the user meant. Shift is read from the Shift key alone.
function letterOf(e: KeyPress): string | null {
  if (/^[a-z]$/i.test(e.key)) return e.key.toLowerCase();
  const m = /^Key([A-Z])$/.exec(e.code);
  return m ? m[1].toLowerCase() : null;
}

function digitOf(e: KeyPress): number | null {
  if (/^[1-9]$/.test(e.key)) return Number(e.key);
  const m = /^Digit([1-9])$/.exec(e.code);
  return m ? Number(m[1]) : null;
}

function isHelpKey(e: KeyPress): boolean {
  // "?" is what the help itself shows (Ctrl+Shift+/ on most layouts); "Slash" is the same
  // physical key under a layout that puts another character there.
  return e.key === "/" || e.key === "?" || e.code === "Slash";
}

export type ShortcutResult = "handled" | "passed";

// What a key press does. Returns "handled" when it took the press (and the caller should
// prevent the browser's default action), "passed" when it left it alone. Escape acts and
// still returns "passed": the browser's own handling of Escape stays.
export function runShortcut(
  e: KeyPress,
  actions: ShortcutActions,
  store: TabStore = useUiStore.getState(),
  dispatch: (name: string) => void = (name) => window.dispatchEvent(new Event(name)),
): ShortcutResult {
  // A key that is part of an input-method composition (a Chinese, Japanese or Korean word
  // being built, or an accent being composed) belongs to the composition, never to us;
  // keyCode 229 is how browsers mark those presses when isComposing is not set yet.
  if (e.isComposing || e.keyCode === 229) return "passed";

  if (e.key === "Escape") {
    actions.closeHelp?.();
    dispatch(ESCAPE_EVENT);
    return "passed";
  }

  const ctrl = e.ctrlKey || e.metaKey;
  // Ctrl+Alt is AltGr on many keyboards: it types characters ("ń", "€"), it is not a command.
  if (!ctrl || e.altKey) return "passed";
  const letter = letterOf(e);

  if (letter === "f" && e.shiftKey) {
    if (!actions.openSearch) return "passed";
    actions.openSearch();
    return "handled";
  }
  if (letter === "f") {
    dispatch(FOCUS_SEARCH_EVENT);
    return "handled";
  }
  if (letter === "n" && !e.shiftKey) {
    dispatch(NEW_CHAT_EVENT);
    return "handled";
  }
  if (isHelpKey(e)) {
    if (!actions.toggleHelp) return "passed";
    actions.toggleHelp();
    return "handled";
  }

  const isTab = e.key === "Tab";
  const digit = isTab ? null : digitOf(e);
  const isClose = letter === "w" && !e.shiftKey;
  const isReopen = letter === "t" && e.shiftKey;
  if (!isTab && digit === null && !isClose && !isReopen) return "passed";

  const tabs = store.openTabs;
  if (!actions.tabs || tabs.length === 0) return "passed";
  const n = tabs.length;
  const at = tabs.findIndex((t) => t.id === store.activeTabId);

  if (isTab) {
    // With no active tab (at = -1) "next" lands on the first tab and "previous" on the one
    // before the last.
    const to = e.shiftKey ? (((at - 1 + n) % n) + n) % n : (at + 1) % n;
    store.switchTab(tabs[to].id);
    return "handled";
  }
  if (digit !== null) {
    if (digit > n) return "passed";
    store.switchTab(tabs[digit - 1].id);
    return "handled";
  }
  if (isClose) {
    if (store.activeTabId !== null) store.closeTab(store.activeTabId);
    return "handled";
  }
  store.reopenLastClosedTab();
  return "handled";
}

// Registers the handler once; the latest actions are read at each press.
export function useGlobalShortcuts(actions: ShortcutActions): void {
  const latest = useRef(actions);
  latest.current = actions;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (runShortcut(e, latest.current) === "handled") e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
