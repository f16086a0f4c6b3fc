// The page's store: one state object built from its domains (session, contacts, messaging,
// the shop, broadcast channels, organisations, meetings), each writing only its own keys.
// The main window and every detached chat window load the page anew, so each holds an
// independent instance.
import { create, createStore, type StateCreator } from "zustand";
import { channels } from "./channels";
import { contacts } from "./contacts";
import { meetings } from "./meetings";
import { messaging } from "./messaging";
import { organisations } from "./organisations";
import { session } from "./session";
import { shop } from "./shop";
import { composeDomains, type Domain } from "./slice";
import type { UiState } from "./state";

export type { UiState } from "./state";
export type * from "./records";
export { selectOrgMessages, selectThreadMessages } from "./orgMessages";

const DOMAINS = [session, contacts, messaging, shop, channels, organisations, meetings] as unknown as
  readonly Domain<object, object>[];

const createUiState: StateCreator<UiState> = (set, get) => composeDomains(DOMAINS, set, get);

// The window's store, as a React hook with getState/setState/subscribe.
export const useUiStore = create<UiState>()(createUiState);

// A fresh, independent store (tests).
export function createUiStore() {
  return createStore<UiState>()(createUiState);
}
