// The contact list: the own line and status, the request banner, the search box with its
// delayed message search, the filter rules, favourites, folders with drag and drop, groups,
// message hits, the contact menu, and the status bar.
import type { Locator, Page } from "@playwright/test";
import { test, expect, type Harness } from "./harness";
import { chat, contact, ME, openMain, pauseClock, signIn, type World } from "./frame-fixtures";
import type { DbContact } from "../store/records";

const ANNA = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34";
const BORIS = "BORISKEY22222222222222222222222222222222222";
const VIKA = "VIKAKEY333333333333333333333333333333333333";
const GLEB = "GLEBKEY444444444444444444444444444444444444";

type Contact = DbContact & { custom_id?: string | null };

function person(pk: string, nickname: string, extra: Partial<Contact> = {}): Contact {
  return { ...contact(pk, nickname, "online"), ...extra };
}

function request(id: number, pk: string, nickname: string) {
  return { id, public_key: pk, nickname, direction: "incoming", status: "pending", created_at: 1_700_000_000 - id };
}

interface SidebarWorld extends Omit<World, "contacts"> {
  contacts: Contact[];
  requests: ReturnType<typeof request>[];
}

// A signed-in user whose contact list the test shapes; the handlers read the world at call
// time, and the contact commands change it as the program would.
function setUp(harness: Harness, world: Partial<SidebarWorld> = {}): SidebarWorld {
  const w = signIn(harness, ({
    contacts: world.contacts ?? [
      person(ANNA, "anna", { local_alias: "Аня", is_favorite: true }),
      person(BORIS, "boris", { status: "away" }),
      person(VIKA, "vika", { status: "offline", status_text: "в отпуске" }),
    ],
    chats: world.chats ?? [chat(1, ANNA, 3, { last_message: "до завтра", last_message_time: 1_700_000_000 })],
    settings: world.settings ?? { theme: "dark", custom_id: "me_42" },
  }) as Partial<World>) as unknown as SidebarWorld;
  w.requests = world.requests ?? [];
  harness.handle("get_contact_requests", () => w.requests);
  harness.handle("update_contact", (a) => {
    w.contacts = w.contacts
      .map((c) => (c.public_key === a.publicKey
        ? { ...c, local_alias: a.alias as string | null, notes: a.notes as string | null,
          is_favorite: a.isFavorite as boolean, is_blocked: a.isBlocked as boolean }
        : c))
      .filter((c) => !c.is_blocked);
    return null;
  });
  harness.handle("set_contact_folder", (a) => {
    w.contacts = w.contacts.map((c) => (c.public_key === a.publicKey ? { ...c, local_folder: a.folder as string | null } : c));
    return null;
  });
  harness.handle("delete_contact", (a) => {
    w.contacts = w.contacts.filter((c) => c.public_key !== a.publicKey);
    return null;
  });
  harness.handle("search_messages", () => []);
  return w;
}

const sidebar = (page: Page) => page.getByTestId("sidebar");
const list = (page: Page) => page.getByRole("list", { name: "Контакты" });
const row = (page: Page, name: string) => list(page).getByTestId("contact-row").filter({ hasText: name });
const folder = (page: Page, name: string) => list(page).locator(`[data-testid="folder-header"][data-folder="${name}"]`);
const menu = (page: Page) => page.getByTestId("contact-menu");

// The names the list shows, top to bottom, with headers as "# title".
async function listed(page: Page): Promise<string[]> {
  return list(page).locator("li").evaluateAll((lis) =>
    lis
      .map((li) => ({ top: parseFloat((li as HTMLElement).style.top), el: li }))
      .sort((a, b) => a.top - b.top)
      .map(({ el }) => {
        const h = el.querySelector("h3, [data-testid=folder-header] .sb-folder-title");
        if (h) return `# ${h.textContent}`;
        const name = el.querySelector(".sb-row-name");
        return (name?.firstChild ? Array.from(name.childNodes).map((n) => n.textContent).join("") : el.textContent ?? "").trim();
      }));
}

async function openMenu(page: Page, name: string): Promise<Locator> {
  await row(page, name).click({ button: "right" });
  await expect(menu(page)).toBeVisible();
  return menu(page);
}

test.describe("the own line", () => {
  test("shows the name, the short ID and the status, and the status menu sets it", async ({ page, harness }) => {
    setUp(harness);
    harness.handle("server_update_profile", () => null);
    await openMain(page, harness);
    const header = page.getByTestId("sidebar-header");
    await expect(header.getByTestId("own-name")).toHaveText("me");
    await expect(header.getByTestId("own-id")).toHaveText("@me_42");
    const status = header.getByTestId("status-button");
    await expect(status).toHaveText("В сети");

    // A ready phrase always means "do not disturb", even for a user who is online.
    await status.click();
    await page.getByTestId("status-menu").getByRole("menuitem", { name: "Обедаю" }).click();
    await expect(page.getByTestId("status-menu")).toHaveCount(0);
    await expect(status).toHaveText("Не беспокоить");
    await harness.waitForCall("set_status", (a) => a.status === "dnd" && a.text === "Обедаю");
    await harness.waitForCall("server_update_profile", (a) => a.statusText === "Обедаю" && a.nickname === null);

    // A state alone sends no text (the stored line stays) and publishes nothing.
    await status.click();
    await page.getByTestId("status-menu").getByRole("menuitemradio", { name: "Отошёл" }).click();
    await expect(status).toHaveText("Отошёл");
    await harness.waitForCall("set_status", (a) => a.status === "away" && !("text" in a));
    expect(harness.calls("server_update_profile")).toHaveLength(1);

    // An own text keeps the current state; Enter sends it and the menu closes.
    await status.click();
    await expect(page.getByTestId("status-menu").getByRole("menuitemradio", { name: "Отошёл" })).toHaveAttribute("aria-checked", "true");
    await page.getByPlaceholder("Свой статус...").fill("  скоро буду ");
    await page.getByPlaceholder("Свой статус...").press("Enter");
    await harness.waitForCall("set_status", (a) => a.status === "away" && a.text === "  скоро буду ");
    await harness.waitForCall("server_update_profile", (a) => a.statusText === "скоро буду");
    await expect(page.getByTestId("status-menu")).toHaveCount(0);

    // The button toggles the menu; a press outside closes it.
    await status.click();
    await status.click();
    await expect(page.getByTestId("status-menu")).toHaveCount(0);
    await status.click();
    await page.getByTestId("sidebar-statusbar").click();
    await expect(page.getByTestId("status-menu")).toHaveCount(0);
  });

  test("without a short ID or version it says so and still works", async ({ page, harness }) => {
    setUp(harness, { settings: { theme: "dark" } });
    harness.fail("shell:app.version", "no shell");
    await openMain(page, harness);
    await expect(page.getByTestId("own-id")).toHaveText("нет ID");
    await expect(page.getByTestId("sidebar-statusbar")).toContainText("ТАРНИК v");
    await expect(page.getByTestId("sidebar-statusbar")).not.toContainText("2.24.0");
    await page.getByTestId("sidebar-header").getByRole("button", { name: "Настройки" }).click();
    await expect(page.locator('[data-screen="settings"]')).toBeVisible();
  });

  test("the status bar follows the server link and the pending requests", async ({ page, harness }) => {
    const w = setUp(harness);
    await openMain(page, harness);
    const bar = page.getByTestId("sidebar-statusbar");
    await expect(bar).toContainText("Нет связи");
    await expect(bar).toContainText("ТАРНИК v2.24.0");
    await expect(bar.getByTitle("Нет подключения к серверу")).toBeVisible();
    await harness.emit("server-connected", null);
    await expect(bar.getByTitle("Сервер подключён")).toHaveText("Подключён");
    await expect(bar).not.toContainText("запрос");
    w.requests = [request(3, GLEB, "gleb"), request(2, "K2", "k2"), request(1, "K1", "k1")];
    await harness.emit("contact-request", { sender_pk: GLEB, nickname: "gleb" });
    await expect(bar).toContainText("·1 запрос");
  });
});

test.describe("the request banner", () => {
  test("names the newest of several requests; the card accepts or refuses it and the banner moves on",
    async ({ page, harness }) => {
      const w = setUp(harness, { requests: [request(3, GLEB, "gleb"), request(2, "K2", "k2"), request(1, "K1", "k1")] });
      harness.handle("accept_contact_request", (a) => {
        w.requests = w.requests.filter((r) => r.public_key !== a.publicKey);
        w.contacts = [...w.contacts, person(String(a.publicKey), String(a.nickname))];
        return null;
      });
      harness.handle("reject_contact_request", (a) => {
        w.requests = w.requests.filter((r) => r.public_key !== a.publicKey);
        return null;
      });
      harness.handle("server_accept_contact", () => null);
      harness.handle("server_reject_contact", () => null);
      await openMain(page, harness);
      const banner = page.getByTestId("request-banner");
      await expect(banner).toHaveText("gleb хочет добавить васОткрыть");
      // three waiting, and the status bar does not count them
      await expect(page.getByTestId("sidebar-statusbar")).toContainText("·1 запрос");

      await banner.click();
      const card = page.getByRole("dialog", { name: "Запрос на добавление" });
      await expect(card).toContainText("gleb");
      await card.getByRole("button", { name: "Принять" }).click();
      await harness.waitForCall("accept_contact_request", (a) => a.publicKey === GLEB && a.nickname === "gleb");
      await expect(card).toHaveCount(0);
      await expect(banner).toHaveText("k2 хочет добавить васОткрыть");
      await expect(row(page, "gleb")).toBeVisible();

      await banner.click();
      await card.getByRole("button", { name: "Отклонить" }).click();
      await harness.waitForCall("reject_contact_request", (a) => a.publicKey === "K2");
      await expect(banner).toHaveText("k1 хочет добавить васОткрыть");
      await expect(row(page, "k2")).toHaveCount(0);

      // Closing the card without an answer still asks for the requests again.
      const before = harness.calls("get_contact_requests").length;
      await banner.click();
      await expect(card).toContainText("k1");
      await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
      await expect(card).toHaveCount(0);
      await expect.poll(() => harness.calls("get_contact_requests").length).toBe(before + 1);
      await expect(banner).toHaveText("k1 хочет добавить васОткрыть");
    });
});

test("the banner cleans a peer's nickname as the card does", async ({ page, harness }) => {
  // Reordering marks would turn the banner's text around; blanks and length are the card's.
  const raw = `  \u202Eevil\u200F${"x".repeat(40)}  `;
  setUp(harness, { requests: [request(1, GLEB, raw)] });
  await openMain(page, harness);
  const banner = page.getByTestId("request-banner");
  const shown = await banner.locator("b").textContent();
  await banner.click();
  const card = page.getByRole("dialog", { name: "Запрос на добавление" });
  const inCard = await card.getByTestId("request-nick").textContent();
  expect(shown).toBe(inCard);
  expect(shown).not.toMatch(/[\u202E\u200F]/);
  expect(shown!.startsWith("evil")).toBe(true);
});

test.describe("the filter", () => {
  test("follows its rules as the user types", async ({ page, harness }) => {
    setUp(harness, {
      contacts: [
        person(ANNA, "anna", { local_alias: "Аня", custom_id: "anna_k" }),
        person(BORIS, "boris"),
        person(VIKA, "Vika.Star"),
      ],
      chats: [],
    });
    await openMain(page, harness);
    const box = page.getByTestId("sidebar-search");
    const cases: [string, string[]][] = [
      ["", ["anna", "boris", "Vika.Star"]],
      ["BOR", ["boris"]],
      // rows read the contact's own nickname; the local alias still finds it
      ["аня", ["anna"]],
      ["anna", ["anna"]],
      // "@" looks at the short ID; alone it keeps everyone
      ["@", ["anna", "boris", "Vika.Star"]],
      ["@ANNA_", ["anna"]],
      ["@bor", []],
      // a full hex key prefix, and 31 digits that are looked for anywhere
      [ANNA.slice(0, 32).toUpperCase(), ["anna"]],
      [ANNA.slice(1, 33), []],
      [ANNA.slice(1, 32), ["anna"]],
      // pattern characters are literal
      [".", ["Vika.Star"]],
      [".*", []],
      ["akey3", ["Vika.Star"]],
    ];
    for (const [q, names] of cases) {
      await box.fill(q);
      // From two characters on, the message hits follow the contacts.
      const hits = q.trim().length >= 2 ? ["# Сообщения", "Ничего не найдено"] : [];
      await expect.poll(() => listed(page), { message: `search ${JSON.stringify(q)}` }).toEqual([...names, ...hits]);
    }
  });

  test("highlights the match in the name as text, with no markup from the query", async ({ page, harness }) => {
    setUp(harness, { contacts: [person(BORIS, "<b>bo</b>ris")], chats: [] });
    await openMain(page, harness);
    await page.getByTestId("sidebar-search").fill("<b>");
    const name = row(page, "ris").locator(".sb-row-name");
    await expect(name.locator("mark")).toHaveText(["<b>"]);
    await expect(name.locator("b")).toHaveCount(0);
    await expect(name).toHaveText("<b>bo</b>ris");
  });
});

test.describe("the message search", () => {
  test("waits for typing to pause, clears at once below two characters, and a hit opens its chat",
    async ({ page, harness }) => {
      await page.clock.install();
      const w = setUp(harness);
      w.chats = [chat(1, ANNA, 0), chat(2, BORIS, 0)];
      harness.handle("search_messages", (a) => (String(a.query) === "прив" ? [
        { msg_id: 10, chat_id: 2, sender_key: BORIS, plaintext: "привет, это Борис", timestamp: 1_700_000_000,
          content_type: "text", chat_type: "direct", peer_key: BORIS, group_id: null },
        { msg_id: 11, chat_id: 1, sender_key: ME, plaintext: "привет всем", timestamp: 1_700_000_100,
          content_type: "file", chat_type: "direct", peer_key: ANNA, group_id: null },
      ] : []));
      await openMain(page, harness);
      await pauseClock(page);
      const box = page.getByTestId("sidebar-search");

      await box.pressSequentially("прив");
      await page.clock.runFor(299);
      expect(harness.calls("search_messages")).toEqual([]);
      await box.press("End");
      await page.clock.runFor(1);
      await harness.waitForCall("search_messages", (a) => a.query === "прив");
      expect(harness.calls("search_messages")).toHaveLength(1);
      const hits = page.getByTestId("search-hit");
      await expect(list(page).getByRole("heading", { name: "Сообщения (2)" })).toBeVisible();
      await expect(hits).toHaveCount(2);
      await expect(hits.nth(0)).toContainText("boris");
      await expect(hits.nth(0)).toContainText("привет, это Борис");
      await expect(hits.nth(1)).toContainText("Аня");
      await expect(hits.nth(1)).toContainText("Вы: 📎 привет всем");

      // More typing restarts the wait; one character clears the hits without a search.
      await box.press("Backspace");
      await page.clock.runFor(200);
      await box.press("Backspace");
      await box.press("Backspace");
      await expect(box).toHaveValue("п");
      await expect(hits).toHaveCount(0);
      await expect(list(page).getByRole("heading", { name: /Сообщения/ })).toHaveCount(0);
      await page.clock.runFor(1000);
      expect(harness.calls("search_messages")).toHaveLength(1);

      // A hit opens its chat and empties the box.
      await box.fill("прив");
      await page.clock.runFor(300);
      await expect(hits).toHaveCount(2);
      await hits.nth(0).click();
      await expect(box).toHaveValue("");
      await expect(hits).toHaveCount(0);
      await expect.poll(() => page.evaluate(() => document.querySelector('[aria-current="true"][data-testid="contact-row"]')
        ?.getAttribute("data-key"))).toBe(BORIS);
    });

  test("the shortcut events focus the box, open the user search and close it", async ({ page, harness }) => {
    setUp(harness);
    await openMain(page, harness);
    const box = page.getByTestId("sidebar-search");
    await box.fill("abc");
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.evaluate(() => window.dispatchEvent(new Event("tarnik:focus-search")));
    await expect(box).toBeFocused();
    expect(await box.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 3]);

    await page.evaluate(() => window.dispatchEvent(new Event("tarnik:new-chat")));
    await expect(page.getByRole("dialog", { name: "Поиск пользователей" })).toBeVisible();
    await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });
});

test.describe("opening chats", () => {
  test("a contact opens its stored chat or the placeholder; groups open from a click or their menu",
    async ({ page, harness }) => {
      setUp(harness, {
        chats: [
          chat(5, null, 0, { group_id: "grp-1", group_name: "Семья", last_message: "ужин в 7" }),
          chat(1, ANNA, 150, { last_message: "до завтра", last_message_time: 1_700_000_000 }),
          chat(6, null, 2, { group_id: "grp-2" }),
        ],
      });
      await openMain(page, harness);
      const anna = row(page, "anna");
      // the nickname, not the local alias "Аня", names the row and gives its letter
      await expect(anna.locator(".sb-row-name")).toHaveText("anna");
      await expect(anna.locator(".letter-avatar")).toHaveText("A");
      await expect(anna.getByTestId("unread")).toHaveText("99+");
      await expect(anna).toContainText("до завтра");
      await expect(row(page, "vika")).toContainText("в отпуске");
      await expect(row(page, "vika").getByTestId("contact-status")).toHaveClass(/offline/);

      await row(page, "boris").click();
      await expect(row(page, "boris")).toHaveAttribute("aria-current", "true");
      // the placeholder chat: nothing to load
      expect(harness.calls("get_messages")).toEqual([]);

      await anna.click();
      await expect(anna).toHaveAttribute("aria-current", "true");
      await harness.waitForCall("get_messages", (a) => a.chatId === 1);

      const groups = list(page).getByTestId("group-row");
      await expect(groups).toHaveText([/Семья.*ужин в 7/, /Группа.*Нет сообщений.*2/]);
      await groups.nth(1).click();
      await expect(groups.nth(1)).toHaveAttribute("aria-current", "true");

      await groups.nth(0).click({ button: "right" });
      const groupMenu = page.getByTestId("group-menu");
      await groupMenu.getByRole("menuitem", { name: "Открыть" }).click();
      await expect(groupMenu).toHaveCount(0);
      await expect(groups.nth(0)).toHaveAttribute("aria-current", "true");
      await harness.waitForCall("get_messages", (a) => a.chatId === 5);
    });

  test("pictures from peers and the settings are shown only when the picture rule admits them",
    async ({ page, harness }) => {
      const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
      const w = setUp(harness, {
        contacts: [
          person(BORIS, "boris", { avatar_data: PNG }),
          person(VIKA, "vika", { avatar_data: "data:image/svg+xml,<svg onload=alert(1)>" }),
          person(GLEB, "gleb", { avatar_data: "javascript:alert(1)" }),
        ],
        settings: { theme: "dark", avatar_data: "data:text/html,<script>alert(1)</script>" },
      });
      void w;
      await openMain(page, harness);
      await expect(row(page, "boris").locator("img")).toHaveAttribute("src", PNG);
      for (const name of ["vika", "gleb"]) {
        await expect(row(page, name).locator("img")).toHaveCount(0);
        await expect(row(page, name).locator(".letter-avatar")).toHaveText(name[0].toUpperCase());
      }
      // the own picture is refused too: the bear stands in
      await expect(page.getByTestId("sidebar-header").locator("img")).toHaveCount(0);
      await expect(page.getByTestId("sidebar-header").getByRole("img", { name: "Тарник" })).toBeVisible();
    });

  test("the paper clip opens the file transfers", async ({ page, harness }) => {
    setUp(harness);
    harness.handle("get_outbox", () => []);
    await openMain(page, harness);
    await sidebar(page).getByRole("button", { name: "Передача файлов" }).click();
    await expect(page.getByRole("dialog", { name: "Окно передачи файлов" })).toContainText("Нет активных передач.");
    await harness.waitForCall("get_outbox", (a) => a.status === "queued");
  });

  test("the bottom buttons reach the layout's dialogs and support", async ({ page, harness }) => {
    setUp(harness);
    await openMain(page, harness);
    const escape = () => page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
    await sidebar(page).getByRole("button", { name: "+ Контакт" }).click();
    await expect(page.getByRole("dialog", { name: "Добавить контакт" })).toBeVisible();
    await escape();
    await sidebar(page).getByTestId("sidebar-header").getByRole("button", { name: "Добавить контакт" }).click();
    await expect(page.getByRole("dialog", { name: "Добавить контакт" })).toBeVisible();
    await escape();
    await sidebar(page).getByRole("button", { name: "+ Группа" }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await escape();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await sidebar(page).getByRole("button", { name: "Поддержка" }).click();
    await expect(page.getByTestId("support-chat")).toBeVisible();
  });
});

test("with no contacts the list says so, and still lists the groups", async ({ page, harness }, testInfo) => {
  setUp(harness, { contacts: [], chats: [chat(5, null, 1, { group_id: "g", group_name: "Клуб" })] });
  await openMain(page, harness);
  await expect(page.getByTestId("sidebar-empty")).toHaveText(/Нет контактов\.\s*Добавьте первого!/);
  expect(await listed(page)).toEqual(["# Группы", "Клуб"]);
  await page.screenshot({ path: testInfo.outputPath("sidebar-empty.png") });
  if (process.env.TARNIK_SHOTS_DIR) await page.screenshot({ path: `${process.env.TARNIK_SHOTS_DIR}/sidebar-empty.png` });
  await sidebar(page).getByRole("tab", { name: "Каналы" }).click();
  await expect(page.getByTestId("sidebar-empty")).toHaveCount(0);
  await expect(list(page)).toHaveCount(0);
  await sidebar(page).getByRole("tab", { name: "Контакты" }).click();
  await expect(page.getByTestId("sidebar-empty")).toBeVisible();
});

test.describe("favourites and folders", () => {
  test("the contact menu adds and removes a favourite, keeping the alias and notes", async ({ page, harness }) => {
    setUp(harness, {
      contacts: [person(BORIS, "boris", { notes: "сосед" }), person(VIKA, "vika", { local_alias: "Вика" })],
    });
    await openMain(page, harness);
    expect(await listed(page)).toEqual(["boris", "vika"]);

    await (await openMenu(page, "vika")).getByRole("menuitem", { name: "В избранное" }).click();
    await expect(menu(page)).toHaveCount(0);
    await harness.waitForCall("update_contact", (a) => a.publicKey === VIKA && a.isFavorite === true &&
      a.alias === "Вика" && a.notes === null && a.isBlocked === false);
    await expect.poll(() => listed(page)).toEqual(["# Избранные", "vika", "# Контакты", "boris"]);

    await (await openMenu(page, "vika")).getByRole("menuitem", { name: "Убрать из избранного" }).click();
    await expect.poll(() => listed(page)).toEqual(["boris", "vika"]);

    // A refused change shows nothing and reloads nothing.
    harness.fail("update_contact", "database is locked");
    const loads = harness.calls("get_contacts").length;
    await (await openMenu(page, "boris")).getByRole("menuitem", { name: "В избранное" }).click();
    await harness.waitForCall("update_contact", (a) => a.publicKey === BORIS && a.notes === "сосед");
    await page.waitForTimeout(100);
    expect(harness.calls("get_contacts").length).toBe(loads);
    expect(await listed(page)).toEqual(["boris", "vika"]);
  });

  test("the menu moves a contact to a new or existing folder, and out of it", async ({ page, harness }) => {
    setUp(harness, {
      contacts: [person(BORIS, "boris", { local_folder: "Работа" }), person(VIKA, "vika"),
        person(ANNA, "anna", { is_favorite: true, local_folder: "Семья" })],
    });
    await openMain(page, harness);
    expect(await listed(page)).toEqual(["# Избранные", "anna", "# Работа", "boris", "# Все контакты", "vika"]);

    let m = await openMenu(page, "vika");
    await m.getByRole("menuitem", { name: "Переместить в папку..." }).click();
    const panel = m.getByTestId("folder-panel");
    // every folder in use, favourites' included; no "Без папки" for a contact without one
    await expect(panel.getByRole("menuitemradio")).toHaveText(["Работа", "Семья"]);
    await expect(panel.getByRole("menuitem", { name: "Без папки" })).toHaveCount(0);
    await expect(panel.getByPlaceholder("Новая папка...")).toBeFocused();
    await panel.getByPlaceholder("Новая папка...").fill("  Друзья  ");
    await panel.getByPlaceholder("Новая папка...").press("Enter");
    await harness.waitForCall("set_contact_folder", (a) => a.publicKey === VIKA && a.folder === "Друзья");
    await expect(menu(page)).toHaveCount(0);
    await expect.poll(() => listed(page)).toEqual(["# Избранные", "anna", "# Друзья", "vika", "# Работа", "boris"]);

    // A refused move leaves the menu open to try again.
    harness.fail("set_contact_folder", "database is locked");
    m = await openMenu(page, "boris");
    await m.getByRole("menuitem", { name: "Переместить в папку..." }).click();
    await expect(m.getByRole("menuitemradio", { name: "Работа" })).toHaveAttribute("aria-checked", "true");
    await m.getByRole("menuitem", { name: "Без папки" }).click();
    await harness.waitForCall("set_contact_folder", (a) => a.publicKey === BORIS && a.folder === null);
    await expect(menu(page)).toBeVisible();
  });

  test("dragging a row onto a folder files it there; «Все контакты» takes it out; a forged key is refused",
    async ({ page, harness }) => {
      const w = setUp(harness, {
        contacts: [person(BORIS, "boris", { local_folder: "Работа" }), person(VIKA, "vika"), person(GLEB, "gleb")],
      });
      await openMain(page, harness);
      expect(await listed(page)).toEqual(["# Работа", "boris", "# Все контакты", "vika", "gleb"]);

      await row(page, "vika").dragTo(folder(page, "Работа"));
      await harness.waitForCall("set_contact_folder", (a) => a.publicKey === VIKA && a.folder === "Работа");
      await expect.poll(() => listed(page)).toEqual(["# Работа", "boris", "vika", "# Все контакты", "gleb"]);

      await row(page, "boris").dragTo(folder(page, "Все контакты"));
      await harness.waitForCall("set_contact_folder", (a) => a.publicKey === BORIS && a.folder === null);
      await expect.poll(() => listed(page)).toEqual(["# Работа", "vika", "# Все контакты", "boris", "gleb"]);

      // A drop whose payload names no contact (another page, another program) changes nothing.
      const calls = harness.calls("set_contact_folder").length;
      for (const forged of ["FORGEDKEY00000000000000000000000000000000000", "", `${VIKA} `]) {
        const dt = await page.evaluateHandle((key) => {
          const d = new DataTransfer();
          d.setData("application/x-tarnik-contact", key);
          return d;
        }, forged);
        await folder(page, "Все контакты").dispatchEvent("dragenter", { dataTransfer: dt });
        await folder(page, "Все контакты").dispatchEvent("dragover", { dataTransfer: dt });
        await folder(page, "Все контакты").dispatchEvent("drop", { dataTransfer: dt });
      }
      await page.waitForTimeout(100);
      expect(harness.calls("set_contact_folder").length).toBe(calls);
      expect(w.contacts.find((c) => c.public_key === VIKA)?.local_folder).toBe("Работа");

      // The same dispatch with a contact's key does go through: the refusals above are the
      // key check's, not a lost event.
      const genuine = await page.evaluateHandle((key) => {
        const d = new DataTransfer();
        d.setData("application/x-tarnik-contact", key);
        return d;
      }, VIKA);
      await folder(page, "Все контакты").dispatchEvent("drop", { dataTransfer: genuine });
      await harness.waitForCall("set_contact_folder", (a) => a.publicKey === VIKA && a.folder === null);
    });

  test("folding a folder hides its contacts and survives a restart", async ({ page, harness }) => {
    setUp(harness, {
      contacts: [person(BORIS, "boris", { local_folder: "Работа" }), person(VIKA, "vika")],
    });
    await openMain(page, harness);
    await folder(page, "Работа").click();
    await folder(page, "Все контакты").click();
    await expect.poll(() => listed(page)).toEqual(["# Работа", "# Все контакты"]);
    await expect(folder(page, "Работа")).toHaveAttribute("aria-expanded", "false");
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("sidebar_folders_collapsed")))!))
      .toEqual(["Работа", "__unassigned__"]);

    await page.reload();
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
    await expect.poll(() => listed(page)).toEqual(["# Работа", "# Все контакты"]);
    await folder(page, "Работа").click();
    await expect.poll(() => listed(page)).toEqual(["# Работа", "boris", "# Все контакты"]);
  });
});

test.describe("the contact menu", () => {
  test("deletes a contact at once, with no question, reloading contacts and chats", async ({ page, harness }) => {
    setUp(harness, { contacts: [person(BORIS, "boris"), person(VIKA, "vika")] });
    await openMain(page, harness);
    const questions: string[] = [];
    page.on("dialog", (d) => {
      questions.push(d.message());
      void d.dismiss();
    });

    const chatLoads = harness.calls("get_chats").length;
    await (await openMenu(page, "boris")).getByRole("menuitem", { name: "Удалить контакт" }).click();
    await expect(menu(page)).toHaveCount(0);
    await harness.waitForCall("delete_contact", (a) => a.publicKey === BORIS);
    await expect.poll(() => listed(page)).toEqual(["vika"]);
    await expect.poll(() => harness.calls("get_chats").length).toBeGreaterThan(chatLoads);
    expect(questions).toEqual([]);

    // A refused delete keeps the list as it was.
    harness.fail("delete_contact", "database is locked");
    const loads = harness.calls("get_contacts").length;
    await (await openMenu(page, "vika")).getByRole("menuitem", { name: "Удалить контакт" }).click();
    await harness.waitForCall("delete_contact", (a) => a.publicKey === VIKA);
    await page.waitForTimeout(100);
    expect(harness.calls("get_contacts").length).toBe(loads);
    expect(await listed(page)).toEqual(["vika"]);
    expect(questions).toEqual([]);
  });

  test("offers its five items; writes to and opens the profile of the contact", async ({ page, harness }) => {
    setUp(harness);
    await openMain(page, harness);
    // blocking is the profile's switch, not an item here
    await expect((await openMenu(page, "boris")).getByRole("menuitem"))
      .toHaveText([/Написать$/, /Профиль$/, /В избранное$/, /Переместить в папку\.\.\./, /Удалить контакт$/]);
    await expect(menu(page).getByRole("separator")).toHaveCount(1);
    await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
    await expect(menu(page)).toHaveCount(0);
    await (await openMenu(page, "boris")).getByRole("menuitem", { name: "Написать" }).click();
    await expect(row(page, "boris")).toHaveAttribute("aria-current", "true");
    await (await openMenu(page, "vika")).getByRole("menuitem", { name: "Профиль" }).click();
    await expect(menu(page)).toHaveCount(0);
    await expect(page.getByRole("dialog")).toContainText("vika");
  });
});

test.describe("the look", () => {
  for (const theme of ["dark", "light"] as const) {
    test(`${theme}: folders, favourites, a request and the contact menu`, async ({ page, harness }, testInfo) => {
      const w = setUp(harness, {
        settings: { theme, custom_id: "me_42" },
        requests: [request(3, GLEB, "gleb")],
        contacts: [
          person(ANNA, "anna", { local_alias: "Аня", is_favorite: true, verified: true }),
          person(BORIS, "boris", { status: "away", local_folder: "Работа" }),
          person("DIMAKEY5555555555555555555555555555555555", "dima", { status: "dnd", local_folder: "Работа",
            status_text: "на созвоне" }),
          person(VIKA, "vika", { status: "offline", local_folder: "Семья" }),
          person("ZHENYAKEY66666666666666666666666666666666", "женя", { status: "offline" }),
        ],
        chats: [
          chat(1, ANNA, 3, { last_message: "до завтра", last_message_time: Date.now() / 1000 - 600 }),
          chat(2, BORIS, 150, { last_message: "смотри отчёт", last_message_time: Date.now() / 1000 - 86_400 * 2 }),
          chat(5, null, 0, { group_id: "grp-1", group_name: "Семья", last_message: "ужин в 7",
            last_message_time: Date.now() / 1000 - 3600 }),
        ],
      });
      void w;
      await openMain(page, harness);
      await harness.emit("server-connected", null);
      await row(page, "anna").click();
      await row(page, "boris").click({ button: "right" });
      await page.getByTestId("contact-menu").getByRole("menuitem", { name: "Переместить в папку..." }).click();
      await expect(page.getByTestId("folder-panel")).toBeVisible();
      await page.waitForTimeout(200);
      const shot = testInfo.outputPath(`sidebar-${theme}.png`);
      await page.screenshot({ path: shot, clip: { x: 0, y: 0, width: 620, height: 800 } });
      if (process.env.TARNIK_SHOTS_DIR) await page.screenshot({ path: `${process.env.TARNIK_SHOTS_DIR}/sidebar-${theme}.png`,
        clip: { x: 0, y: 0, width: 620, height: 800 } });
      await page.keyboard.press("Escape");
      await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
      await page.getByTestId("status-button").click();
      if (process.env.TARNIK_SHOTS_DIR) await page.screenshot({ path: `${process.env.TARNIK_SHOTS_DIR}/sidebar-${theme}-status.png`,
        clip: { x: 0, y: 0, width: 620, height: 800 } });
    });
  }
});
