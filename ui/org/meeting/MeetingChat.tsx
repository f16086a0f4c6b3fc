// The meeting's chat panel: the user's own lines on the right, the others' on the left under
// their name. Names and texts from others are plain text.
import { useState, type Ref } from "react";
import { formatTime } from "../../common/format";
import type { ChatLine } from "./useMeetingSocial";
import { inComposition } from "../../common/composing";

export function MeetingChat({ lines, ownPk, listRef, onSend, onClose }: {
  lines: ChatLine[];
  ownPk: string;
  listRef: Ref<HTMLDivElement>;
  onSend(text: string): void;
  onClose(): void;
}) {
  const [text, setText] = useState("");
  const empty = text.trim() === "";
  const send = () => {
    if (empty) return;
    onSend(text);
    setText("");
  };
  return (
    <aside className="meeting-panel" data-testid="meeting-chat" aria-label="Чат встречи">
      <div className="meeting-panel-head">
        <span className="meeting-panel-title">Чат встречи</span>
        <button type="button" className="meeting-panel-close" title="Закрыть" onClick={onClose}>✕</button>
      </div>
      <div className="meeting-chat-lines" ref={listRef}>
        {lines.length === 0 && <div className="meeting-chat-empty">Напишите первое сообщение</div>}
        {lines.map((l) => {
          const own = l.from_pk === ownPk;
          return (
            <div key={l.id} className={own ? "meeting-chat-line own" : "meeting-chat-line"} data-testid="meeting-chat-line">
              {!own && <div className="meeting-chat-name">{l.from_name}</div>}
              <div className="meeting-chat-text">{l.text}</div>
              <div className="meeting-chat-time">{formatTime(l.time)}</div>
            </div>
          );
        })}
      </div>
      <div className="meeting-chat-input">
        <input value={text} placeholder="Сообщение..." aria-label="Сообщение"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !inComposition(e)) {
              e.preventDefault();
              send();
            }
          }} />
        <button type="button" className="meeting-chat-send" title="Отправить" disabled={empty} onClick={send}>↑</button>
      </div>
    </aside>
  );
}
