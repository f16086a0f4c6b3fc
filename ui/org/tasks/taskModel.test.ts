import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  COLUMNS, createPayload, dueDay, dueNotices, dueState, editFieldsOf, editPayload, EMPTY_NEW_TASK, filterActive,
  filterTasks, formatDueDate, groupByStatus, localToday, nextStatus, NO_FILTER, priorityOf, type Task,
} from "./taskModel";

const task = (id: string, more: Partial<Task> = {}): Task => ({
  id, channel_id: "c1", title: id, priority: "medium", status: "todo", creator_pk: "PK_C", ...more,
});

describe("columns and moves", () => {
  it("groups by status in the column order and leaves unknown statuses out", () => {
    const g = groupByStatus([
      task("a", { status: "done" }), task("b"), task("c", { status: "archived" }), task("d", { status: "review" }),
      task("e"), task("f", { status: "in_progress" }), task("g", { status: undefined }), task("h", { status: "toString" }),
    ]);
    expect(COLUMNS.map((c) => c.status)).toEqual(["todo", "in_progress", "review", "done"]);
    expect(Object.fromEntries(Object.entries(g).map(([k, v]) => [k, v.map((t) => t.id)])))
      .toEqual({ todo: ["b", "e"], in_progress: ["f"], review: ["d"], done: ["a"] });
  });

  it.each([
    ["todo", "in_progress", "В работе →"],
    ["in_progress", "review", "На проверке →"],
    ["review", "done", "✓ Готово"],
  ])("%s moves to %s", (from, to, label) => {
    expect(nextStatus(from)).toEqual({ status: to, label });
  });

  it.each(["done", "archived", undefined, "toString", "__proto__"])("%s has no next status", (s) => {
    expect(nextStatus(s)).toBeNull();
  });

  it("labels and colours the priorities", () => {
    expect(["low", "medium", "high", "urgent"].map((p) => [priorityOf(p)?.label, priorityOf(p)?.color])).toEqual([
      ["Низкий", "#6b7280"], ["Средний", "#3b82f6"], ["Высокий", "#f59e0b"], ["Срочно", "#ef4444"],
    ]);
    expect(priorityOf("critical")).toBeNull();
  });
});

describe("filters", () => {
  const tasks = [
    task("Отчёт за март", { priority: "high", assignee_pk: "PK_ME" }),
    task("Созвон", { priority: "urgent", creator_pk: "PK_ME" }),
    task("ОТЧЁТ квартальный", { priority: "low" }),
    task("Отчёт чужой канал", { channel_id: "c2", assignee_pk: "PK_ME" }),
  ];
  const ids = (f: Partial<typeof NO_FILTER>, me: string | null = "PK_ME") =>
    filterTasks(tasks, "c1", { ...NO_FILTER, ...f }, me).map((t) => t.id);

  it("keeps the channel's tasks and combines search, Мои and priority", () => {
    expect(ids({})).toEqual(["Отчёт за март", "Созвон", "ОТЧЁТ квартальный"]);
    expect(ids({ search: "отчёт" })).toEqual(["Отчёт за март", "ОТЧЁТ квартальный"]);
    expect(ids({ mine: true })).toEqual(["Отчёт за март", "Созвон"]);
    expect(ids({ mine: true, search: "отч" })).toEqual(["Отчёт за март"]);
    expect(ids({ priority: "urgent" })).toEqual(["Созвон"]);
    expect(ids({ mine: true }, null)).toEqual([]);
  });

  it("counts as active while any filter is set", () => {
    expect(filterActive(NO_FILTER)).toBe(false);
    expect([{ search: "x" }, { mine: true }, { priority: "low" as const }].map((f) => filterActive({ ...NO_FILTER, ...f })))
      .toEqual([true, true, true]);
  });
});

describe("due dates by the local calendar", () => {
  afterEach(() => vi.useRealTimers());
  const today = new Date(2026, 2, 10); // 10 March, local midnight

  it("reads a date text as that local day, a date-time as the local day it falls on", () => {
    expect(dueDay("2026-03-10")?.getTime()).toBe(new Date(2026, 2, 10).getTime());
    const dt = new Date(2026, 2, 10, 23, 30);
    expect(dueDay(dt.toISOString())?.getTime()).toBe(new Date(2026, 2, 10).getTime());
    expect([dueDay(""), dueDay(null), dueDay("soon"), dueDay(5)]).toEqual([null, null, null, null]);
  });

  it.each([
    ["2026-03-09", "todo", "overdue"],
    ["2026-03-10", "in_progress", "today"],
    ["2026-03-11", "todo", "later"],
    ["2026-03-09", "done", "later"],
    [null, "todo", "none"],
  ])("due %s, status %s: %s", (due, status, state) => {
    expect(dueState(task("t", { due_date: due, status }), today)).toBe(state);
  });

  it("takes today as the local date just after local midnight", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 10, 0, 5));
    expect(dueState(task("t", { due_date: "2026-03-10" }), localToday())).toBe("today");
    vi.setSystemTime(new Date(2026, 2, 9, 23, 55));
    expect(dueState(task("t", { due_date: "2026-03-10" }), localToday())).toBe("later");
  });

  it("formats the due date as day, month and year with dots", () => {
    expect(formatDueDate("2026-03-05")).toBe("05.03.2026");
    expect(formatDueDate("")).toBe("");
  });

  it("owes a notice for the user's overdue and today's tasks of this channel, once", () => {
    const tasks = [
      task("yesterday", { assignee_pk: "PK_ME", due_date: "2026-03-09" }),
      task("today", { assignee_pk: "PK_ME", due_date: "2026-03-10" }),
      task("tomorrow", { assignee_pk: "PK_ME", due_date: "2026-03-11" }),
      task("done", { assignee_pk: "PK_ME", due_date: "2026-03-01", status: "done" }),
      task("someone else's", { assignee_pk: "PK_X", due_date: "2026-03-01" }),
      task("no date", { assignee_pk: "PK_ME" }),
      task("other channel", { assignee_pk: "PK_ME", due_date: "2026-03-01", channel_id: "c2" }),
      task("already", { assignee_pk: "PK_ME", due_date: "2026-03-01" }),
    ];
    expect(dueNotices(tasks, "c1", "PK_ME", new Set(["already"]), today)).toEqual([
      { taskId: "yesterday", title: "⚠️ Просроченная задача", body: "yesterday" },
      { taskId: "today", title: "📅 Задача на сегодня", body: "today" },
    ]);
  });
});

describe("form payloads", () => {
  it("creates with a trimmed title, no status, and no empty assignee or date", () => {
    expect(createPayload({ ...EMPTY_NEW_TASK, title: "  Купить <b>кофе</b> ", description: " как есть " }))
      .toEqual({ title: "Купить <b>кофе</b>", description: " как есть ", priority: "medium" });
    expect(createPayload({ title: "x", description: "", priority: "urgent", assigneePk: "PK_A", dueDate: "2026-03-10" }))
      .toEqual({ title: "x", description: "", priority: "urgent", assignee_pk: "PK_A", due_date: "2026-03-10" });
  });

  it("fills the edit fields from the task, a date-time as its local day", () => {
    expect(editFieldsOf(task("t", { assignee_pk: "PK_A", priority: "high", due_date: "2026-03-10T12:00:00Z" })))
      .toEqual({ title: "t", assigneePk: "PK_A", priority: "high", dueDate: "2026-03-10" });
    expect(editFieldsOf(task("t"))).toEqual({ title: "t", assigneePk: "", priority: "medium", dueDate: "" });
  });

  describe.each([
    ["Asia/Tokyo", "2026-03-10T22:00:00Z", "2026-03-11", "11.03.2026"],
    ["America/New_York", "2026-03-10T02:00:00Z", "2026-03-09", "09.03.2026"],
    ["UTC", "2026-03-10T22:00:00Z", "2026-03-10", "10.03.2026"],
  ])("in %s a due time of %s", (zone, due, field, card) => {
    const before = process.env.TZ;
    beforeEach(() => {
      process.env.TZ = zone;
    });
    afterEach(() => {
      if (before === undefined) delete process.env.TZ;
      else process.env.TZ = before;
    });

    it("is the same day on the card and in the edit form, and a save without a change sends it as it was", () => {
      const t = task("t", { due_date: due });
      expect(formatDueDate(due)).toBe(card);
      const fields = editFieldsOf(t);
      expect(fields.dueDate).toBe(field);
      expect(editPayload(t, fields).due_date).toBe(due);
      expect(editPayload(t, { ...fields, dueDate: "2026-04-01" }).due_date).toBe("2026-04-01");
    });
  });

  it("keeps the old title when the edited one is emptied, and clears assignee and date with null", () => {
    const t = task("Старое", { assignee_pk: "PK_A", due_date: "2026-03-10" });
    expect(editPayload(t, { title: "", assigneePk: "", priority: "low", dueDate: "" }))
      .toEqual({ title: "Старое", assignee_pk: null, priority: "low", due_date: null });
    expect(editPayload(t, { title: "   ", assigneePk: "PK_B", priority: "low", dueDate: "2026-04-01" }).title).toBe("Старое");
    expect(editPayload(t, { title: "Новое", assigneePk: "PK_B", priority: "low", dueDate: "2026-04-01" }))
      .toEqual({ title: "Новое", assignee_pk: "PK_B", priority: "low", due_date: "2026-04-01" });
  });
});
