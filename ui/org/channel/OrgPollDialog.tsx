// The poll editor: a question and two to six options (a "/poll" prefill may bring more).
import { useState } from "react";
import { Modal } from "../../common/Modal";
import { VOTE_EMOJI } from "./cards";
import type { PollDraft } from "./commands";
import { inComposition } from "../composing";

const MAX_OPTIONS = 6;

interface OrgPollDialogProps {
  initial: PollDraft;
  busy: boolean;
  onCancel: () => void;
  // The trimmed question and the options that are not blank, as typed.
  onSubmit: (question: string, options: string[]) => void;
}

export function OrgPollDialog({ initial, busy, onCancel, onSubmit }: OrgPollDialogProps) {
  const [question, setQuestion] = useState(initial.question);
  const [options, setOptions] = useState<string[]>(initial.options);
  const filled = options.filter((o) => o.trim() !== "");
  const ready = question.trim() !== "" && filled.length >= 2 && !busy;
  const submit = () => {
    if (ready) onSubmit(question.trim(), filled);
  };

  return (
    <Modal onClose={onCancel} width={360} label="Создать опрос" testId="org-poll-dialog" className="oc-poll-dialog">
      <h3 className="oc-dialog-title">📊 Создать опрос</h3>
      <input className="oc-input" placeholder="Вопрос опроса" autoFocus value={question}
        onChange={(e) => setQuestion(e.target.value)} />
      <div className="oc-dialog-label">Варианты ответа (2–6)</div>
      {options.map((o, i) => (
        <div key={i} className="oc-poll-row">
          <span className="oc-poll-row-emoji" aria-hidden="true">{VOTE_EMOJI[i] ?? ""}</span>
          <input className="oc-input" placeholder={`Вариант ${i + 1}`} value={o}
            onChange={(e) => {
              const next = e.target.value;
              setOptions((list) => list.map((x, k) => (k === i ? next : x)));
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !inComposition(e)) {
                e.preventDefault();
                submit();
              }
            }} />
          {options.length > 2 ? (
            <button type="button" className="oc-icon-btn" aria-label={`Убрать вариант ${i + 1}`}
              onClick={() => setOptions((list) => list.filter((_, k) => k !== i))}>✕</button>
          ) : null}
        </div>
      ))}
      {options.length < MAX_OPTIONS ? (
        <button type="button" className="oc-link-btn" onClick={() => setOptions((list) => [...list, ""])}>
          + Добавить вариант
        </button>
      ) : null}
      <div className="oc-dialog-buttons">
        <button type="button" className="btn-secondary" onClick={onCancel}>Отмена</button>
        <button type="button" className="btn-primary" disabled={!ready} onClick={submit}>{busy ? "..." : "Создать"}</button>
      </div>
    </Modal>
  );
}
