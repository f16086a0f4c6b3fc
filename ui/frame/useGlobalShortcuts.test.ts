// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { DbChat } from "../store";
import { runShortcut, type KeyPress, type ShortcutActions } from "./useGlobalShortcuts";

function tab(id: number): DbChat {
  return {
    id, chat_type: "direct", peer_key: `PK${id}`, group_id: null, created_at: 0, last_message: null,
    last_message_time: null, unread_count: 0, group_name: null,
  };
}

// A key press as the browser reports it: "Ctrl+Shift+f" style names, or explicit fields.
function press(name: string, extra: Partial<KeyPress> = {}): KeyPress {
  const parts = name.split("+");
  const key = parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1));
  const code = /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : /^[0-9]$/.test(key) ? `Digit${key}` : key === "/" ? "Slash" : key;
  return {
    key, code, ctrlKey: mods.has("Ctrl"), metaKey: mods.has("Meta"), shiftKey: mods.has("Shift"),
    altKey: mods.has("Alt"), isComposing: false, keyCode: 0, ...extra,
  };
}

function world(ids: number[], active: number | null, tabs = true) {
  const store = {
    openTabs: ids.map(tab),
    activeTabId: active,
    switchTab: vi.fn(),
    closeTab: vi.fn(),
    reopenLastClosedTab: vi.fn(),
  };
  const actions: ShortcutActions = { openSearch: vi.fn(), toggleHelp: vi.fn(), closeHelp: vi.fn(), tabs };
  const events: string[] = [];
  const run = (k: KeyPress) => runShortcut(k, actions, store, (e) => events.push(e));
  return { store, actions, events, run };
}

// What a press did, in one line, so a table can say it.
function effect(w: ReturnType<typeof world>): string {
  const out: string[] = [...w.events];
  if (vi.mocked(w.actions.openSearch!).mock.calls.length) out.push("search");
  if (vi.mocked(w.actions.toggleHelp!).mock.calls.length) out.push("help");
  if (vi.mocked(w.actions.closeHelp!).mock.calls.length) out.push("close-help");
  for (const [id] of w.store.switchTab.mock.calls) out.push(`switch ${id}`);
  for (const [id] of w.store.closeTab.mock.calls) out.push(`close ${id}`);
  if (w.store.reopenLastClosedTab.mock.calls.length) out.push("reopen");
  return out.join(", ");
}

describe("runShortcut", () => {
  it.each([
    // [keys, extra fields, open tab ids, active id, result, effect]
    ["Ctrl+Shift+F", {}, [], null, "handled", "search"],
    ["Ctrl+Shift+f", {}, [], null, "handled", "search"],
    ["Meta+Shift+F", {}, [], null, "handled", "search"],
    ["Ctrl+f", {}, [], null, "handled", "tarnik:focus-search"],
    ["Ctrl+F", {}, [], null, "handled", "tarnik:focus-search"], // Caps Lock
    ["Ctrl+а", { code: "KeyF" }, [], null, "handled", "tarnik:focus-search"], // Russian layout
    ["Ctrl+n", {}, [], null, "handled", "tarnik:new-chat"],
    ["Meta+n", {}, [], null, "handled", "tarnik:new-chat"],
    ["Ctrl+т", { code: "KeyN" }, [], null, "handled", "tarnik:new-chat"],
    ["Ctrl+Alt+n", {}, [], null, "passed", ""], // AltGr typing, not a command
    ["Escape", {}, [], null, "passed", "tarnik:escape, close-help"],
    ["Ctrl+Shift+Escape", {}, [], null, "passed", "tarnik:escape, close-help"],
    ["Ctrl+/", {}, [], null, "handled", "help"],
    ["Ctrl+Shift+?", { code: "Slash" }, [], null, "handled", "help"],
    ["Ctrl+Tab", {}, [1, 2, 3], 3, "handled", "switch 1"],
    ["Ctrl+Tab", {}, [1, 2, 3], 1, "handled", "switch 2"],
    ["Ctrl+Shift+Tab", {}, [1, 2, 3], 1, "handled", "switch 3"],
    ["Ctrl+Tab", {}, [1, 2, 3], null, "handled", "switch 1"],
    ["Ctrl+Shift+Tab", {}, [1, 2, 3], null, "handled", "switch 2"],
    ["Ctrl+Shift+Tab", {}, [7], 7, "handled", "switch 7"],
    ["Ctrl+Tab", {}, [], null, "passed", ""],
    ["Ctrl+2", {}, [1, 2, 3], 1, "handled", "switch 2"],
    ["Ctrl+3", {}, [1, 2, 3], 1, "handled", "switch 3"],
    ["Ctrl+5", {}, [1, 2, 3], 1, "passed", ""],
    ["Ctrl+1", {}, [], null, "passed", ""],
    ["Ctrl+w", {}, [1, 2], 2, "handled", "close 2"],
    ["Ctrl+w", {}, [1, 2], null, "handled", ""],
    ["Ctrl+Shift+w", {}, [1, 2], 2, "passed", ""],
    ["Ctrl+w", {}, [], null, "passed", ""],
    ["Ctrl+Shift+T", {}, [1], 1, "handled", "reopen"],
    ["Ctrl+Shift+t", {}, [1], 1, "handled", "reopen"],
    ["Ctrl+Shift+T", {}, [], null, "passed", ""],
    ["Ctrl+t", {}, [1], 1, "passed", ""],
    ["Ctrl+c", {}, [1], 1, "passed", ""],
    ["Ctrl+Enter", {}, [1], 1, "passed", ""],
    ["f", {}, [1], 1, "passed", ""],
    ["Shift+F", {}, [1], 1, "passed", ""],
  ] as const)("%s %j with tabs %j (active %s): %s, %j", (keys, extra, ids, active, result, what) => {
    const w = world([...ids], active);
    expect(w.run(press(keys, extra))).toBe(result);
    expect(effect(w)).toBe(what);
  });

  it.each([
    ["isComposing", { isComposing: true }],
    ["keyCode 229", { keyCode: 229 }],
  ])("takes no key of an input-method composition (%s)", (_name, extra) => {
    for (const keys of ["Escape", "Ctrl+f", "Ctrl+Shift+F", "Ctrl+n", "Ctrl+/", "Ctrl+Tab", "Ctrl+1", "Ctrl+w", "Ctrl+Shift+T"]) {
      const w = world([1, 2], 1);
      expect(w.run(press(keys, extra))).toBe("passed");
      expect(effect(w)).toBe("");
    }
  });

  it("leaves the search, the help and the tab keys to the browser where they do not act", () => {
    const store = { openTabs: [tab(1), tab(2)], activeTabId: 1, switchTab: vi.fn(), closeTab: vi.fn(), reopenLastClosedTab: vi.fn() };
    const events: string[] = [];
    const actions: ShortcutActions = { tabs: false };
    for (const keys of ["Ctrl+Shift+F", "Ctrl+/", "Ctrl+Tab", "Ctrl+2", "Ctrl+w", "Ctrl+Shift+T"]) {
      expect(runShortcut(press(keys), actions, store, (e) => events.push(e))).toBe("passed");
    }
    expect(store.switchTab).not.toHaveBeenCalled();
    expect(store.closeTab).not.toHaveBeenCalled();
    expect(store.reopenLastClosedTab).not.toHaveBeenCalled();
    // the window events still go out: views of a chat window may listen to them
    expect(runShortcut(press("Escape"), actions, store, (e) => events.push(e))).toBe("passed");
    expect(events).toEqual(["tarnik:escape"]);
  });
});
