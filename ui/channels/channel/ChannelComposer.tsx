// The owner's composer under the feed. Text past the post limit is refused as it is typed
// or pasted, so what is shown is always what can be published.
import { useState } from "react";
import { errorText } from "../../api/core";
import { inComposition } from "../../common/composing";
import { alertText } from "../../common/safety";
import { useUiStore } from "../../store";
import { acceptDraft, draftCounter, UNEXPECTED_ANSWER } from "./rules";

export function ChannelComposer({ channelId }: { channelId: string }) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const counter = draftCounter(text.length);
  const content = text.trim();

  const publish = async () => {
    if (content === "" || sending) return;
    setSending(true);
    try {
      const post = await useUiStore.getState().postToChannel(channelId, content);
      if (post === null) {
        // The post may have been stored all the same: the feed is read again to show what is
        // there, and the text stays so nothing is lost.
        alertText("Ошибка: " + UNEXPECTED_ANSWER);
        void useUiStore.getState().loadChannelPosts(channelId);
      } else {
        setText("");
      }
    } catch (e) {
      alertText("Ошибка: " + errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="chc" data-testid="channel-composer">
      <div className="chc-field">
        <textarea rows={3} value={text} aria-label="Текст записи"
          placeholder="Написать запись... (Enter — отправить, Shift+Enter — новая строка)"
          onChange={(e) => setText((cur) => acceptDraft(cur, e.target.value))}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !inComposition(e)) {
              e.preventDefault();
              void publish();
            }
          }} />
        {counter ? (
          <span className={counter.full ? "chc-counter full" : "chc-counter"} data-testid="channel-counter">
            {counter.label}
          </span>
        ) : null}
      </div>
      <button type="button" className="btn-primary chc-send" disabled={content === "" || sending}
        onClick={() => void publish()}>
        {sending ? "..." : "Опубликовать"}
      </button>
    </div>
  );
}
