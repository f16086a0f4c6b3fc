// The window's keyboard shortcuts, the shortcut help and the global search, in the page.
import { test, expect } from "./harness";
import type { Page } from "@playwright/test";
import type { Harness } from "./harness";
import { ANNA, BORIS, chat, contact, ME, message, openMain, signIn } from "./frame-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;
const CARL = "CARLKEY333333333333333333333333333333333333";
const PLACEHOLDER = "Поиск по всем чатам (мин. 2 символа)...";

async function shot(page: Page, name: string, outputPath: (n: string) => string): Promise<void> {
  await page.screenshot({ path: outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

// The window events the shortcuts send, as the views would hear them.
async function recordWindowEvents(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __seen: string[] }).__seen = seen;
    for (const name of ["tarnik:focus-search", "tarnik:new-chat", "tarnik:escape"]) {
      window.addEventListener(name, () => seen.push(name));
    }
  });
}

function windowEvents(page: Page): Promise<string[]> {
  return page.evaluate(() => [...(window as unknown as { __seen: string[] }).__seen]);
}

// Whether the page let the browser act on the last key press: a listener added after the
// frame's one reads defaultPrevented.
async function recordDefaults(page: Page): Promise<void> {
  await page.evaluate(() => {
    const log: boolean[] = [];
    (window as unknown as { __prevented: boolean[] }).__prevented = log;
    window.addEventListener("keydown", (e) => log.push(e.defaultPrevented));
  });
}

function lastPrevented(page: Page): Promise<boolean | undefined> {
  return page.evaluate(() => (window as unknown as { __prevented: boolean[] }).__prevented.at(-1));
}

function world(harness: Harness) {
  return signIn(harness, {
    contacts: [contact(ANNA, "anna", "online", "Аня"), contact(BORIS, "boris", "away"), contact(CARL, "carl")],
    chats: [chat(1, ANNA), chat(2, BORIS), chat(3, CARL)],
    messages: {
      1: [message(11, 1, ANNA, "Встреча завтра в 10:00, не забудь отчёт"), message(12, 1, ME, "хорошо")],
      2: [message(21, 2, BORIS, "Отчёт готов, посмотри (раздел 3.1)")],
      3: [message(31, 3, CARL, "Где отчёт?")],
    },
  });
}

const search = (page: Page) => page.getByTestId("global-search");

// Opens the chats through the global search, one tab each, in the order given.
async function openTabs(page: Page, names: string[]): Promise<void> {
  for (const name of names) {
    await page.keyboard.press("Control+Shift+F");
    const field = page.getByPlaceholder(PLACEHOLDER);
    await field.fill("отчёт");
    // fill() types into whatever holds the focus by then: a text gone elsewhere shows here
    await expect(field).toHaveValue("отчёт");
    await search(page).locator("button.search-hit", { hasText: name }).first().click();
    await expect(search(page)).toBeHidden();
  }
}

// The chat the last conversation load was for (a tab switch loads its chat).
async function lastLoaded(harness: Harness): Promise<unknown> {
  const loads = harness.calls("get_messages").filter((c) => c.args.limit === 50);
  return loads.at(-1)?.args.chatId;
}

test("Ctrl+Shift+F opens the global search; Ctrl+F and Ctrl+N only send their window events",
  async ({ page, harness }) => {
    world(harness);
    await openMain(page, harness);
    await recordWindowEvents(page);
    await recordDefaults(page);

    await page.keyboard.press("Control+f");
    await page.keyboard.press("Control+n");
    expect(await windowEvents(page)).toEqual(["tarnik:focus-search", "tarnik:new-chat"]);
    expect(await lastPrevented(page)).toBe(true);
    await expect(search(page)).toHaveCount(0);

    await page.keyboard.press("Control+Shift+F");
    await expect(search(page)).toBeVisible();
    await expect(page.getByPlaceholder(PLACEHOLDER)).toBeFocused();
    expect(await lastPrevented(page)).toBe(true);

    // Escape closes it, sends its event and leaves the browser's own handling alone.
    await page.keyboard.press("Escape");
    await expect(search(page)).toHaveCount(0);
    expect((await windowEvents(page)).at(-1)).toBe("tarnik:escape");
    expect(await lastPrevented(page)).toBe(false);

    // Meta is Ctrl for the Mac keyboard; a Russian layout still finds the F key.
    await page.keyboard.press("Meta+Shift+F");
    await expect(search(page)).toBeVisible();
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "а", code: "KeyF", ctrlKey: true })));
    expect((await windowEvents(page)).at(-1)).toBe("tarnik:focus-search");
  });

test("keys of an input-method composition are never taken as shortcuts", async ({ page, harness }) => {
  world(harness);
  await openMain(page, harness);
  await recordWindowEvents(page);
  await openTabs(page, ["Аня", "boris"]);
  const loadsBefore = harness.calls("get_messages").length;

  await page.evaluate(() => {
    const presses: KeyboardEventInit[] = [
      { key: "F", code: "KeyF", ctrlKey: true, shiftKey: true },
      { key: "f", code: "KeyF", ctrlKey: true },
      { key: "n", code: "KeyN", ctrlKey: true },
      { key: "Escape", code: "Escape" },
      { key: "/", code: "Slash", ctrlKey: true },
      { key: "Tab", code: "Tab", ctrlKey: true },
      { key: "1", code: "Digit1", ctrlKey: true },
      { key: "w", code: "KeyW", ctrlKey: true },
    ];
    for (const p of presses) {
      // the way browsers mark a press inside a composition: the flag, or keyCode 229
      window.dispatchEvent(new KeyboardEvent("keydown", { ...p, isComposing: true, cancelable: true }));
      const legacy = new KeyboardEvent("keydown", { ...p, cancelable: true });
      Object.defineProperty(legacy, "keyCode", { get: () => 229 });
      window.dispatchEvent(legacy);
    }
  });

  expect(await windowEvents(page)).toEqual([]);
  await expect(search(page)).toHaveCount(0);
  await expect(page.getByTestId("shortcut-help")).toHaveCount(0);
  expect(harness.calls("get_messages").length).toBe(loadsBefore);

  // the same keys outside a composition do act
  await page.keyboard.press("Control+1");
  await expect.poll(() => lastLoaded(harness)).toBe(1);
});

test("Ctrl+Tab, Ctrl+Shift+Tab and Ctrl+digit move between tabs; Ctrl+W closes and Ctrl+Shift+T reopens",
  async ({ page, harness }) => {
    world(harness);
    await openMain(page, harness);
    await recordDefaults(page);
    // Without a tab the tab keys are the browser's.
    await page.keyboard.press("Control+Shift+T");
    expect(await lastPrevented(page)).toBe(false);

    await openTabs(page, ["Аня", "boris", "carl"]);
    expect(await lastLoaded(harness)).toBe(3);

    await page.keyboard.press("Control+Tab");
    await expect.poll(() => lastLoaded(harness)).toBe(1);
    await page.keyboard.press("Control+Shift+Tab");
    await expect.poll(() => lastLoaded(harness)).toBe(3);
    await page.keyboard.press("Control+2");
    await expect.poll(() => lastLoaded(harness)).toBe(2);
    expect(await lastPrevented(page)).toBe(true);

    const loads = harness.calls("get_messages").length;
    await page.keyboard.press("Control+5");
    expect(await lastPrevented(page)).toBe(false);
    expect(harness.calls("get_messages").length).toBe(loads);

    // Closing the active tab (boris) shows the last remaining one; reopening brings boris back.
    await page.keyboard.press("Control+w");
    await expect.poll(() => lastLoaded(harness)).toBe(3);
    expect(await lastPrevented(page)).toBe(true);
    await page.keyboard.press("Control+Shift+T");
    await expect.poll(() => lastLoaded(harness)).toBe(2);
    await page.keyboard.press("Control+3");
    await expect.poll(() => lastLoaded(harness)).toBe(2);
    await page.keyboard.press("Control+1");
    await expect.poll(() => lastLoaded(harness)).toBe(1);
  });

test("Ctrl+/ opens and closes the help; Escape closes it and still sends its event", async ({ page, harness }, testInfo) => {
  world(harness);
  await openMain(page, harness);
  await recordWindowEvents(page);
  const help = page.getByTestId("shortcut-help");

  await page.keyboard.press("Control+/");
  await expect(help).toBeVisible();
  await expect(help.getByText("⌨️ Горячие клавиши")).toBeVisible();
  await expect(help.getByText("Редактировать последнее своё сообщение")).toBeVisible();
  await shot(page, "shortcut-help-dark", testInfo.outputPath.bind(testInfo));
  await page.keyboard.press("Control+/");
  await expect(help).toHaveCount(0);

  await page.keyboard.press("Control+/");
  await expect(help).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(help).toHaveCount(0);
  expect(await windowEvents(page)).toEqual(["tarnik:escape"]);

  // its close button and a click outside the card close it too
  await page.keyboard.press("Control+/");
  await help.getByRole("button", { name: "Закрыть" }).click();
  await expect(help).toHaveCount(0);
  await page.keyboard.press("Control+/");
  await page.mouse.click(10, 400);
  await expect(help).toHaveCount(0);
});

test("the global search finds messages of every chat, marks the match as text, and opens the chat of a hit",
  async ({ page, harness }, testInfo) => {
    const w = world(harness);
    w.messages[2].push(message(22, 2, BORIS, "<img src=x onerror=alert(1)> отчёт (v2)*"));
    await openMain(page, harness);

    await page.keyboard.press("Control+Shift+F");
    const field = page.getByPlaceholder(PLACEHOLDER);
    await field.fill("о");
    await expect(search(page).getByText("Поиск…")).toHaveCount(0);
    await expect(search(page).getByText("Ничего не найдено")).toHaveCount(0);
    expect(harness.calls("get_messages").filter((c) => c.args.limit === 200)).toEqual([]);

    await field.fill("ОТЧЁТ");
    const hits = search(page).locator("button.search-hit");
    await expect(hits).toHaveCount(4);
    await expect(hits.nth(0).locator(".search-hit-chat")).toHaveText("Аня");
    await expect(hits.nth(1).locator(".search-hit-chat")).toHaveText("boris");
    await expect(hits.nth(0).locator("mark")).toHaveText("отчёт");
    await expect(search(page).locator("img")).toHaveCount(0);
    await expect(hits.nth(2).locator(".search-hit-text")).toHaveText("…<img src=x onerror=alert(1)> отчёт (v2)*…");

    // regular-expression characters are plain characters
    await field.fill("(v2)*");
    await expect(hits).toHaveCount(1);
    await expect(hits.nth(0).locator("mark")).toHaveText("(v2)*");
    await field.fill("от.ёт");
    await expect(search(page).getByText("Ничего не найдено")).toBeVisible();
    await field.fill("отчёт");
    await expect(hits).toHaveCount(4);
    await shot(page, "global-search-dark", testInfo.outputPath.bind(testInfo));

    // every chat was loaded once, with the search's page size
    expect(harness.calls("get_messages").filter((c) => c.args.limit === 200).map((c) => c.args))
      .toEqual([1, 2, 3].map((chatId) => ({ chatId, limit: 200 })));

    // Enter on a hit opens its chat
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    await expect(hits.nth(2)).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(search(page)).toHaveCount(0);
    await expect.poll(() => lastLoaded(harness)).toBe(2);
  });

test("a new opening of the global search loads the chats again", async ({ page, harness }) => {
  world(harness);
  await openMain(page, harness);
  for (let i = 0; i < 2; i++) {
    await page.keyboard.press("Control+Shift+F");
    await page.getByPlaceholder(PLACEHOLDER).fill("отчёт");
    await expect(search(page).locator("button.search-hit")).toHaveCount(3);
    await page.keyboard.press("Escape");
  }
  expect(harness.calls("get_messages").filter((c) => c.args.limit === 200)).toHaveLength(6);
});

test("a chat view that arrives after the search was opened again leaves the focus in its field",
  async ({ page, harness }) => {
    world(harness);
    // The chat view's script is held back until the second search is open: on a loaded machine
    // it can arrive that late, and its composer then asks for the focus.
    let sendView!: () => void;
    const viewHeld = new Promise<void>((r) => (sendView = r));
    await page.route(/\/assets\/ChatView-[^/]*\.js$/, async (route) => {
      await viewHeld;
      await route.continue();
    });
    await page.clock.install();
    await openMain(page, harness);
    await openTabs(page, ["Аня"]);
    await expect(page.getByTestId("chat-view")).toHaveCount(0);

    await page.keyboard.press("Control+Shift+F");
    const field = page.getByPlaceholder(PLACEHOLDER);
    await expect(field).toBeFocused();
    sendView();
    await expect(page.locator('[data-testid="chat-view"][data-chat-id="1"]')).toBeVisible();
    // past the view's own delayed focus of its composer
    await page.clock.runFor(100);
    await expect(field).toBeFocused();

    await page.keyboard.type("отчёт");
    await expect(field).toHaveValue("отчёт");
    await expect(page.getByTestId("composer-input")).toHaveValue("");
    await search(page).locator("button.search-hit", { hasText: "boris" }).first().click();
    await expect(search(page)).toHaveCount(0);
    await expect.poll(() => lastLoaded(harness)).toBe(2);
  });

test("Escape closes an open menu", async ({ page, harness }) => {
  world(harness);
  await openMain(page, harness);
  await openTabs(page, ["Аня", "boris"]);
  await page.getByTestId("chat-tab").first().click({ button: "right" });
  await expect(page.getByRole("menu")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("menu")).toHaveCount(0);
});

test("the own contact card from the settings: QR code of the invitation, and both copy buttons", async ({ page, harness }, testInfo) => {
  signIn(harness, { settings: { theme: "dark", custom_id: "umka", avatar_data: "" } });
  harness.handle("server_totp_status", () => ({ enabled: false }));
  await openMain(page, harness);
  await page.getByRole("navigation", { name: "Разделы" }).getByRole("button", { name: "Настройки" }).click();
  await page.getByRole("button", { name: "📲 Мой QR-код / Поделиться" }).click();

  const card = page.getByTestId("my-contact-card");
  await expect(card.getByRole("heading", { name: "Мой контакт" })).toBeVisible();
  await expect(card.getByRole("img", { name: "QR-код" })).toBeVisible();
  await expect(card.getByText("@umka")).toBeVisible();
  await expect(card.getByText("Покажи этот экран или отправь скриншот другому пользователю")).toBeVisible();
  await expect(card).toContainText("Приглашение — текст вида Tarnik | me | ...Другой пользователь вставляет его в «Добавить контакт» — все поля заполнятся сами");
  await shot(page, "my-contact-card-dark", testInfo.outputPath.bind(testInfo));

  await card.getByRole("button", { name: "📤 Копировать приглашение" }).click();
  await expect(card.getByRole("button", { name: "✓ Скопировано!" })).toBeVisible();
  await card.getByTitle("Копировать ключ").click();
  expect(await harness.clipboard()).toEqual([`Tarnik | me | ${ME} | @umka`, ME]);

  await page.keyboard.press("Escape");
  await expect(card).toHaveCount(0);
});
