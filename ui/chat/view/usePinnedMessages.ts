// The pinned message of each chat seen in this view, as pinned or unpinned here: the server
// keeps the pin, and the view shows the latest one it set.
import { useState } from "react";
import { useUiStore } from "../../store";
import type { PinnedMessage } from "./PinnedBanner";

export function usePinnedMessages(chatId: number) {
  const [pins, setPins] = useState<ReadonlyMap<number, PinnedMessage>>(new Map());
  return {
    pin: pins.get(chatId),
    set(p: PinnedMessage) {
      setPins((cur) => new Map(cur).set(chatId, p));
      void useUiStore.getState().pinMessage(String(chatId), String(p.id));
    },
    clear() {
      setPins((cur) => {
        const next = new Map(cur);
        next.delete(chatId);
        return next;
      });
      void useUiStore.getState().unpinMessage(String(chatId));
    },
  };
}
