// The organisation's forms when the server refuses: each keeps what the user typed or chose,
// changes nothing that was shown, and says why with the server's own text.
import type { Page } from "@playwright/test";
import { openMain } from "./frame-fixtures";
import { expect, test, type Harness } from "./harness";
import { ANNA, ME, member, openOrg, openOrgChannel, seedOrg, shot } from "./org-fixtures";

const WHY = "Failed to update task: 403: Недостаточно прав";

type Rec = Record<string, unknown> & { id: string };

const task = (id: string, title: string, extra: Record<string, unknown> = {}): Rec => ({
  id, channel_id: "ch1", title, description: "", priority: "medium", status: "todo",
  creator_pk: ME, creator_name: "me", assignee_pk: null, assignee_name: null, due_date: null, ...extra,
});

async function openTab(page: Page, harness: Harness, tab: "Задачи" | "Файлы") {
  await page.emulateMedia({ colorScheme: "dark" });
  await openMain(page, harness);
  await openOrgChannel(page, "Acme", "Разработка", "общий");
  await page.getByRole("tab", { name: tab }).click();
}

const card = (page: Page, title: string) => page.getByTestId("task-card").filter({ hasText: title });

test("a refused task create keeps the form with its text and says why", async ({ page, harness }, testInfo) => {
  seedOrg(harness);
  harness.handle("server_list_org_tasks", () => []);
  harness.fail("server_create_org_task", WHY);
  await openTab(page, harness, "Задачи");
  await page.getByRole("button", { name: "+ Новая задача" }).click();
  const form = page.getByTestId("task-form");
  await form.getByPlaceholder("Название задачи *").fill("Подготовить отчёт");
  await form.getByPlaceholder("Описание (необязательно)").fill("за квартал");
  await form.getByRole("button", { name: "Создать задачу" }).click();
  await expect(form.getByRole("alert")).toHaveText(`Задача не создана: ${WHY}`);
  await expect(form.getByPlaceholder("Название задачи *")).toHaveValue("Подготовить отчёт");
  await expect(form.getByPlaceholder("Описание (необязательно)")).toHaveValue("за квартал");
  await expect(form.getByRole("button", { name: "Создать задачу" })).toBeEnabled();
  await shot(page, testInfo, "refused-task-create");
  // Another try that goes through closes the form.
  harness.handle("server_create_org_task", () => null);
  await form.getByRole("button", { name: "Создать задачу" }).click();
  await expect(form).toHaveCount(0);
});

test("a refused task edit, move or delete leaves the card as it was and says why", async ({ page, harness }, testInfo) => {
  seedOrg(harness);
  harness.handle("server_list_org_tasks", () => [task("t1", "Обновить договор")]);
  for (const cmd of ["server_update_org_task", "server_delete_org_task"] as const) harness.fail(cmd, WHY);
  await openTab(page, harness, "Задачи");
  await card(page, "Обновить договор").click();

  await card(page, "Обновить договор").getByRole("button", { name: "✏️ Изменить" }).click();
  const edit = page.getByTestId("task-edit");
  await edit.getByPlaceholder("Название").fill("Новый договор");
  await edit.getByRole("button", { name: "Сохранить" }).click();
  const alert = card(page, "Обновить договор").getByRole("alert");
  await expect(alert).toHaveText(`Задача не сохранена: ${WHY}`);
  await expect(edit.getByPlaceholder("Название")).toHaveValue("Новый договор");
  await shot(page, testInfo, "refused-task-edit");
  await edit.getByRole("button", { name: "Отмена" }).click();
  await expect(alert).toHaveCount(0);

  const cases: [string, string][] = [["В работе →", "Задача не перемещена"], ["Удалить", "Задача не удалена"]];
  for (const [button, lead] of cases) {
    await card(page, "Обновить договор").getByRole("button", { name: button }).click();
    await expect(alert).toHaveText(`${lead}: ${WHY}`);
    await expect(page.getByTestId("task-column-todo").getByTestId("task-card")).toHaveCount(1);
  }
});

test.describe("calendar refusals", () => {
  test.use({ timezoneId: "Europe/Moscow" });

  test("a refused answer changes nothing and a refused delete removes nothing; both say why", async ({ page, harness }, testInfo) => {
    seedOrg(harness);
    harness.handle("server_list_org_calendar", () => [{
      id: "e1", org_id: "org1", title: "Ретро", description: "", location: "", is_all_day: false,
      start_at: "2025-03-12T12:00:00.000Z", end_at: "2025-03-12T13:00:00.000Z", creator_pk: ME, my_status: "pending",
      attendees: [{ event_id: "e1", user_pk: ME, status: "pending" }, { event_id: "e1", user_pk: ANNA, status: "pending" }],
    }]);
    harness.fail("server_rsvp_org_calendar_event", WHY);
    harness.fail("server_delete_org_calendar_event", WHY);
    await page.clock.install({ time: new Date("2025-03-10T09:00:00.000Z") });
    await openMain(page, harness);
    await openOrg(page, "Acme");
    await page.getByTestId("org-sidebar").getByRole("button", { name: /Календарь/ }).click();
    const chip = page.locator('[data-testid="cal-day"][data-day="12"]').getByTestId("cal-chip");
    await chip.click();
    const dialog = page.getByTestId("cal-event-dialog");

    await dialog.getByRole("button", { name: "✅ Принять" }).click();
    await expect(dialog.getByRole("alert")).toHaveText(`Ответ не отправлен: ${WHY}`);
    await expect(dialog).toContainText("Ваш статус: ⏳ Ожидает");
    await shot(page, testInfo, "refused-rsvp");
    await dialog.getByRole("button", { name: "Закрыть" }).click();
    await chip.click();
    await expect(dialog).toContainText("Ваш статус: ⏳ Ожидает");

    await harness.answerConfirm(true);
    await dialog.getByRole("button", { name: "🗑 Удалить" }).click();
    await expect(dialog.getByRole("alert")).toHaveText(`Событие не удалено: ${WHY}`);
    await dialog.getByRole("button", { name: "Закрыть" }).click();
    await expect(chip).toHaveCount(1);
  });
});

test("a refused file delete removes nothing and says why", async ({ page, harness }, testInfo) => {
  const world = seedOrg(harness);
  world.members.org1 = [member(ME, "me", "owner"), member(ANNA, "anna", "admin")];
  harness.handle("server_list_channel_files", () => [{
    id: "f1", channel_id: "ch1", original_name: "отчёт.pdf", mime_type: "application/pdf", size_bytes: 1536,
    uploader_pk: ANNA, uploader_name: "anna", url: "https://files.example/f1", created_at: "2026-12-01T10:00:00Z",
  }]);
  harness.fail("server_delete_org_file", WHY);
  await openTab(page, harness, "Файлы");
  await harness.answerConfirm(true);
  await page.getByTestId("org-file").getByTitle("Удалить файл").click();
  await expect(page.getByTestId("org-files").getByRole("alert")).toHaveText(`Файл не удалён: ${WHY}`);
  await expect(page.getByTestId("org-file")).toHaveCount(1);
  await shot(page, testInfo, "refused-file-delete");
});
