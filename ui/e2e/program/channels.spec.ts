// Two real programs on the loopback relay share a broadcast channel: Alice creates it in the
// dialog and posts, Boris finds it under "Все", reads and subscribes, sees her rename, leaves
// it from the list's menu, and her post and channel deletes reach him.
import type { Page } from "@playwright/test";
import { expect, newUser, openPrograms, programsTest } from "./pages";

const test = programsTest(["alice", "boris"]);

const list = (page: Page) => page.getByTestId("channel-list");
const rows = (page: Page) => list(page).getByTestId("channel-row");
const view = (page: Page) => page.getByTestId("channel-view");
const cards = (page: Page) => view(page).getByTestId("channel-post");
const search = (page: Page) => list(page).getByRole("searchbox", { name: "Поиск каналов" });

async function openChannels(page: Page) {
  await page.getByTestId("sidebar").getByRole("tab", { name: "Каналы" }).click();
  await expect(list(page)).toBeVisible();
}

test("a channel made by one user is found, read and left by the other; its changes reach him", async ({ browser, run }, testInfo) => {
  const { pages, problems } = await openPrograms(browser, run);
  const [alice, boris] = pages;
  await newUser(alice, "alice");
  await newUser(boris, "boris");
  for (const p of pages) await openChannels(p);

  // Alice creates the channel; it opens as hers.
  await list(alice).getByRole("button", { name: "Создать канал" }).click();
  const dialog = alice.getByTestId("create-channel-dialog");
  await dialog.getByLabel("Название *").fill("Кухня <b>");
  await dialog.getByLabel("Описание").fill("Рецепты по выходным");
  await dialog.getByRole("button", { name: "Создать" }).click();
  await expect(dialog).toHaveCount(0, { timeout: 30_000 });
  await expect(view(alice).getByRole("heading", { name: "Кухня <b>" })).toBeVisible();
  await expect(view(alice)).toContainText("0 подписчиков");
  await expect(rows(alice)).toHaveText([/Кухня <b>.*0 подп\. · Владелец/]);

  const box = view(alice).getByRole("textbox", { name: "Текст записи" });
  await box.fill("Рецепт **борща**");
  await box.press("Enter");
  await expect(box).toHaveValue("", { timeout: 30_000 });
  await expect(cards(alice)).toHaveCount(1);
  await expect(cards(alice).first().locator("strong")).toHaveText("борща");

  // Boris finds it under "Все", reads the post and subscribes.
  await search(boris).fill("Кух");
  await expect(list(boris).getByRole("tab", { name: "Мои (0)" })).toBeVisible();
  await list(boris).getByRole("tab", { name: "Все" }).click();
  await expect(rows(boris)).toHaveText([/Кухня <b>.*0 подп\./], { timeout: 30_000 });
  await rows(boris).first().click();
  await expect(view(boris).getByTestId("channel-description")).toHaveText("Рецепты по выходным");
  await expect(cards(boris).first().locator("strong")).toHaveText("борща", { timeout: 30_000 });
  await expect(view(boris).getByRole("textbox")).toHaveCount(0);
  await view(boris).getByRole("button", { name: "Подписаться" }).click();
  await expect(view(boris).getByRole("button", { name: "Отписаться" })).toBeVisible({ timeout: 30_000 });
  await expect(view(boris)).toContainText("1 подписчиков");
  await expect(list(boris).getByRole("tab", { name: "Мои (1)" })).toBeVisible();
  await boris.screenshot({ path: testInfo.outputPath("program-channel-reader.png") });

  // Alice renames it; Boris's next search shows the new name.
  await view(alice).getByRole("button", { name: "⚙ Настройки" }).click();
  const settings = alice.getByTestId("channel-settings");
  await settings.getByLabel("Название").fill("Кухня и сад");
  await settings.getByRole("button", { name: "Сохранить" }).click();
  await expect(settings).toHaveCount(0, { timeout: 30_000 });
  await expect(view(alice).getByRole("heading", { name: "Кухня и сад" })).toBeVisible();
  await search(boris).fill("сад");
  await expect(rows(boris)).toHaveText([/Кухня и сад.*1 подп\./], { timeout: 30_000 });

  // Boris leaves from the list's menu: the list is read again and the count is back to 0.
  await rows(boris).first().click({ button: "right" });
  await boris.getByTestId("channel-menu").getByRole("menuitem", { name: "Отписаться" }).click();
  await expect(boris.getByTestId("channel-menu")).toHaveCount(0, { timeout: 30_000 });
  await search(boris).fill("");
  await expect(rows(boris)).toHaveText([/Кухня и сад.*0 подп\./], { timeout: 30_000 });
  await expect(list(boris).getByRole("tab", { name: "Мои (0)" })).toBeVisible();

  // Alice deletes the post and then the channel; Boris sees both go.
  await cards(alice).first().hover();
  await cards(alice).first().getByRole("button", { name: "Удалить запись" }).click();
  await expect(cards(alice)).toHaveCount(0, { timeout: 30_000 });
  await rows(boris).first().click();
  await expect(view(boris)).toContainText("Нет записей", { timeout: 30_000 });

  await view(alice).getByRole("button", { name: "Удалить", exact: true }).click();
  await alice.getByTestId("channel-delete").getByRole("button", { name: "Удалить" }).click();
  await expect(view(alice)).toHaveCount(0, { timeout: 30_000 });
  await expect(list(alice).getByTestId("channel-list-empty")).toBeVisible();
  await search(boris).fill("К");
  await expect(list(boris).getByTestId("channel-list-empty")).toHaveText("Каналов пока нет", { timeout: 30_000 });

  expect(problems).toEqual([[], []]);
});
