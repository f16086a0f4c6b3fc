// The channel's task board in the organisation channel view: the task commands it sends, the
// board changing only when the task events come back, and the desktop notices of the user's
// tasks by the user's own calendar day.
import type { Page } from "@playwright/test";
import { expect, test, type Harness } from "./harness";
import { openMain } from "./frame-fixtures";
import { ANNA, BORIS, ME, openOrgChannel, seedOrg } from "./org-fixtures";

type Task = Record<string, unknown> & { id: string };

function task(id: string, title: string, extra: Record<string, unknown> = {}): Task {
  return {
    id, channel_id: "ch1", title, description: "", priority: "medium", status: "todo",
    creator_pk: ME, creator_name: "me", assignee_pk: null, assignee_name: null, due_date: null, ...extra,
  };
}

async function openBoard(page: Page, harness: Harness, tasks: Task[]) {
  seedOrg(harness);
  harness.handle("server_list_org_tasks", () => tasks);
  await page.emulateMedia({ colorScheme: "dark" });
  await openMain(page, harness);
  await openOrgChannel(page, "Acme", "Разработка", "общий");
  await page.getByRole("tab", { name: "Задачи" }).click();
  await expect(page.getByTestId("task-board")).toBeVisible();
  await harness.waitForCall("server_list_org_tasks", (a) => a.channelId === "ch1");
}

const column = (page: Page, status: string) => page.getByTestId(`task-column-${status}`);
const card = (page: Page, title: string) => page.getByTestId("task-card").filter({ hasText: title });
const taskEvent = (harness: Harness, type: string, payload: unknown) =>
  harness.emit("org-task-update", { type, payload });

test("a task is created, moved, edited and deleted; the board follows the events", async ({ page, harness }, testInfo) => {
  await openBoard(page, harness, [
    task("t1", "Обновить договор", { priority: "urgent", assignee_pk: ANNA, assignee_name: "anna", status: "in_progress" }),
    task("t2", "Проверить макеты", { creator_pk: BORIS, creator_name: "boris", status: "review", description: "Все экраны" }),
  ]);
  harness.handle("server_create_org_task", () => ({ id: "t3" }));
  harness.handle("server_update_org_task", () => null);
  harness.handle("server_delete_org_task", () => null);

  // Create: the form's fields become the payload; the board waits for the event.
  await page.getByRole("button", { name: "+ Новая задача" }).click();
  await page.getByPlaceholder("Название задачи *").fill("  Подготовить отчёт  ");
  await page.getByPlaceholder("Описание (необязательно)").fill("за квартал");
  await page.getByLabel("Приоритет задачи").selectOption("high");
  await page.getByTestId("task-form").getByLabel("Исполнитель").selectOption({ label: "boris" });
  await page.getByTestId("task-form").getByLabel("Срок выполнения").fill("2026-04-01");
  await page.getByRole("button", { name: "Создать задачу" }).click();
  const created = (await harness.waitForCall("server_create_org_task")).args;
  expect(created).toEqual({
    orgId: "org1", channelId: "ch1",
    payload: { title: "Подготовить отчёт", description: "за квартал", priority: "high", assignee_pk: BORIS, due_date: "2026-04-01" },
  });
  await expect(page.getByTestId("task-form")).toHaveCount(0);
  await expect(card(page, "Подготовить отчёт")).toHaveCount(0);
  const t3 = task("t3", "Подготовить отчёт", {
    description: "за квартал", priority: "high", assignee_pk: BORIS, assignee_name: "boris", due_date: "2026-04-01",
  });
  await taskEvent(harness, "org_task_created", t3);
  await expect(column(page, "todo").getByTestId("task-card")).toHaveText([/Подготовить отчёт/]);
  await expect(column(page, "todo").getByTestId("task-count")).toHaveText("1");

  await page.screenshot({ path: testInfo.outputPath("task-board.png") });

  // Move: sent, but the card stays until the update event comes.
  await card(page, "Подготовить отчёт").click();
  await page.screenshot({ path: testInfo.outputPath("task-board-expanded.png") });
  await card(page, "Подготовить отчёт").getByRole("button", { name: "В работе →" }).click();
  expect((await harness.waitForCall("server_update_org_task")).args)
    .toEqual({ orgId: "org1", channelId: "ch1", taskId: "t3", payload: { status: "in_progress" } });
  await expect(column(page, "todo").getByTestId("task-card")).toHaveCount(1);
  await taskEvent(harness, "org_task_updated", { ...t3, status: "in_progress" });
  await expect(column(page, "in_progress").getByTestId("task-card")).toHaveCount(2);
  await expect(column(page, "todo").getByText("Нет задач")).toBeVisible();

  // Edit: an emptied title keeps the old one; the assignee can be cleared.
  await card(page, "Подготовить отчёт").getByRole("button", { name: "✏️ Изменить" }).click();
  const edit = page.getByTestId("task-edit");
  await edit.getByPlaceholder("Название").fill("");
  await edit.getByLabel("Исполнитель").selectOption("");
  await edit.getByLabel("Приоритет").selectOption("low");
  await edit.getByRole("button", { name: "Сохранить" }).click();
  await expect(edit).toHaveCount(0);
  const edits = harness.calls("server_update_org_task");
  expect(edits.at(-1)?.args).toEqual({
    orgId: "org1", channelId: "ch1", taskId: "t3",
    payload: { title: "Подготовить отчёт", assignee_pk: null, priority: "low", due_date: "2026-04-01" },
  });
  await taskEvent(harness, "org_task_updated", { ...t3, status: "in_progress", priority: "low", assignee_pk: null, assignee_name: null });
  await expect(card(page, "Подготовить отчёт").locator(".task-priority")).toHaveText("Низкий");

  // Only the creator may delete; Boris's task offers no delete and no edit to me.
  await card(page, "Проверить макеты").click();
  await expect(card(page, "Проверить макеты").getByRole("button")).toHaveText(["✓ Готово"]);
  await card(page, "Подготовить отчёт").click();
  await card(page, "Подготовить отчёт").getByRole("button", { name: "Удалить" }).click();
  expect((await harness.waitForCall("server_delete_org_task")).args)
    .toEqual({ orgId: "org1", channelId: "ch1", taskId: "t3" });
  await expect(card(page, "Подготовить отчёт")).toHaveCount(1);
  await taskEvent(harness, "org_task_deleted", { task_id: "t3" });
  await expect(card(page, "Подготовить отчёт")).toHaveCount(0);
});

test("filters: search, Мои and priority, and ✕ resets them", async ({ page, harness }) => {
  await openBoard(page, harness, [
    task("a", "Отчёт за март", { priority: "urgent", creator_pk: BORIS, assignee_pk: ME }),
    task("b", "Созвон с клиентом", { priority: "low", creator_pk: BORIS }),
    task("c", "ОТЧЁТ годовой", { priority: "low", status: "done" }),
  ]);
  await page.getByPlaceholder("Поиск по названию...").fill("отчёт");
  await expect(page.getByTestId("task-card")).toHaveCount(2);
  await page.getByRole("button", { name: "Мои", exact: true }).click();
  await page.getByTestId("task-board").getByLabel("Приоритет", { exact: true }).selectOption("low");
  await expect(page.getByTestId("task-card")).toHaveText([/ОТЧЁТ годовой/]);
  await page.getByTitle("Сбросить фильтры").click();
  await expect(page.getByTestId("task-card")).toHaveCount(3);
  await expect(page.getByTitle("Сбросить фильтры")).toHaveCount(0);
});

test.describe("due notices by the local calendar", () => {
  // Ten hours east of UTC: local midnight of the 10th is still the 9th in UTC.
  test.use({ timezoneId: "Asia/Vladivostok" });

  test("the user's overdue and today's tasks are noticed once, on the right local day", async ({ page, harness }) => {
    await page.clock.install({ time: new Date("2026-03-09T14:30:00Z") }); // 10 March, 00:30 local
    await openBoard(page, harness, [
      task("y", "Вчерашняя", { assignee_pk: ME, due_date: "2026-03-09" }),
      task("t", "Сегодняшняя", { assignee_pk: ME, due_date: "2026-03-10", status: "review" }),
      task("m", "Завтрашняя", { assignee_pk: ME, due_date: "2026-03-11" }),
      task("d", "Сделанная", { assignee_pk: ME, due_date: "2026-03-01", status: "done" }),
      task("o", "Чужая", { assignee_pk: ANNA, due_date: "2026-03-01" }),
    ]);
    await expect.poll(() => harness.notifications.length).toBe(2);
    expect(harness.notifications).toEqual([
      { title: "⚠️ Просроченная задача", body: "Вчерашняя" },
      { title: "📅 Задача на сегодня", body: "Сегодняшняя" },
    ]);
    await expect(card(page, "Вчерашняя").getByTestId("task-due")).toHaveText("⚠️ 09.03.2026");
    await expect(card(page, "Сегодняшняя").getByTestId("task-due")).toHaveText("📅 10.03.2026");
    await expect(card(page, "Завтрашняя").getByTestId("task-due")).toHaveText("📅 11.03.2026");

    // A card due today has the amber border; only its due label is amber and bold, not its title.
    const today = card(page, "Сегодняшняя");
    const look = (l: ReturnType<typeof card>) => l.evaluate((el) => {
      const cs = getComputedStyle(el);
      return { color: cs.color, weight: cs.fontWeight, border: cs.borderTopColor };
    });
    expect((await look(today)).border).toBe("rgb(245, 158, 11)");
    expect(await look(today.getByTestId("task-due"))).toMatchObject({ color: "rgb(245, 158, 11)", weight: "700" });
    const title = await look(today.locator(".task-title"));
    expect(title.color).not.toBe("rgb(245, 158, 11)");
    expect(title.weight).toBe("600");
    await page.screenshot({ path: test.info().outputPath("task-due-today.png") });
    if (process.env.TARNIK_SHOT_DIR) await page.screenshot({ path: `${process.env.TARNIK_SHOT_DIR}/task-due-today.png` });

    // An update of a noticed task does not notice it again.
    await taskEvent(harness, "org_task_updated", task("y", "Вчерашняя!", { assignee_pk: ME, due_date: "2026-03-09" }));
    await expect(card(page, "Вчерашняя!")).toHaveCount(1);
    expect(harness.notifications).toHaveLength(2);
  });
});

test("task texts are shown as text", async ({ page, harness }) => {
  await openBoard(page, harness, [
    task("x", "<img src=x onerror=alert(1)>", { description: "<script>alert(2)</script>", creator_name: "<b>evil</b>" }),
  ]);
  await card(page, "<img src=x onerror=alert(1)>").click();
  await expect(card(page, "<img").getByText("<script>alert(2)</script>")).toBeVisible();
  await expect(card(page, "<img").getByText("Автор: <b>evil</b>")).toBeVisible();
  await expect(page.getByTestId("task-board").locator("img, script, b")).toHaveCount(0);
});
