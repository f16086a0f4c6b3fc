// One task on the board: its priority, due date and title; expanded, its details and what
// the user may do with it. Changes are sent and then wait for the task event: the card shows
// the task as the store holds it, never a guess of the result.
import { useState, type SyntheticEvent } from "react";
import { partLog } from "../../common/log";
import type { ServerObject } from "../../store/records";
import { failureText } from "../failure";
import {
  dueState, editFieldsOf, editPayload, formatDueDate, nextStatus, priorityOf, PRIORITIES,
  type EditFields, type Task,
} from "./taskModel";

export interface TaskCardProps {
  task: Task;
  today: Date;
  myPk: string | null;
  members: readonly ServerObject[];
  expanded: boolean;
  onToggle: () => void;
  onUpdate: (payload: Record<string, unknown>) => Promise<void>;
  onDelete: () => Promise<void>;
}

const log = partLog("tasks");

export function MemberOptions({ members }: { members: readonly ServerObject[] }) {
  return (
    <>
      <option value="">— Без исполнителя —</option>
      {members.map((m) => (
        typeof m.user_pk === "string"
          ? <option key={m.user_pk} value={m.user_pk}>{String(m.nickname ?? m.user_pk)}</option>
          : null
      ))}
    </>
  );
}

export function PriorityOptions() {
  return <>{PRIORITIES.map((p) => <option key={p.value} value={p.value}>{p.label}</option>)}</>;
}

export function TaskCard({ task, today, myPk, members, expanded, onToggle, onUpdate, onDelete }: TaskCardProps) {
  const [editing, setEditing] = useState(false);
  const [fields, setFields] = useState<EditFields>(() => editFieldsOf(task));
  const [saving, setSaving] = useState(false);
  // Why the last change of this card was refused; the card itself stays as the store has it.
  const [failure, setFailure] = useState<string | null>(null);

  const due = dueState(task, today);
  const priority = priorityOf(task.priority);
  const next = nextStatus(task.status);
  const isCreator = myPk !== null && myPk !== "" && task.creator_pk === myPk;
  const isAssignee = myPk !== null && myPk !== "" && task.assignee_pk === myPk;
  const set = (patch: Partial<EditFields>) => setFields((f) => ({ ...f, ...patch }));
  // The form starts from the task as it is now: someone may have changed it since the card
  // was drawn, and a save sends every field back.
  const startEditing = () => {
    setFields(editFieldsOf(task));
    setFailure(null);
    setEditing(true);
  };

  // A refused change leaves the card as it was (and the edit form open with its fields) and
  // says why.
  const attempt = async (what: string, lead: string, run: () => Promise<void>): Promise<boolean> => {
    setFailure(null);
    try {
      await run();
      return true;
    } catch (e) {
      log.warn(what, e);
      setFailure(failureText(lead, e));
      return false;
    }
  };

  const save = async () => {
    setSaving(true);
    if (await attempt("edit", "Задача не сохранена", () => onUpdate(editPayload(task, fields)))) setEditing(false);
    setSaving(false);
  };

  const keepInside = (e: SyntheticEvent) => e.stopPropagation();

  return (
    <div className={`task-card${due === "overdue" ? " task-overdue" : due === "today" ? " task-today" : ""}`}
      data-testid="task-card" data-task-id={task.id} data-expanded={expanded || undefined}
      role="button" tabIndex={0} aria-expanded={expanded}
      onClick={onToggle}
      onKeyDown={(e) => {
        if ((e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
          e.preventDefault();
          onToggle();
        }
      }}>
      <div className="task-top">
        {priority ? (
          <span className="task-priority" style={{ background: priority.color }}>{priority.label}</span>
        ) : <span />}
        {due !== "none" ? (
          <span className={`task-due task-due-${due}`} data-testid="task-due">
            {due === "overdue" ? "⚠️" : "📅"} {formatDueDate(task.due_date)}
          </span>
        ) : null}
      </div>
      <div className="task-title">{String(task.title ?? "")}</div>
      {!expanded && task.assignee_name ? (
        <div className="task-assignee">👤 {String(task.assignee_name)}</div>
      ) : null}
      {expanded ? (
        <div className="task-details" onClick={keepInside} onKeyDown={keepInside}>
          {task.description ? <div className="task-description">{String(task.description)}</div> : null}
          <div className="task-people">
            <div>Автор: {String(task.creator_name ?? "")}</div>
            {task.assignee_name ? <div>Исполнитель: {String(task.assignee_name)}</div> : null}
          </div>
          {editing ? (
            <div className="task-edit" data-testid="task-edit">
              <input className="task-input" placeholder="Название" aria-label="Название" value={fields.title}
                onChange={(e) => set({ title: e.target.value })} />
              <select className="task-select" aria-label="Приоритет" value={fields.priority}
                onChange={(e) => set({ priority: e.target.value })}>
                <PriorityOptions />
              </select>
              <select className="task-select" aria-label="Исполнитель" value={fields.assigneePk}
                onChange={(e) => set({ assigneePk: e.target.value })}>
                <MemberOptions members={members} />
              </select>
              <input className="task-input" type="date" aria-label="Срок выполнения" value={fields.dueDate}
                onChange={(e) => set({ dueDate: e.target.value })} />
              <div className="task-actions">
                <button type="button" className="task-btn task-btn-primary" disabled={saving} onClick={() => void save()}>
                  {saving ? "Сохранение..." : "Сохранить"}
                </button>
                <button type="button" className="task-btn" onClick={() => {
                  setEditing(false);
                  setFailure(null);
                }}>Отмена</button>
              </div>
            </div>
          ) : (
            <div className="task-actions">
              {next ? (
                <button type="button" className="task-btn task-btn-move"
                  onClick={() => void attempt("move", "Задача не перемещена", () => onUpdate({ status: next.status }))}>
                  {next.label}
                </button>
              ) : null}
              {isCreator || isAssignee ? (
                <button type="button" className="task-btn" onClick={startEditing}>✏️ Изменить</button>
              ) : null}
              {isCreator ? (
                <button type="button" className="task-btn task-btn-danger"
                  onClick={() => void attempt("delete", "Задача не удалена", onDelete)}>
                  Удалить
                </button>
              ) : null}
            </div>
          )}
          {failure !== null ? <div className="error-box task-error" role="alert">{failure}</div> : null}
        </div>
      ) : null}
    </div>
  );
}
