// The poll editor of a conversation: a question and its options, added and taken away within
// the surface's limits. The draft lives with the caller, so closing the dialog without
// creating keeps what was typed, and a "/poll" prefill comes in as a draft like any other.
//
// What a surface hands in: its limits, whether the choice of multiple answers and anonymity
// is offered, the marks beside the options (an organisation channel votes by emoji), whether
// Enter in an option creates the poll, and its look (each surface keeps its own styles).
import { useState } from "react";
import { inComposition } from "../composing";
import { Modal } from "../Modal";
import { POLL_MIN_OPTIONS, pollOptions, pollReady, type PollDraft } from "./poll";

export interface PollLimits {
  maxOptions: number;
  questionChars?: number;
  optionChars?: number;
}

export interface PollDialogProps {
  look: "chat" | "channel";
  limits: PollLimits;
  draft: PollDraft;
  // Functional, so a change made while a create is running is not lost.
  onDraftChange: (update: (draft: PollDraft) => PollDraft) => void;
  // The trimmed question and the options that are not blank, as typed. The dialog stays busy
  // while a promise it answers runs.
  onCreate: (question: string, options: string[], draft: PollDraft) => Promise<void> | void;
  onClose: () => void;
  // Multiple answers and anonymity.
  flags?: boolean;
  marks?: readonly string[];
  enterCreates?: boolean;
}

interface Look {
  width: number;
  testId: string;
  className: string;
  titleClass: string;
  questionClass: string;
  questionPlaceholder: string;
  // The caption above the options; {n} is the most options.
  optionsCaption: string | null;
  // The options' own box (none: they stand in the dialog).
  optionsClass: string | null;
  rowClass: string;
  inputClass: string | undefined;
  removeClass: string;
  addClass: string;
  buttonsClass: string;
  createClass: string;
  busyLabel: string;
}

const LOOKS: Record<PollDialogProps["look"], Look> = {
  chat: {
    width: 400, testId: "poll-dialog", className: "poll-dialog", titleClass: "poll-title",
    questionClass: "poll-question", questionPlaceholder: "Вопрос", optionsCaption: null, optionsClass: "poll-options",
    rowClass: "poll-option", inputClass: undefined, removeClass: "poll-remove", addClass: "poll-add",
    buttonsClass: "poll-actions", createClass: "btn-primary poll-create", busyLabel: "Создание…",
  },
  channel: {
    width: 360, testId: "org-poll-dialog", className: "oc-poll-dialog", titleClass: "oc-dialog-title",
    questionClass: "oc-input", questionPlaceholder: "Вопрос опроса", optionsCaption: "Варианты ответа (2–{n})",
    optionsClass: null, rowClass: "oc-poll-row", inputClass: "oc-input", removeClass: "oc-icon-btn",
    addClass: "oc-link-btn", buttonsClass: "oc-dialog-buttons", createClass: "btn-primary", busyLabel: "...",
  },
};

export function PollDialog({
  look: lookName, limits, draft, onDraftChange, onCreate, onClose, flags = false, marks, enterCreates = false,
}: PollDialogProps) {
  const look = LOOKS[lookName];
  const [creating, setCreating] = useState(false);
  const disabled = creating || !pollReady(draft);

  const setOption = (i: number, value: string) =>
    onDraftChange((d) => ({ ...d, options: d.options.map((o, j) => (j === i ? value : o)) }));

  const create = async () => {
    if (disabled) return;
    setCreating(true);
    try {
      await onCreate(draft.question.trim(), pollOptions(draft), draft);
    } finally {
      setCreating(false);
    }
  };

  const rows = draft.options.map((o, i) => (
    <div className={look.rowClass} key={i}>
      {marks ? <span className="oc-poll-row-emoji" aria-hidden="true">{marks[i] ?? ""}</span> : null}
      <input type="text" className={look.inputClass} placeholder={`Вариант ${i + 1}`} maxLength={limits.optionChars}
        value={o} onChange={(e) => setOption(i, e.target.value)}
        onKeyDown={enterCreates ? (e) => {
          if (e.key === "Enter" && !inComposition(e)) {
            e.preventDefault();
            void create();
          }
        } : undefined} />
      {draft.options.length > POLL_MIN_OPTIONS ? (
        <button type="button" className={look.removeClass} aria-label={`Убрать вариант ${i + 1}`}
          onClick={() => onDraftChange((d) => ({ ...d, options: d.options.filter((_, j) => j !== i) }))}>
          ✕
        </button>
      ) : null}
    </div>
  ));

  const flag = (key: "isMultiple" | "isAnonymous", label: string) => (
    <label className="poll-check">
      <input type="checkbox" checked={draft[key]}
        onChange={(e) => {
          const on = e.target.checked;
          onDraftChange((d) => ({ ...d, [key]: on }));
        }} />
      {label}
    </label>
  );

  return (
    <Modal onClose={onClose} width={look.width} label="Создать опрос" testId={look.testId} className={look.className}>
      {lookName === "channel"
        ? <h3 className={look.titleClass}>📊 Создать опрос</h3>
        : <div className={look.titleClass}>📊 Создать опрос</div>}
      <input className={look.questionClass} type="text" placeholder={look.questionPlaceholder}
        maxLength={limits.questionChars} value={draft.question} autoFocus
        onChange={(e) => {
          const question = e.target.value;
          onDraftChange((d) => ({ ...d, question }));
        }} />
      {look.optionsCaption !== null ? (
        <div className="oc-dialog-label">{look.optionsCaption.replace("{n}", String(limits.maxOptions))}</div>
      ) : null}
      {look.optionsClass !== null ? <div className={look.optionsClass}>{rows}</div> : rows}
      {draft.options.length < limits.maxOptions ? (
        <button type="button" className={look.addClass}
          onClick={() => onDraftChange((d) => (d.options.length < limits.maxOptions ? { ...d, options: [...d.options, ""] } : d))}>
          + Добавить вариант
        </button>
      ) : null}
      {flags ? flag("isMultiple", "Несколько вариантов") : null}
      {flags ? flag("isAnonymous", "Анонимный опрос") : null}
      <div className={look.buttonsClass}>
        <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
        <button type="button" className={look.createClass} disabled={disabled} onClick={() => void create()}>
          {creating ? look.busyLabel : "Создать"}
        </button>
      </div>
    </Modal>
  );
}
