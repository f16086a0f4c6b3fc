// One conversation open at a time: a chat of the messenger or a broadcast channel. This is
// the one place that knows the kinds; opening one closes the others through each domain's
// own close action, so no domain writes another's keys to keep the rule.
import type { GetState } from "./slice";
import type { UiState } from "./state";

export type ConversationKind = "chat" | "channel";

const CLOSE: Record<ConversationKind, (s: UiState) => void> = {
  chat: (s) => s.closeChat(),
  channel: (s) => s.closeChannel(),
};

// Called by a domain as it opens (or, with nothing to open, clears) its conversation.
export function opening(kind: ConversationKind, get: GetState): void {
  for (const [other, close] of Object.entries(CLOSE) as [ConversationKind, (s: UiState) => void][]) {
    if (other !== kind) close(get());
  }
}
