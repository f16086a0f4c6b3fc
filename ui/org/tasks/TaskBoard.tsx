// The channel's task board: four columns by status, filters, the creation form and desktop
// notices of the user's tasks that are due today or overdue. The board only ever draws the
// store's tasks; its own changes come back as task events.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText, notification } from "../../api/core";
import { useUiStore } from "../../store";
import { failureText } from "../failure";
import { MemberOptions, PriorityOptions, TaskCard } from "./TaskCard";
import {
  COLUMNS, createPayload, dueNotices, EMPTY_NEW_TASK, filterActive, filterTasks, groupByStatus, localToday,
  NO_FILTER, priorityOf, PRIORITY_FILTER_ORDER, type NewTaskFields, type Task, type TaskFilter, type TaskPriority,
} from "./taskModel";
import "../../styles/tasks.css";
import { inComposition } from "../../common/composing";

export interface TaskBoardProps {
  orgId: string;
  channelId: string;
}

export function TaskBoard({ orgId, channelId }: TaskBoardProps) {
  const tasks = useUiStore((s) => s.orgTasks) as Task[];
  const members = useUiStore((s) => s.orgMembers);
  const myPk = useUiStore((s) => s.identity?.public_key || null);

  const [formOpen, setFormOpen] = useState(false);
  const [fields, setFields] = useState<NewTaskFields>(EMPTY_NEW_TASK);
  const [creating, setCreating] = useState(false);
  // Why the last create was refused, until the form is sent again or closed.
  const [createError, setCreateError] = useState<string | null>(null);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [filter, setFilter] = useState<TaskFilter>(NO_FILTER);
  const notified = useRef(new Set<string>());

  useEffect(() => {
    void useUiStore.getState().loadOrgTasks(orgId, channelId);
  }, [orgId, channelId]);

  // Once per task for the life of the board: opening the tab again reminds again.
  useEffect(() => {
    if (!myPk) return;
    for (const n of dueNotices(tasks, channelId, myPk, notified.current, localToday())) {
      notified.current.add(n.taskId);
      notification.send(n.title, n.body).catch((e: unknown) => console.warn("[tasks] notice failed:", errorText(e)));
    }
  }, [tasks, myPk, channelId]);

  const shown = useMemo(() => groupByStatus(filterTasks(tasks, channelId, filter, myPk)), [tasks, channelId, filter, myPk]);
  const today = localToday();
  const setField = (patch: Partial<NewTaskFields>) => setFields((f) => ({ ...f, ...patch }));
  const canCreate = !creating && fields.title.trim() !== "";

  const create = async () => {
    if (!canCreate) return;
    setCreating(true);
    setCreateError(null);
    try {
      await useUiStore.getState().createOrgTask(orgId, channelId, createPayload(fields));
      setFields(EMPTY_NEW_TASK);
      setFormOpen(false);
    } catch (e) {
      // The form keeps what was typed, so the user can send it again.
      console.warn("[tasks] create failed:", errorText(e));
      setCreateError(failureText("Задача не создана", e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <section className="task-board" data-testid="task-board" aria-label="Задачи">
      <div className="task-toolbar">
        <h2 className="task-board-title">Задачи</h2>
        <input className="task-input task-search" placeholder="Поиск по названию..." aria-label="Поиск по названию"
          value={filter.search} onChange={(e) => setFilter((f) => ({ ...f, search: e.target.value }))} />
        <button type="button" className={`task-btn task-mine${filter.mine ? " task-mine-on" : ""}`} title="Мои задачи"
          aria-pressed={filter.mine} onClick={() => setFilter((f) => ({ ...f, mine: !f.mine }))}>
          Мои
        </button>
        <select className="task-select" aria-label="Приоритет" value={filter.priority}
          onChange={(e) => setFilter((f) => ({ ...f, priority: e.target.value as TaskPriority | "all" }))}>
          <option value="all">Все приоритеты</option>
          {PRIORITY_FILTER_ORDER.map((p) => <option key={p} value={p}>{priorityOf(p)?.label}</option>)}
        </select>
        {filterActive(filter) ? (
          <button type="button" className="task-btn" title="Сбросить фильтры" aria-label="Сбросить фильтры"
            onClick={() => setFilter(NO_FILTER)}>
            ✕
          </button>
        ) : null}
        <button type="button" className="task-btn task-btn-primary task-new" aria-expanded={formOpen}
          onClick={() => {
            setFormOpen((o) => !o);
            setCreateError(null);
          }}>
          {formOpen ? "✕ Отмена" : "+ Новая задача"}
        </button>
      </div>

      {formOpen ? (
        <div className="task-form" data-testid="task-form">
          <input className="task-input" placeholder="Название задачи *" aria-label="Название задачи" autoFocus
            value={fields.title} onChange={(e) => setField({ title: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !inComposition(e)) {
                e.preventDefault();
                void create();
              }
            }} />
          <textarea className="task-input task-textarea" placeholder="Описание (необязательно)" aria-label="Описание"
            rows={2} value={fields.description} onChange={(e) => setField({ description: e.target.value })} />
          <div className="task-form-row">
            <select className="task-select" aria-label="Приоритет задачи" value={fields.priority}
              onChange={(e) => setField({ priority: e.target.value as TaskPriority })}>
              <PriorityOptions />
            </select>
            <select className="task-select" aria-label="Исполнитель" value={fields.assigneePk}
              onChange={(e) => setField({ assigneePk: e.target.value })}>
              <MemberOptions members={members} />
            </select>
            <input className="task-input" type="date" title="Срок выполнения" aria-label="Срок выполнения"
              value={fields.dueDate} onChange={(e) => setField({ dueDate: e.target.value })} />
            <button type="button" className="task-btn task-btn-primary" disabled={!canCreate} onClick={() => void create()}>
              {creating ? "Создание..." : "Создать задачу"}
            </button>
          </div>
          {createError !== null ? <div className="error-box task-error" role="alert">{createError}</div> : null}
        </div>
      ) : null}

      <div className="task-columns">
        {COLUMNS.map((col) => {
          const list = shown[col.status];
          return (
            <div key={col.status} className="task-column" data-testid={`task-column-${col.status}`}
              role="region" aria-label={col.label}>
              <div className="task-column-head">
                <span className="task-dot" style={{ background: col.dot }} />
                <span className="task-column-label">{col.label}</span>
                <span className="task-count" data-testid="task-count">{list.length}</span>
              </div>
              <div className="task-column-body">
                {list.length === 0 ? <div className="task-empty">Нет задач</div> : list.map((t) => (
                  <TaskCard key={t.id} task={t} today={today} myPk={myPk} members={members}
                    expanded={expandedId === t.id}
                    onToggle={() => setExpandedId((id) => (id === t.id ? null : t.id))}
                    onUpdate={(payload) => useUiStore.getState().updateOrgTask(orgId, channelId, t.id, payload)}
                    onDelete={() => useUiStore.getState().deleteOrgTask(orgId, channelId, t.id)} />
                ))}
              </div>
            </div>
          );
        })}
      </div>
    </section>
  );
}
