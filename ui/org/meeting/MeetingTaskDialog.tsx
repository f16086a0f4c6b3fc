// Turns a thought from the meeting into a task of the channel's board.
import { useState } from "react";
import { Modal } from "../../common/Modal";
import { failureText } from "../failure";
import { inComposition } from "../../common/composing";

const PRIORITIES = [
  ["low", "Низкий"],
  ["medium", "Средний"],
  ["high", "Высокий"],
  ["urgent", "Срочно"],
] as const;

export interface TaskDraft {
  title: string;
  priority: string;
  due_date?: string;
  status: "todo";
}

export function MeetingTaskDialog({ onCreate, onClose }: {
  // Resolves when the task was made; a rejection keeps the dialog as it is.
  onCreate(task: TaskDraft): Promise<void>;
  onClose(): void;
}) {
  const [title, setTitle] = useState("");
  const [priority, setPriority] = useState("medium");
  const [due, setDue] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const disabled = busy || title.trim() === "";

  const create = async () => {
    if (disabled) return;
    setBusy(true);
    setFailure(null);
    const task: TaskDraft = { title: title.trim(), priority, status: "todo" };
    if (due) task.due_date = due;
    try {
      await onCreate(task);
      setTitle("");
      setPriority("medium");
      setDue("");
      setBusy(false);
      onClose();
    } catch (e) {
      // The dialog stays open with what was typed, and says why.
      console.warn("meeting: task not created", e);
      setFailure(failureText("Задача не создана", e));
      setBusy(false);
    }
  };

  return (
    <Modal onClose={onClose} width={380} className="meeting-task" label="Задача из встречи" testId="meeting-task-dialog">
      <div className="meeting-task-head">
        <span>✅ Задача из встречи</span>
        <button type="button" className="meeting-panel-close" title="Закрыть" onClick={onClose}>✕</button>
      </div>
      <input className="meeting-task-title" autoFocus value={title} placeholder="Название задачи"
        aria-label="Название задачи" onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !inComposition(e)) void create();
        }} />
      <div className="meeting-task-priorities" role="group" aria-label="Приоритет">
        {PRIORITIES.map(([value, label]) => (
          <button key={value} type="button" aria-pressed={priority === value}
            className={priority === value ? `meeting-priority ${value} chosen` : `meeting-priority ${value}`}
            onClick={() => setPriority(value)}>{label}</button>
        ))}
      </div>
      <input className="meeting-task-date" type="date" value={due} aria-label="Срок" onChange={(e) => setDue(e.target.value)} />
      <button type="button" className="meeting-task-create" disabled={disabled} onClick={() => void create()}>
        {busy ? "..." : "Создать задачу"}
      </button>
      {failure !== null ? <div className="error-box meeting-task-error" role="alert">{failure}</div> : null}
    </Modal>
  );
}
