// What the task board knows about tasks apart from drawing them: the columns, the order of
// the statuses, the priorities, the filters and which tasks are due by the user's own
// calendar (local dates, never UTC: a task due "2026-03-10" is due on the 10th wherever the
// user lives).
import type { ServerObject } from "../../store/records";

export type TaskStatus = "todo" | "in_progress" | "review" | "done";
export type TaskPriority = "low" | "medium" | "high" | "urgent";

export interface Task extends ServerObject {
  channel_id?: string;
  title?: string;
  description?: string | null;
  priority?: string;
  status?: string;
  assignee_pk?: string | null;
  assignee_name?: string | null;
  creator_pk?: string | null;
  creator_name?: string | null;
  due_date?: string | null;
}

export interface Column {
  status: TaskStatus;
  label: string;
  dot: string;
}

export const COLUMNS: readonly Column[] = [
  { status: "todo", label: "К выполнению", dot: "#6b7280" },
  { status: "in_progress", label: "В работе", dot: "#3b82f6" },
  { status: "review", label: "На проверке", dot: "#f59e0b" },
  { status: "done", label: "Готово", dot: "#22c55e" },
];

export interface Priority {
  value: TaskPriority;
  label: string;
  color: string;
}

export const PRIORITIES: readonly Priority[] = [
  { value: "low", label: "Низкий", color: "#6b7280" },
  { value: "medium", label: "Средний", color: "#3b82f6" },
  { value: "high", label: "Высокий", color: "#f59e0b" },
  { value: "urgent", label: "Срочно", color: "#ef4444" },
];

// The filter list offers the most pressing first.
export const PRIORITY_FILTER_ORDER: readonly TaskPriority[] = ["urgent", "high", "medium", "low"];

export function priorityOf(value: unknown): Priority | null {
  return PRIORITIES.find((p) => p.value === value) ?? null;
}

const NEXT: Record<string, { status: TaskStatus; label: string } | undefined> = {
  todo: { status: "in_progress", label: "В работе →" },
  in_progress: { status: "review", label: "На проверке →" },
  review: { status: "done", label: "✓ Готово" },
};

// The move one step to the right, with its button label; none from "done" or an unknown status.
export function nextStatus(status: unknown): { status: TaskStatus; label: string } | null {
  return typeof status === "string" && Object.hasOwn(NEXT, status) ? NEXT[status] ?? null : null;
}

// The tasks of each column, in the order given; a task with any other status is in none.
export function groupByStatus(tasks: readonly Task[]): Record<TaskStatus, Task[]> {
  const out: Record<TaskStatus, Task[]> = { todo: [], in_progress: [], review: [], done: [] };
  for (const t of tasks) {
    const list = typeof t.status === "string" && Object.hasOwn(out, t.status) ? out[t.status as TaskStatus] : undefined;
    if (list) list.push(t);
  }
  return out;
}

export interface TaskFilter {
  search: string;
  mine: boolean;
  priority: TaskPriority | "all";
}

export const NO_FILTER: TaskFilter = { search: "", mine: false, priority: "all" };

export function filterActive(f: TaskFilter): boolean {
  return f.search !== "" || f.mine || f.priority !== "all";
}

// The tasks of this channel that pass the search (in the title, ignoring case), "Мои" (the
// user assigned or created them) and the priority.
export function filterTasks(tasks: readonly Task[], channelId: string, f: TaskFilter, myPk: string | null): Task[] {
  const needle = f.search.toLowerCase();
  return tasks.filter((t) => {
    if (t.channel_id !== channelId) return false;
    if (needle !== "" && !String(t.title ?? "").toLowerCase().includes(needle)) return false;
    if (f.mine && (!myPk || (t.assignee_pk !== myPk && t.creator_pk !== myPk))) return false;
    if (f.priority !== "all" && t.priority !== f.priority) return false;
    return true;
  });
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

// The due day at local midnight: a date text names that day in the user's calendar; a
// date-time text is the day it falls on locally. Null when there is none or it is unreadable.
export function dueDay(due: unknown): Date | null {
  if (typeof due !== "string" || due.trim() === "") return null;
  const m = DATE_ONLY.exec(due.trim());
  const d = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(due);
  if (Number.isNaN(d.getTime())) return null;
  d.setHours(0, 0, 0, 0);
  return d;
}

export function localToday(now: Date = new Date()): Date {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d;
}

export type DueState = "overdue" | "today" | "later" | "none";

export function dueState(task: Task, today: Date): DueState {
  const day = dueDay(task.due_date);
  if (!day) return "none";
  if (task.status === "done") return "later";
  const diff = day.getTime() - today.getTime();
  if (diff < 0) return "overdue";
  return diff === 0 ? "today" : "later";
}

// "10.03.2026"
export function formatDueDate(due: unknown): string {
  const day = dueDay(due);
  return day ? day.toLocaleDateString("ru-RU", { day: "2-digit", month: "2-digit", year: "numeric" }) : "";
}

export interface DueNotice {
  taskId: string;
  title: string;
  body: string;
}

// The notices owed for this channel's tasks of the user that are due today or overdue and
// not yet notified by this board.
export function dueNotices(tasks: readonly Task[], channelId: string, myPk: string, notified: ReadonlySet<string>,
  today: Date): DueNotice[] {
  const out: DueNotice[] = [];
  for (const t of tasks) {
    if (t.channel_id !== channelId || t.assignee_pk !== myPk || t.status === "done") continue;
    if (notified.has(t.id)) continue;
    const day = dueDay(t.due_date);
    if (!day || day.getTime() > today.getTime()) continue;
    out.push({
      taskId: t.id,
      title: day.getTime() < today.getTime() ? "⚠️ Просроченная задача" : "📅 Задача на сегодня",
      body: String(t.title ?? ""),
    });
  }
  return out;
}

export interface NewTaskFields {
  title: string;
  description: string;
  priority: TaskPriority;
  assigneePk: string;
  dueDate: string;
}

export const EMPTY_NEW_TASK: NewTaskFields = { title: "", description: "", priority: "medium", assigneePk: "", dueDate: "" };

// The creation payload: no status (the server starts every task in "todo"); no assignee or
// due date keys when none was chosen.
export function createPayload(f: NewTaskFields): Record<string, unknown> {
  const payload: Record<string, unknown> = { title: f.title.trim(), description: f.description, priority: f.priority };
  if (f.assigneePk !== "") payload.assignee_pk = f.assigneePk;
  if (f.dueDate !== "") payload.due_date = f.dueDate;
  return payload;
}

export interface EditFields {
  title: string;
  assigneePk: string;
  priority: string;
  dueDate: string;
}

export function editFieldsOf(t: Task): EditFields {
  return {
    title: String(t.title ?? ""),
    assigneePk: typeof t.assignee_pk === "string" ? t.assignee_pk : "",
    priority: typeof t.priority === "string" ? t.priority : "medium",
    dueDate: dueFieldOf(t.due_date),
  };
}

// The due day as the date input shows it: the same local day the card shows (a date-time
// late in the UTC day is the next day east of UTC, and the card says so).
export function dueFieldOf(due: unknown): string {
  const day = dueDay(due);
  if (!day) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;
}

// An emptied title (or one of spaces only) keeps the task's old one; a due day left as the
// form showed it goes back as the task had it, so a save without a change moves nothing.
export function editPayload(t: Task, f: EditFields): Record<string, unknown> {
  const title = f.title.trim();
  const unchanged = f.dueDate !== "" && f.dueDate === dueFieldOf(t.due_date);
  return {
    title: title !== "" ? title : String(t.title ?? ""),
    assignee_pk: f.assigneePk !== "" ? f.assigneePk : null,
    priority: f.priority,
    due_date: unchanged ? t.due_date : f.dueDate !== "" ? f.dueDate : null,
  };
}
