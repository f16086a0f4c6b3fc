// The page's store: one state object built from its two halves. The main window and every
// detached chat window load the page anew, so each holds an independent instance.
import { create, createStore, type StateCreator } from "zustand";
import type { UiState } from "./state";
import { createMessagingSlice } from "./messaging";
import { createWorkspaceSlice } from "./workspace";

export type { UiState } from "./state";
export type * from "./records";

// A half of the store: it sees (and may set) the whole state.
export type Slice<T> = StateCreator<UiState, [], [], T>;

const createUiState: StateCreator<UiState> = (...a) => ({
  ...createMessagingSlice(...a),
  ...createWorkspaceSlice(...a),
});

// The window's store, as a React hook with getState/setState/subscribe.
export const useUiStore = create<UiState>()(createUiState);

// A fresh, independent store (tests).
export function createUiStore() {
  return createStore<UiState>()(createUiState);
}
