import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport, type Call, type FakeHandlers } from "../../common/testing/fakeTransport";
import { useUiStore } from "../../store";
import { TaskBoard } from "./TaskBoard";
import type { Task } from "./taskModel";

const ME = "PK_ME";
let handlers: FakeHandlers;
let calls: Call[];

const task = (id: string, more: Partial<Task> = {}): Task => ({
  id, channel_id: "c1", title: `Задача ${id}`, description: "", priority: "medium", status: "todo",
  creator_pk: ME, creator_name: "Я", assignee_pk: null, assignee_name: null, due_date: null, ...more,
});

const called = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const column = (status: string) => screen.getByTestId(`task-column-${status}`);
const titlesIn = (status: string) =>
  within(column(status)).queryAllByTestId("task-card").map((c) => c.querySelector(".task-title")?.textContent);
const card = (title: string) => screen.getByText(title).closest("[data-testid=task-card]") as HTMLElement;
const click = async (el: Element) => {
  await act(async () => {
    fireEvent.click(el);
  });
};
const event = (type: string, payload: unknown) => act(() => useUiStore.getState().onWsTaskUpdate(type, payload));

async function mount(tasks: Task[]) {
  handlers.server_list_org_tasks = () => tasks;
  const view = render(<TaskBoard orgId="o1" channelId="c1" />);
  await act(async () => {});
  return view;
}

beforeEach(() => {
  ({ handlers, calls } = installFakeTransport({
    server_create_org_task: () => ({ id: "ignored" }),
    server_update_org_task: () => null,
    server_delete_org_task: () => null,
    "shell:notification.notify": () => null,
  }));
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  useUiStore.setState({
    identity: { nickname: "Я", public_key: ME, has_identity: true },
    activeOrgChannel: { id: "c1", org_id: "o1" },
    orgTasks: [],
    orgMembers: [{ id: "m1", user_pk: ME, nickname: "Я" }, { id: "m2", user_pk: "PK_ANNA", nickname: "Анна" }],
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TARNIK__;
});

describe("TaskBoard", () => {
  it("loads the channel's tasks into four columns with counts, 'Нет задач' when empty", async () => {
    await mount([task("1"), task("2", { status: "review" }), task("3", { status: "odd" }), task("4", { channel_id: "c2" })]);
    expect(called("server_list_org_tasks")[0].args).toEqual({ orgId: "o1", channelId: "c1" });
    expect([titlesIn("todo"), titlesIn("in_progress"), titlesIn("review"), titlesIn("done")])
      .toEqual([["Задача 1"], [], ["Задача 2"], []]);
    expect(within(column("todo")).getByTestId("task-count").textContent).toBe("1");
    expect(within(column("done")).getByText("Нет задач")).toBeTruthy();
  });

  it("creates through the form and shows the task only when its event arrives", async () => {
    await mount([]);
    await click(screen.getByRole("button", { name: "+ Новая задача" }));
    const create = screen.getByRole("button", { name: "Создать задачу" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("Название задачи *"), { target: { value: "  Купить кофе " } });
    fireEvent.change(screen.getByLabelText("Исполнитель"), { target: { value: "PK_ANNA" } });
    fireEvent.change(screen.getByLabelText("Срок выполнения"), { target: { value: "2026-03-10" } });
    await act(async () => {
      fireEvent.keyDown(screen.getByPlaceholderText("Название задачи *"), { key: "Enter" });
    });
    expect(called("server_create_org_task").map((c) => c.args)).toEqual([{
      orgId: "o1", channelId: "c1",
      payload: { title: "Купить кофе", description: "", priority: "medium", assignee_pk: "PK_ANNA", due_date: "2026-03-10" },
    }]);
    expect(screen.queryByTestId("task-form")).toBeNull();
    expect(titlesIn("todo")).toEqual([]);
    event("org_task_created", task("9", { title: "Купить кофе" }));
    expect(titlesIn("todo")).toEqual(["Купить кофе"]);
  });

  it("keeps the form and its fields when creating fails", async () => {
    handlers.server_create_org_task = () => { throw "Server error"; };
    await mount([]);
    await click(screen.getByRole("button", { name: "+ Новая задача" }));
    fireEvent.change(screen.getByPlaceholderText("Название задачи *"), { target: { value: "Не выйдет" } });
    await click(screen.getByRole("button", { name: "Создать задачу" }));
    expect((screen.getByPlaceholderText("Название задачи *") as HTMLInputElement).value).toBe("Не выйдет");
    expect(screen.getByRole("button", { name: "✕ Отмена" })).toBeTruthy();
  });

  it("moves a card only when the update event comes back", async () => {
    await mount([task("1")]);
    await click(card("Задача 1"));
    await click(screen.getByRole("button", { name: "В работе →" }));
    expect(called("server_update_org_task").map((c) => c.args))
      .toEqual([{ orgId: "o1", channelId: "c1", taskId: "1", payload: { status: "in_progress" } }]);
    expect(titlesIn("todo")).toEqual(["Задача 1"]);
    event("org_task_updated", task("1", { status: "in_progress" }));
    expect([titlesIn("todo"), titlesIn("in_progress")]).toEqual([[], ["Задача 1"]]);
  });

  it("expands one card at a time; clicks inside the details do not collapse it", async () => {
    await mount([task("1", { description: "подробно" }), task("2")]);
    await click(card("Задача 1"));
    expect(screen.getByText("подробно")).toBeTruthy();
    await click(screen.getByText("подробно"));
    expect(card("Задача 1").getAttribute("aria-expanded")).toBe("true");
    await click(card("Задача 2"));
    expect(card("Задача 1").getAttribute("aria-expanded")).toBe("false");
    await click(card("Задача 2"));
    expect(card("Задача 2").getAttribute("aria-expanded")).toBe("false");
  });

  it("edits with the old title kept when the title is cleared, and stays in edit mode on failure", async () => {
    await mount([task("1", { assignee_pk: "PK_ANNA", assignee_name: "Анна", due_date: "2026-03-10T09:00:00Z" })]);
    await click(card("Задача 1"));
    await click(screen.getByRole("button", { name: "✏️ Изменить" }));
    const edit = screen.getByTestId("task-edit");
    expect((within(edit).getByLabelText("Срок выполнения") as HTMLInputElement).value).toBe("2026-03-10");
    fireEvent.change(within(edit).getByPlaceholderText("Название"), { target: { value: "" } });
    fireEvent.change(within(edit).getByLabelText("Исполнитель"), { target: { value: "" } });
    handlers.server_update_org_task = () => { throw "denied"; };
    await click(within(edit).getByRole("button", { name: "Сохранить" }));
    expect(screen.getByTestId("task-edit")).toBeTruthy();
    handlers.server_update_org_task = () => null;
    await click(within(edit).getByRole("button", { name: "Сохранить" }));
    // The due day was left alone: it goes back as the task had it.
    expect(called("server_update_org_task").at(-1)?.args.payload)
      .toEqual({ title: "Задача 1", assignee_pk: null, priority: "medium", due_date: "2026-03-10T09:00:00Z" });
    expect(screen.queryByTestId("task-edit")).toBeNull();
  });

  it("opens the edit form with the task as it is now, so a save does not send back older values", async () => {
    await mount([task("1")]);
    await click(card("Задача 1"));
    event("org_task_updated", task("1", { title: "Задача 1 (новое)", priority: "high", assignee_pk: "PK_ANNA" }));
    await click(screen.getByRole("button", { name: "✏️ Изменить" }));
    const edit = screen.getByTestId("task-edit");
    expect((within(edit).getByPlaceholderText("Название") as HTMLInputElement).value).toBe("Задача 1 (новое)");
    await click(within(edit).getByRole("button", { name: "Сохранить" }));
    expect(called("server_update_org_task").at(-1)?.args.payload)
      .toEqual({ title: "Задача 1 (новое)", assignee_pk: "PK_ANNA", priority: "high", due_date: null });
  });

  it("offers edit to creator and assignee, delete to the creator only", async () => {
    await mount([
      task("mine"),
      task("assigned", { creator_pk: "PK_X", assignee_pk: ME, status: "done" }),
      task("theirs", { creator_pk: "PK_X" }),
    ]);
    const buttons = async (title: string) => {
      await click(card(`Задача ${title}`));
      return within(card(`Задача ${title}`)).queryAllByRole("button").map((b) => b.textContent);
    };
    expect(await buttons("mine")).toEqual(["В работе →", "✏️ Изменить", "Удалить"]);
    expect(await buttons("assigned")).toEqual(["✏️ Изменить"]);
    expect(await buttons("theirs")).toEqual(["В работе →"]);
    await click(card("Задача mine"));
    await click(screen.getByRole("button", { name: "Удалить" }));
    expect(called("server_delete_org_task").map((c) => c.args)).toEqual([{ orgId: "o1", channelId: "c1", taskId: "mine" }]);
    expect(titlesIn("todo")).toContain("Задача mine");
    event("org_task_deleted", { task_id: "mine" });
    expect(titlesIn("todo")).not.toContain("Задача mine");
  });

  it("filters by search, Мои and priority, and resets them with ✕", async () => {
    await mount([
      task("отчёт", { priority: "urgent", creator_pk: "PK_X", assignee_pk: ME }),
      task("созвон", { priority: "low", creator_pk: "PK_X" }),
      task("ОТЧЁТ 2", { priority: "low" }),
    ]);
    fireEvent.change(screen.getByPlaceholderText("Поиск по названию..."), { target: { value: "отчёт" } });
    expect(titlesIn("todo")).toEqual(["Задача отчёт", "Задача ОТЧЁТ 2"]);
    fireEvent.change(screen.getByLabelText("Приоритет"), { target: { value: "low" } });
    expect(titlesIn("todo")).toEqual(["Задача ОТЧЁТ 2"]);
    await click(screen.getByRole("button", { name: "Сбросить фильтры" }));
    expect(titlesIn("todo")).toHaveLength(3);
    await click(screen.getByTitle("Мои задачи"));
    expect(titlesIn("todo")).toEqual(["Задача отчёт", "Задача ОТЧЁТ 2"]);
    expect(screen.getByTitle("Мои задачи").getAttribute("aria-pressed")).toBe("true");
  });

  it("notices the user's due and overdue tasks once per board, by the local date", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 2, 10, 0, 30));
    const tasks = [
      task("вчера", { assignee_pk: ME, due_date: "2026-03-09" }),
      task("сегодня", { assignee_pk: ME, due_date: "2026-03-10", status: "review" }),
      task("завтра", { assignee_pk: ME, due_date: "2026-03-11" }),
      task("готово", { assignee_pk: ME, due_date: "2026-03-01", status: "done" }),
    ];
    const view = await mount(tasks);
    const notices = () => called("shell:notification.notify").map((c) => c.args);
    expect(notices()).toEqual([
      { title: "⚠️ Просроченная задача", body: "Задача вчера" },
      { title: "📅 Задача на сегодня", body: "Задача сегодня" },
    ]);
    event("org_task_updated", task("вчера", { assignee_pk: ME, due_date: "2026-03-09", title: "Задача вчера!" }));
    expect(notices()).toHaveLength(2);
    view.unmount();
    await mount(tasks);
    expect(notices()).toHaveLength(4);
  });

  it("shows markup in task texts as text", async () => {
    await mount([task("1", { title: "<img src=x onerror=alert(1)>", description: "<b>жирно</b>" })]);
    await click(card("<img src=x onerror=alert(1)>"));
    expect(document.querySelector(".task-board img, .task-board b")).toBeNull();
    expect(screen.getByText("<b>жирно</b>")).toBeTruthy();
  });
});
