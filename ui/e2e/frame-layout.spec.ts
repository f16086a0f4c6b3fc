// The main page's layout, the toasts, the title bar, the settings stand-in and the
// detached chat window.
import { test, expect } from "./harness";
import type { Page } from "@playwright/test";
import { ANNA, BORIS, chat, message, openMain, pauseClock, signIn } from "./frame-fixtures";
import { railOrg, seedOrg } from "./org-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;

async function shot(page: Page, name: string, outputPath: (n: string) => string): Promise<void> {
  await page.screenshot({ path: outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

async function columnWidth(page: Page): Promise<number> {
  const box = await page.getByTestId("main-column").boundingBox();
  return Math.round(box!.width);
}

test("the divider resizes the column within 180-420, double-click gives 260, and the width survives a reload",
  async ({ page, harness }) => {
    signIn(harness);
    await openMain(page, harness);
    expect(await columnWidth(page)).toBe(260);

    const divider = page.getByTestId("column-divider");
    await expect(divider).toHaveAttribute("title", "Перетащите для изменения ширины · Двойной клик — сброс");
    const box = (await divider.boundingBox())!;
    const y = box.y + box.height / 2;
    const x0 = box.x + box.width / 2;

    await page.mouse.move(x0, y);
    await page.mouse.down();
    await page.mouse.move(x0 - 160, y, { steps: 4 }); // 260 - 160 = 100
    expect(await columnWidth(page)).toBe(180);
    await page.mouse.move(x0 + 240, y, { steps: 4 }); // 260 + 240 = 500
    expect(await columnWidth(page)).toBe(420);
    await page.mouse.move(x0 + 40, y, { steps: 2 });
    await page.mouse.up();
    expect(await columnWidth(page)).toBe(300);
    expect(await page.evaluate(() => localStorage.getItem("sidebarWidth"))).toBe("300");

    await page.reload();
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
    expect(await columnWidth(page)).toBe(300);

    await page.getByTestId("column-divider").dblclick();
    expect(await columnWidth(page)).toBe(260);
    expect(await page.evaluate(() => localStorage.getItem("sidebarWidth"))).toBe("260");
  });

test("a stored width out of range or broken is clamped or replaced", async ({ page, harness }) => {
  signIn(harness);
  await page.addInitScript(() => localStorage.setItem("sidebarWidth", "9000"));
  await openMain(page, harness);
  expect(await columnWidth(page)).toBe(420);
});

test("the welcome panel in the dark theme", async ({ page, harness }, testInfo) => {
  signIn(harness);
  await openMain(page, harness);
  await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
  expect(await page.evaluate(() => localStorage.getItem("tarnik_theme"))).toBe("dark");
  const welcome = page.getByTestId("welcome");
  for (const text of ["ТАРНИК", "ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР", "АНОНИМНОСТЬ И БЕЗОПАСНОСТЬ", "E2E шифрование",
    "Анонимность без регистрации", "Собственный защищённый сервер", "Ваши ключи — ваши данные"]) {
    await expect(welcome).toContainText(text);
  }
  await expect(page.getByTestId("titlebar")).toContainText("Тарник");
  await shot(page, "main-welcome-dark", (n) => testInfo.outputPath(n));

  await welcome.getByRole("button", { name: "+ Добавить контакт" }).click();
  await expect(page.getByRole("dialog", { name: "Добавить контакт" })).toBeVisible();
});

test("the title bar: the window buttons act, a press on the bar drags, a press on a button does not",
  async ({ page, harness }) => {
    signIn(harness);
    await openMain(page, harness);
    const bar = page.getByTestId("titlebar");
    await bar.getByRole("button", { name: "Свернуть" }).click();
    await bar.getByRole("button", { name: "Развернуть" }).click();
    await bar.getByRole("button", { name: "Закрыть" }).click();
    await harness.waitForCall("shell:window.close");
    expect(harness.calls("shell:window.minimize")).toHaveLength(1);
    expect(harness.calls("shell:window.toggle_maximize")).toHaveLength(1);
    expect(harness.calls("shell:window.start_dragging")).toEqual([]);

    await bar.getByText("Тарник").click({ button: "right" });
    expect(harness.calls("shell:window.start_dragging")).toEqual([]);
    await bar.getByText("Тарник").click();
    await harness.waitForCall("shell:window.start_dragging");
  });

test("toasts: a click opens a known chat; with an unknown chat it only closes; they go after 5 s",
  async ({ page, harness }, testInfo) => {
    await page.clock.install();
    const world = signIn(harness);
    world.messages[2] = [message(20, 2, BORIS, "как дела?")];
    await openMain(page, harness);
    // A toast lives 5 s: a loaded machine can take longer than that to look at one and click
    // it, so time stands still while a toast waits for its click.
    await pauseClock(page);

    // Chat 77 is not among the chats.
    await harness.emit("new-message", { chat_id: 77, sender_pk: "STRANGERKEY", sender_name: "Незнакомец", preview: "кто я?" });
    const toast = page.getByTestId("toast");
    await expect(toast).toHaveCount(1);
    await shot(page, "toast-dark", (n) => testInfo.outputPath(n));
    await toast.click();
    await expect(toast).toHaveCount(0);
    await expect(page.getByTestId("welcome")).toBeVisible();
    expect(harness.calls("get_messages")).toEqual([]);

    await harness.emit("new-message", { chat_id: 2, sender_pk: BORIS, sender_name: "Борис", preview: "как дела?" });
    await toast.getByText("как дела?").click();
    await expect(toast).toHaveCount(0);
    // the chat opens in running time, like any view
    await page.clock.resume();
    await expect(page.locator(`[data-testid="chat-view"][data-chat-id="2"]`)).toBeVisible();
    await expect(page.getByTestId("message-text")).toHaveText(["как дела?"]);

    await pauseClock(page);
    await harness.emit("contact-request", { sender_pk: "NEWKEY", nickname: "Новичок" });
    await expect(toast).toContainText("Новичок хочет добавить вас в контакты");
    await page.clock.runFor(4_900);
    await expect(toast).toHaveCount(1);
    await page.clock.runFor(200);
    await expect(toast).toHaveCount(0);

    await harness.emit("gift-received", { gift_name: "Торт", from_name: "Аня", message: "" });
    await toast.getByRole("button", { name: "Закрыть" }).click();
    await expect(toast).toHaveCount(0);
  });

test("the rail reaches the settings page, and its back button returns", async ({ page, harness }) => {
  signIn(harness);
  await openMain(page, harness);
  await page.getByTestId("navrail").getByRole("button", { name: "Настройки" }).click();
  const settings = page.locator('[data-screen="settings"]');
  await expect(settings).toBeVisible();
  await expect(settings.getByRole("heading", { name: "Настройки" })).toBeVisible();
  await settings.getByRole("button", { name: "Назад" }).click();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
});

test("the sections of the rail reach their stand-ins", async ({ page, harness }) => {
  seedOrg(harness);
  await openMain(page, harness);
  const rail = page.getByTestId("navrail");

  await railOrg(page, "Acme").click();
  const column = page.getByTestId("org-sidebar");
  await expect(column.getByTestId("org-name")).toHaveText("Acme");
  await expect(page.getByTestId("column-divider")).toHaveAttribute("title", "Перетащите · Двойной клик — сброс");
  await column.getByRole("button", { name: "Календарь" }).click();
  await expect(column.getByRole("button", { name: "Календарь" })).toHaveAttribute("aria-current", "true");
  await column.getByRole("button", { name: "Участники" }).click();
  await expect(page.getByTestId("org-people")).toBeVisible();

  await rail.getByRole("button", { name: "Поддержка" }).click();
  await expect(page.getByTestId("support-chat")).toBeVisible();
  await expect(page.getByTestId("sidebar")).toBeVisible();

  // Opening a chat takes the content area back from support.
  await page.getByRole("list", { name: "Контакты" }).getByRole("button", { name: "anna" }).click();
  await expect(page.getByTestId("support-chat")).toHaveCount(0);
  await expect(page.locator(`[data-testid="chat-view"][data-chat-id="1"]`)).toBeVisible();
});

test.describe("a chat window", () => {
  test("loads contacts, then chats, and shows its chat", async ({ page, harness }, testInfo) => {
    const world = signIn(harness, { chats: [chat(1, ANNA), chat(5, BORIS)] });
    world.messages[5] = [message(50, 5, BORIS, "в отдельном окне")];
    await harness.goto("/?chat=5");
    await expect(page.getByTestId("titlebar")).toContainText("Тарник — чат");
    await expect(page.locator(`[data-testid="chat-view"][data-chat-id="5"]`)).toBeVisible();
    await expect(page.getByTestId("message-text")).toHaveText(["в отдельном окне"]);
    const order = harness.calls().map((c) => c.cmd).filter((c) => c === "get_contacts" || c === "get_chats");
    expect(order.slice(0, 2)).toEqual(["get_contacts", "get_chats"]);
    // No pages in a chat window, and none of the main page's loads.
    await expect(page.locator("[data-screen]")).toHaveCount(0);
    expect(harness.calls("get_contact_requests")).toEqual([]);
    expect(harness.calls("server_status")).toEqual([]);
    await shot(page, "chat-window-dark", (n) => testInfo.outputPath(n));
  });

  test("keeps saying it is loading when its chat is not among the chats", async ({ page, harness }) => {
    signIn(harness);
    await harness.goto("/?chat=99");
    await harness.waitForCall("get_chats");
    await expect(page.getByText("Загрузка чата…")).toBeVisible();
    // A message for another chat is the main window's to raise, not this one's.
    await harness.emit("new-message", { chat_id: 2, sender_pk: BORIS, sender_name: "Борис", preview: "x" });
    await harness.waitForCall("get_chats", () => harness.calls("get_chats").length >= 2);
    await expect(page.getByTestId("toast")).toHaveCount(0);
    await expect(page.getByText("Загрузка чата…")).toBeVisible();
  });
});
