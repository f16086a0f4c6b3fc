// A domain of the store: its own keys with their first values, and its actions. The actions
// see the whole state but write only the domain's own keys: what another domain holds changes
// through that domain's actions, so each key has one writer to read when it goes wrong.
import type { StoreApi } from "zustand";
import type { UiState } from "./state";

export type GetState = () => UiState;

// Writes the domain's own keys. An update function that hands back the state it was given
// changes nothing.
export type SetOwn<Own> = (update: Partial<Own> | ((s: UiState) => Partial<Own> | UiState)) => void;

export interface Domain<Own extends object, Actions extends object> {
  name: string;
  initial(): Own;
  actions(set: SetOwn<Own>, get: GetState): Actions;
}

export function domain<Own extends object, Actions extends object>(
  name: string, initial: () => Own, actions: (set: SetOwn<Own>, get: GetState) => Actions,
): Domain<Own, Actions> {
  return { name, initial, actions };
}

// The writer a domain gets: a key that is not the domain's own is a fault of the page, and
// fails the update there instead of letting two writers of one key drift apart.
export function ownWriter<Own extends object>(
  name: string, keys: ReadonlySet<string>, set: StoreApi<UiState>["setState"],
): SetOwn<Own> {
  return (update) =>
    set((s) => {
      const next = typeof update === "function" ? update(s) : update;
      if (next === s) return s;
      for (const key of Object.keys(next)) {
        if (!keys.has(key)) throw new Error(`store: the ${name} domain wrote "${key}", which it does not own`);
      }
      return next as Partial<UiState>;
    });
}

// The state and actions of the given domains, each with a writer of its own keys.
export function composeDomains(
  domains: readonly Domain<object, object>[], set: StoreApi<UiState>["setState"], get: GetState,
): UiState {
  const out: Record<string, unknown> = {};
  for (const d of domains) {
    const initial = d.initial();
    const keys = new Set(Object.keys(initial));
    for (const key of keys) {
      if (key in out) throw new Error(`store: "${key}" is held by two domains`);
    }
    Object.assign(out, initial, d.actions(ownWriter(d.name, keys, set), get));
  }
  return out as unknown as UiState;
}
