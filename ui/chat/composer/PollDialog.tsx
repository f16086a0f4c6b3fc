// A poll for the open chat. The draft lives in the composer, so closing the dialog without
// creating keeps what was typed; a created poll resets it.
import { useState } from "react";
import { call } from "../../api/commands";
import { errorText } from "../../api/core";
import { Modal } from "../../common/Modal";
import {
  emptyPoll, POLL_MAX_OPTIONS, POLL_MIN_OPTIONS, POLL_OPTION_MAX, POLL_QUESTION_MAX, pollOptions, pollReady,
  type PollDraft,
} from "./rules";

export interface PollDialogProps {
  chatId: number;
  draft: PollDraft;
  // Functional, so a change made while a create is running is not lost.
  onDraftChange: (update: (draft: PollDraft) => PollDraft) => void;
  onClose: () => void;
}

export function PollDialog({ chatId, draft, onDraftChange, onClose }: PollDialogProps) {
  const [creating, setCreating] = useState(false);
  const disabled = creating || !pollReady(draft);

  const setOption = (i: number, value: string) =>
    onDraftChange((d) => ({ ...d, options: d.options.map((o, j) => (j === i ? value : o)) }));

  const create = async () => {
    if (disabled) return;
    setCreating(true);
    try {
      await call("server_create_poll", {
        chatServerId: String(chatId),
        question: draft.question.trim(),
        options: pollOptions(draft),
        isMultiple: draft.isMultiple,
        isAnonymous: draft.isAnonymous,
      });
      const fresh = emptyPoll();
      onDraftChange((d) => ({ ...d, question: fresh.question, options: fresh.options }));
      onClose();
    } catch (e) {
      console.warn("[poll] server_create_poll:", errorText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <Modal onClose={onClose} width={400} label="Создать опрос" testId="poll-dialog" className="poll-dialog">
      <div className="poll-title">📊 Создать опрос</div>
      <input className="poll-question" type="text" placeholder="Вопрос" maxLength={POLL_QUESTION_MAX}
        value={draft.question} autoFocus
        onChange={(e) => {
          const question = e.target.value;
          onDraftChange((d) => ({ ...d, question }));
        }} />
      <div className="poll-options">
        {draft.options.map((o, i) => (
          <div className="poll-option" key={i}>
            <input type="text" placeholder={`Вариант ${i + 1}`} maxLength={POLL_OPTION_MAX} value={o}
              onChange={(e) => setOption(i, e.target.value)} />
            {draft.options.length > POLL_MIN_OPTIONS ? (
              <button type="button" className="poll-remove" aria-label={`Убрать вариант ${i + 1}`}
                onClick={() => onDraftChange((d) => ({ ...d, options: d.options.filter((_, j) => j !== i) }))}>
                ✕
              </button>
            ) : null}
          </div>
        ))}
      </div>
      {draft.options.length < POLL_MAX_OPTIONS ? (
        <button type="button" className="poll-add"
          onClick={() => onDraftChange((d) => (d.options.length < POLL_MAX_OPTIONS ? { ...d, options: [...d.options, ""] } : d))}>
          + Добавить вариант
        </button>
      ) : null}
      <label className="poll-check">
        <input type="checkbox" checked={draft.isMultiple}
          onChange={(e) => {
            const isMultiple = e.target.checked;
            onDraftChange((d) => ({ ...d, isMultiple }));
          }} />
        Несколько вариантов
      </label>
      <label className="poll-check">
        <input type="checkbox" checked={draft.isAnonymous}
          onChange={(e) => {
            const isAnonymous = e.target.checked;
            onDraftChange((d) => ({ ...d, isAnonymous }));
          }} />
        Анонимный опрос
      </label>
      <div className="poll-actions">
        <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
        <button type="button" className="btn-primary poll-create" disabled={disabled} onClick={() => void create()}>
          {creating ? "Создание…" : "Создать"}
        </button>
      </div>
    </Modal>
  );
}
