// A fresh store for the store's tests, with some keys set beforehand, and the keys that
// hold organisation messages for a preset.
import { createUiStore } from "./index";
import type { OrgMessage } from "./records";
import type { UiState } from "./state";

export function makeStore(preset: Partial<UiState> = {}) {
  const store = createUiStore();
  store.setState(preset);
  return store;
}

// The channel's messages (newest first) and the open thread's replies, held once by id.
export function held(channel: OrgMessage[], thread: OrgMessage[] = []): Partial<UiState> {
  return {
    orgMessageById: Object.fromEntries([...channel, ...thread].map((m) => [m.id, m])),
    orgChannelMessageIds: channel.map((m) => m.id),
    orgThreadReplyIds: thread.map((m) => m.id),
  };
}
