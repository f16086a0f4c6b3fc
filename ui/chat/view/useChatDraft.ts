// The text being written in the open chat: a draft per chat that survives the view going
// away and the window closing (not a deleted chat), and the typing notices it sends to a
// direct chat's peer.
import { useEffect, useRef, useState } from "react";
import { useTypingNotice } from "../../common/conversation/typing";
import { useUiStore } from "../../store";
import { isPlaceholder } from "../../store/messaging";
import type { DbChat } from "../../store/records";
import { readDraft, storeDraft } from "./rules";
import { useChatSwitch } from "./useChatSwitch";

export interface ChatDraft {
  text: string;
  change(next: string): void;
  // A send begins: the notice is withdrawn.
  stopTyping(): void;
  // Deletes the chat; its draft goes with it once the delete went through.
  deleteChat(id: number, del: () => Promise<unknown>): Promise<void>;
}

export function useChatDraft(chat: DbChat): ChatDraft {
  const [text, setText] = useState(() => readDraft(chat.id));
  // Every change tells the peer (no renewal pace); the typing rule withdraws it.
  const typing = useTypingNotice<string>((peer, on) => void useUiStore.getState().sendTyping(peer, on), 0);
  const latest = useRef({ chat, text });
  latest.current = { chat, text };
  const deleting = useRef<number | null>(null);

  useChatSwitch(chat, (left) => {
    // The first message to a contact turns its stand-in into the stored chat: the same
    // conversation goes on, and the text being sent is no draft.
    if (isPlaceholder(left) && chat.chat_type === "direct" && chat.peer_key === left.peer_key) {
      storeDraft(left.id, "");
      return;
    }
    storeDraft(left.id, latest.current.text);
    setText(readDraft(chat.id));
    typing.stop();
  });

  useEffect(() => {
    const save = () => {
      const id = latest.current.chat.id;
      storeDraft(id, id === deleting.current ? "" : latest.current.text);
    };
    window.addEventListener("pagehide", save);
    return () => {
      window.removeEventListener("pagehide", save);
      save();
    };
  }, []);

  return {
    text,
    change(next) {
      setText(next);
      const c = latest.current.chat;
      if (c.chat_type === "direct" && c.peer_key) typing.changed(c.peer_key, next);
    },
    stopTyping: () => void typing.stop(),
    async deleteChat(id, del) {
      deleting.current = id;
      try {
        await del();
      } catch (e) {
        deleting.current = null;
        throw e;
      }
      // The store has closed the chat's tab and shows the last remaining one.
      storeDraft(id, "");
    },
  };
}
