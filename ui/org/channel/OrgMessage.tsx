// One message of an organisation channel: avatar, name and time, the body (a card for the
// structured texts, else the message renderer), reactions and the hover actions. The row
// keeps its hover, picker and edit state to itself, so the list draws a row again only when
// its message changes.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import type { OrgMessage as OrgMessageRecord } from "../../store/records";
import { LetterAvatar } from "../../common/LetterAvatar";
import { avatarColor } from "../../common/avatar";
import { formatTime } from "../../common/format";
import { renderMarkdown } from "../../common/markdown";
import { CHANNEL_REACTIONS, reactedWith } from "../../common/conversation/reactions";
import { parseCard } from "./cards";
import { AnnouncementCard, KudosCard, OrgPollCard } from "./OrgCards";
import { avatarInitials, fullDateTime, viewOf } from "./message";
import { inComposition } from "../../common/composing";

// What a row can ask of the view; one object for the life of the view.
export interface MessageActions {
  toggleReaction(message: OrgMessageRecord, emoji: string): void;
  reply(message: OrgMessageRecord): void;
  thread(message: OrgMessageRecord): void;
  pin(message: OrgMessageRecord): void;
  edit(message: OrgMessageRecord, content: string): Promise<void>;
  remove(message: OrgMessageRecord): void;
  openMember(pk: string): void;
}

interface OrgMessageProps {
  message: OrgMessageRecord;
  myPk: string;
  actions: MessageActions;
  // Inside a thread a message cannot be answered, opened as a thread or pinned.
  inThread?: boolean;
}

export const OrgMessage = memo(function OrgMessage({ message, myPk, actions, inThread = false }: OrgMessageProps) {
  const v = useMemo(() => viewOf(message), [message]);
  const card = useMemo(() => (v.deleted ? null : parseCard(v.content)), [v]);
  const [hover, setHover] = useState(false);
  const [picker, setPicker] = useState(false);
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState("");
  const editRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (editing) editRef.current?.focus();
  }, [editing]);

  const own = myPk !== "" && v.senderPk === myPk;
  const mineOf = (emoji: string) => reactedWith(v.reactions, emoji);
  const toggle = (emoji: string) => actions.toggleReaction(message, emoji);

  const save = async () => {
    const t = editText.trim();
    if (t === "" || t === v.content) {
      setEditing(false);
      return;
    }
    try {
      await actions.edit(message, t);
    } finally {
      setEditing(false);
    }
  };

  let body;
  if (v.deleted) {
    body = <div className="oc-deleted">Сообщение удалено</div>;
  } else if (editing) {
    body = (
      <div className="oc-edit">
        <textarea ref={editRef} className="oc-edit-input" rows={2} value={editText} data-testid="edit-input"
          onChange={(e) => setEditText(e.target.value)}
          onKeyDown={(e) => {
            if (inComposition(e)) return;
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void save();
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              setEditing(false);
            }
          }} />
        <div className="oc-edit-buttons">
          <button type="button" className="btn-primary oc-small-btn" onClick={() => void save()}>Сохранить</button>
          <button type="button" className="btn-secondary oc-small-btn" onClick={() => setEditing(false)}>Отмена</button>
        </div>
      </div>
    );
  } else if (card?.kind === "announce") {
    body = <AnnouncementCard card={card} />;
  } else if (card?.kind === "kudos") {
    body = <KudosCard card={card} senderName={v.name} />;
  } else if (card?.kind === "poll") {
    body = <OrgPollCard card={card} reactions={v.reactions} onVote={toggle} />;
  } else {
    body = <div className="oc-text">{renderMarkdown(v.content)}</div>;
  }

  const chips = !v.deleted && card?.kind !== "poll" ? v.reactions.filter((r) => r.count > 0) : [];
  const showBar = hover && !v.deleted && !editing;

  return (
    <div className="oc-message" data-testid="org-message" data-msg-id={v.id}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => {
        setHover(false);
        setPicker(false);
      }}>
      <button type="button" className="oc-avatar-btn" aria-label={v.name} onClick={() => actions.openMember(v.senderPk)}>
        <LetterAvatar name={v.name} color={avatarColor(v.senderPk)} size={36} picture={v.avatar}
          letter={avatarInitials(v.name)} />
      </button>
      <div className="oc-message-main">
        <div className="oc-meta">
          <button type="button" className="oc-sender" data-testid="sender-name" onClick={() => actions.openMember(v.senderPk)}>
            {v.name}
          </button>
          <span className="oc-time" title={fullDateTime(v.createdAt)}>{formatTime(v.createdAt)}</span>
          {v.edited ? <span className="oc-edited">(ред.)</span> : null}
        </div>
        {body}
        {chips.length > 0 ? (
          <div className="oc-reactions" data-testid="reactions">
            {chips.map((r) => (
              <button key={r.emoji} type="button" className={r.mine ? "oc-chip oc-chip-mine" : "oc-chip"}
                title={r.mine ? "Убрать реакцию" : "Добавить реакцию"} onClick={() => toggle(r.emoji)}>
                <span>{r.emoji}</span>
                <span className="oc-chip-count">{r.count}</span>
              </button>
            ))}
          </div>
        ) : null}
      </div>
      {showBar ? (
        <div className="oc-actions" data-testid="message-actions">
          <button type="button" title="Реакция" aria-label="Реакция" onClick={() => setPicker((p) => !p)}>😊</button>
          {inThread ? null : (
            <>
              <button type="button" title="Ответить" aria-label="Ответить" onClick={() => actions.reply(message)}>↩</button>
              <button type="button" title="Тред" aria-label="Тред" onClick={() => actions.thread(message)}>💬</button>
              <button type="button" title="Закрепить" aria-label="Закрепить" onClick={() => actions.pin(message)}>📌</button>
            </>
          )}
          {own ? (
            <>
              <button type="button" title="Изменить" aria-label="Изменить" onClick={() => {
                setEditText(v.content);
                setEditing(true);
                setPicker(false);
              }}>✏</button>
              <button type="button" title="Удалить" aria-label="Удалить" onClick={() => actions.remove(message)}>🗑</button>
            </>
          ) : null}
          {picker ? (
            <div className="oc-picker" role="dialog" aria-label="Выбор реакции" data-testid="reaction-picker">
              {CHANNEL_REACTIONS.map((e) => (
                <button key={e} type="button" className={mineOf(e) ? "oc-picker-mine" : undefined} onClick={() => {
                  setPicker(false);
                  toggle(e);
                }}>{e}</button>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
});
