// Broadcast channels: the list under the sidebar's "Каналы" tab with its search, tabs and
// menu, the create dialog, and the open channel with subscribing, the owner's composer,
// post deletion, settings and delete. The program's side is checked through the call log.
import type { Dialog, Page } from "@playwright/test";
import { test, expect, type Command, type Harness } from "./harness";
import { openMain, signIn } from "./frame-fixtures";
import type { Channel, ChannelPost } from "../store/records";

function channel(id: string, name: string, over: Partial<Channel> = {}): Channel {
  return {
    id, owner_pk: "OWNER", owner_nickname: "владелец", name, description: "", avatar_url: "",
    subscriber_count: 0, is_verified: false, is_subscribed: false, is_owner: false,
    created_at: "2025-03-01T10:00:00Z", ...over,
  };
}

function post(id: string, channelId: string, content: string, createdAt = "2025-03-05T11:07:00Z"): ChannelPost {
  return {
    id, channel_id: channelId, channel_name: "", author_pk: "OWNER", content, content_type: "text",
    view_count: 0, created_at: createdAt,
  };
}

interface ChannelWorld {
  channels: Channel[];
  posts: Record<string, ChannelPost[]>;
}

// A signed-in user and a server whose channels the test shapes; the channel commands change
// the world as the server would.
function setUp(harness: Harness, world: Partial<ChannelWorld> = {}): ChannelWorld {
  signIn(harness, { contacts: [], chats: [] });
  const w: ChannelWorld = { channels: world.channels ?? [], posts: world.posts ?? {} };
  harness.handle("server_get_channels", () => w.channels);
  harness.handle("server_get_channel_posts", (a) => w.posts[String(a.channelId)] ?? []);
  harness.handle("server_create_channel", (a) => {
    const c = channel(`new-${w.channels.length + 1}`, String(a.name), {
      description: String(a.description), is_owner: true,
    });
    w.channels = [c, ...w.channels];
    return c;
  });
  harness.handle("server_post_channel", (a) => {
    const id = String(a.channelId);
    const p = post(`p-${Math.random().toString(36).slice(2)}`, id, String(a.content));
    w.posts[id] = [p, ...(w.posts[id] ?? [])];
    return p;
  });
  harness.handle("server_delete_channel_post", (a) => {
    w.posts[String(a.channelId)] = (w.posts[String(a.channelId)] ?? []).filter((p) => p.id !== a.postId);
    return null;
  });
  harness.handle("server_patch_channel", (a) => {
    const c = w.channels.find((x) => x.id === a.channelId)!;
    const next = { ...c, name: String(a.name), description: String(a.description) };
    w.channels = w.channels.map((x) => (x.id === c.id ? next : x));
    return next;
  });
  harness.handle("server_delete_channel", (a) => {
    w.channels = w.channels.filter((x) => x.id !== a.channelId);
    return null;
  });
  harness.handle("server_subscribe_channel", () => null);
  harness.handle("server_unsubscribe_channel", () => null);
  return w;
}

// The browser's own boxes, answered as the test says and recorded.
function answerBoxes(page: Page, confirm = true): { type: string; text: string }[] {
  const seen: { type: string; text: string }[] = [];
  page.on("dialog", (d: Dialog) => {
    seen.push({ type: d.type(), text: d.message() });
    void (d.type() === "confirm" && !confirm ? d.dismiss() : d.accept());
  });
  return seen;
}

async function openChannels(page: Page, harness: Harness): Promise<void> {
  await openMain(page, harness);
  await page.getByTestId("sidebar").getByRole("tab", { name: "Каналы" }).click();
  await expect(page.getByTestId("channel-list")).toBeVisible();
}

const list = (page: Page) => page.getByTestId("channel-list");
const rows = (page: Page) => list(page).getByTestId("channel-row");
const row = (page: Page, name: string) => rows(page).filter({ hasText: name });
const view = (page: Page) => page.getByTestId("channel-view");
const cards = (page: Page) => view(page).getByTestId("channel-post");
const composer = (page: Page) => view(page).getByRole("textbox", { name: "Текст записи" });
const args = (harness: Harness, cmd: Command) => harness.calls(cmd).map((c) => c.args);

test.describe("the channel list", () => {
  test("loads the whole list, searches the server per keystroke and filters the tabs by name", async ({ page, harness }, testInfo) => {
    setUp(harness, {
      channels: [
        channel("c1", "Новости города", { is_subscribed: true, subscriber_count: 1204, is_verified: true }),
        channel("c2", "Мой блог", { is_owner: true, subscriber_count: 3 }),
        channel("c3", "новости спорта", { subscriber_count: 87 }),
        channel("c4", "Погода", { subscriber_count: 0 }),
      ],
    });
    await openChannels(page, harness);
    await expect(list(page).getByRole("tab", { name: "Мои (2)" })).toHaveAttribute("aria-selected", "true");
    await expect(rows(page)).toHaveText([/Новости города.*1204 подп\./, /Мой блог.*3 подп\. · Владелец/]);
    await expect(row(page, "Новости города").getByRole("img", { name: "Проверенный канал" })).toBeVisible();
    await expect(row(page, "Мой блог").getByRole("img", { name: "Проверенный канал" })).toHaveCount(0);
    expect(args(harness, "server_get_channels")).toEqual([{ subscribedOnly: false, search: "" }]);

    await list(page).getByRole("tab", { name: "Все" }).click();
    await expect(rows(page)).toHaveCount(4);
    await page.screenshot({ path: testInfo.outputPath("channel-list.png") });

    await list(page).getByRole("searchbox", { name: "Поиск каналов" }).pressSequentially("НОВ");
    // The last keystroke's request may still be on its way to the harness.
    await expect.poll(() => args(harness, "server_get_channels").slice(1)).toEqual([
      { subscribedOnly: false, search: "Н" },
      { subscribedOnly: false, search: "НО" },
      { subscribedOnly: false, search: "НОВ" },
    ]);
    // The harness's server ignores the search; the page still filters by name in any case.
    await expect(rows(page)).toHaveText([/Новости города/, /новости спорта/]);
    await expect(list(page).getByRole("tab", { name: "Мои (1)" })).toBeVisible();
    await list(page).getByRole("searchbox", { name: "Поиск каналов" }).fill("радио");
    await expect(list(page).getByTestId("channel-list-empty")).toHaveText("Каналов пока нет");
    await list(page).getByRole("tab", { name: "Мои (0)" }).click();
    await expect(list(page).getByTestId("channel-list-empty"))
      .toHaveText("Нет подписок. Нажмите «Все» чтобы найти каналы.");
  });

  test("the menu leaves a subscribed channel, asks before deleting an owned one, and is empty for others", async ({ page, harness }) => {
    const w = setUp(harness, {
      channels: [
        channel("c1", "Новости", { is_subscribed: true, subscriber_count: 10 }),
        channel("c2", "Мой блог", { is_owner: true, is_subscribed: true }),
        channel("c3", "Чужой"),
      ],
    });
    let confirmAnswer = false;
    const boxes: string[] = [];
    page.on("dialog", (d) => {
      boxes.push(d.message());
      void (confirmAnswer ? d.accept() : d.dismiss());
    });
    await openChannels(page, harness);
    const menu = page.getByTestId("channel-menu");

    // A refused unsubscribe keeps the menu open and changes nothing.
    harness.fail("server_unsubscribe_channel", "Unsubscribe error: 500");
    await row(page, "Новости").click({ button: "right" });
    await expect(menu.getByRole("menuitem")).toHaveText(["Отписаться"]);
    await menu.getByRole("menuitem", { name: "Отписаться" }).click();
    await harness.waitForCall("server_unsubscribe_channel");
    await expect(menu).toBeVisible();
    await expect(row(page, "Новости")).toContainText("10 подп.");

    harness.handle("server_unsubscribe_channel", (a) => {
      w.channels = w.channels.map((c) => (c.id === a.channelId ? { ...c, is_subscribed: false, subscriber_count: 9 } : c));
      return null;
    });
    await menu.getByRole("menuitem", { name: "Отписаться" }).click();
    await expect(menu).toHaveCount(0);
    expect(args(harness, "server_unsubscribe_channel")).toEqual([{ channelId: "c1" }, { channelId: "c1" }]);
    // The list is read again afterwards; the channel leaves "Мои".
    await expect.poll(() => args(harness, "server_get_channels")).toEqual([
      { subscribedOnly: false, search: "" }, { subscribedOnly: false, search: "" },
    ]);
    await expect(rows(page)).toHaveText([/Мой блог/]);

    // Another channel is open meanwhile, and stays open when this one goes.
    await list(page).getByRole("tab", { name: "Все" }).click();
    await row(page, "Новости").click();
    await expect(view(page).getByRole("heading", { name: "Новости" })).toBeVisible();
    await list(page).getByRole("tab", { name: /^Мои/ }).click();

    // An owned channel: only delete, in red, behind the browser's question.
    await row(page, "Мой блог").click({ button: "right" });
    await expect(menu.getByRole("menuitem")).toHaveText(["Удалить канал"]);
    await expect(menu.getByRole("menuitem")).toHaveCSS("color", "rgb(231, 76, 60)");
    await menu.getByRole("menuitem", { name: "Удалить канал" }).click();
    await expect.poll(() => boxes).toEqual(["Удалить канал «Мой блог»?"]);
    expect(harness.calls("server_delete_channel")).toEqual([]);
    confirmAnswer = true;
    await menu.getByRole("menuitem", { name: "Удалить канал" }).click();
    await expect(menu).toHaveCount(0);
    expect(args(harness, "server_delete_channel")).toEqual([{ channelId: "c2" }]);
    await expect(list(page).getByTestId("channel-list-empty")).toBeVisible();
    await expect(view(page).getByRole("heading", { name: "Новости" })).toBeVisible();

    // Neither subscribed nor owned: the menu opens with nothing in it; a click elsewhere closes it.
    await list(page).getByRole("tab", { name: "Все" }).click();
    await row(page, "Чужой").click({ button: "right" });
    await expect(menu).toBeVisible();
    await expect(menu.getByRole("menuitem")).toHaveCount(0);
    await page.mouse.click(700, 400);
    await expect(menu).toHaveCount(0);
  });
});

test.describe("creating a channel", () => {
  test("refuses a blank name, shows the server's refusal, then creates and opens the channel", async ({ page, harness }, testInfo) => {
    const w = setUp(harness);
    await openChannels(page, harness);
    await list(page).getByRole("button", { name: "Создать канал" }).click();
    const dialog = page.getByTestId("create-channel-dialog");
    await expect(dialog.getByRole("heading", { name: "Создать канал" })).toBeVisible();
    const name = dialog.getByLabel("Название *");
    await expect(name).toBeFocused();
    await expect(name).toHaveAttribute("placeholder", "Название канала");
    await expect(name).toHaveAttribute("maxlength", "100");

    await name.fill("   ");
    await name.press("Enter");
    await expect(dialog.getByRole("alert")).toHaveText("Введите название");
    expect(harness.calls("server_create_channel")).toEqual([]);

    await name.fill("  Вести с полей ");
    await dialog.getByLabel("Описание").fill("  урожай и погода \n");
    await page.screenshot({ path: testInfo.outputPath("create-channel-dialog.png") });
    harness.hold("server_create_channel");
    harness.fail("server_create_channel", "Create channel error: {\"error\":\"name taken\"}");
    await dialog.getByRole("button", { name: "Создать" }).click();
    await expect(dialog.getByRole("button", { name: "Создание..." })).toBeDisabled();
    await harness.release("server_create_channel");
    await expect(dialog.getByRole("alert")).toHaveText("Create channel error: {\"error\":\"name taken\"}");
    expect(harness.calls("server_create_channel")).toHaveLength(1);

    // A second try goes through: the new channel opens in the content area.
    harness.handle("server_create_channel", (a) => {
      const c = channel("new-1", String(a.name), { description: String(a.description), is_owner: true });
      w.channels = [c, ...w.channels];
      return c;
    });
    await name.press("Enter");
    await expect(dialog).toHaveCount(0);
    expect(args(harness, "server_create_channel")).toEqual([
      { name: "Вести с полей", description: "урожай и погода", avatarUrl: "", username: null },
      { name: "Вести с полей", description: "урожай и погода", avatarUrl: "", username: null },
    ]);
    await expect(view(page).getByRole("heading", { name: "Вести с полей" })).toBeVisible();
    await expect(view(page).getByTestId("channel-description")).toHaveText("урожай и погода");
    await expect(view(page)).toContainText("Создайте первую запись в канале");
    await expect(rows(page)).toHaveText([/Вести с полей.*· Владелец/]);
    await harness.waitForCall("server_get_channel_posts", (a) => a.channelId === "new-1" && a.offset === 0);
  });

  test("closes on Escape, on Отмена and on a click beside it, and says so when the answer is no channel", async ({ page, harness }) => {
    setUp(harness);
    await openChannels(page, harness);
    const dialog = page.getByTestId("create-channel-dialog");
    const open = () => list(page).getByRole("button", { name: "Создать канал" }).click();

    await open();
    await dialog.getByLabel("Название *").press("Escape");
    await expect(dialog).toHaveCount(0);
    await open();
    await dialog.getByRole("button", { name: "Отмена" }).click();
    await expect(dialog).toHaveCount(0);
    await open();
    await page.mouse.click(20, 780);
    await expect(dialog).toHaveCount(0);

    harness.handle("server_create_channel", () => ({ ok: true }));
    await open();
    await dialog.getByLabel("Название *").fill("Канал");
    await dialog.getByRole("button", { name: "Создать" }).click();
    await expect(dialog.getByRole("alert")).toHaveText("Сервер вернул неожиданный ответ");
    await expect(dialog.getByRole("button", { name: "Создать" })).toBeEnabled();
    await expect(list(page).getByTestId("channel-list-empty")).toBeVisible();
    await expect(view(page)).toHaveCount(0);
  });
});

test.describe("the open channel", () => {
  test("the owner publishes, keeps a refused text, deletes posts and sees them as the server has them", async ({ page, harness }, testInfo) => {
    const own = channel("c1", "Мой блог", { is_owner: true, is_subscribed: true, subscriber_count: 42,
      description: "Заметки о **жизни**" });
    setUp(harness, {
      channels: [own],
      posts: {
        c1: [
          post("p2", "c1", "Второй пост: **жирный**, *курсив* и `код`\nи новая строка", "2025-03-05T11:07:00Z"),
          post("p1", "c1", "Первый пост\n\n> цитата\n- пункт один\n- пункт два", "2025-02-28T21:30:00Z"),
        ],
      },
    });
    const boxes = answerBoxes(page);
    await openChannels(page, harness);
    await row(page, "Мой блог").click();
    await expect(row(page, "Мой блог")).toHaveAttribute("aria-current", "true");
    await expect(view(page)).toContainText("42 подписчиков");
    await expect(cards(page)).toHaveCount(2);
    await expect(cards(page).first().locator("strong")).toHaveText("жирный");
    await expect(cards(page).first()).toContainText("05.03, 14:07");
    await expect(cards(page).nth(1)).toContainText("01.03, 00:30");
    // The description is plain text, not the message dialect.
    await expect(view(page).getByTestId("channel-description")).toHaveText("Заметки о **жизни**");
    await page.screenshot({ path: testInfo.outputPath("channel-feed.png") });

    // Shift+Enter breaks the line; Enter publishes the trimmed text.
    await composer(page).fill("  Новость дня");
    await composer(page).press("Shift+Enter");
    await composer(page).pressSequentially("подробности ");
    expect(harness.calls("server_post_channel")).toEqual([]);
    await composer(page).press("Enter");
    await expect(composer(page)).toHaveValue("");
    expect(args(harness, "server_post_channel")).toEqual([
      { channelId: "c1", content: "Новость дня\nподробности", contentType: "text" },
    ]);
    await expect(cards(page)).toHaveCount(3);
    await expect(cards(page).first()).toContainText("Новость дня");

    // A refused post: the alert says why and the text stays for another try.
    harness.fail("server_post_channel", "Post error: 403 forbidden");
    await composer(page).fill("не пройдёт");
    await view(page).getByRole("button", { name: "Опубликовать" }).click();
    await expect.poll(() => boxes).toEqual([{ type: "alert", text: "Ошибка: Post error: 403 forbidden" }]);
    await expect(composer(page)).toHaveValue("не пройдёт");
    await expect(cards(page)).toHaveCount(3);

    // The ✕ under the pointer deletes at once; the menu entry does the same.
    const second = cards(page).filter({ hasText: "Второй пост" });
    await expect(second.getByRole("button", { name: "Удалить запись" })).toHaveCount(0);
    await second.hover();
    await second.getByRole("button", { name: "Удалить запись" }).click();
    await expect(second).toHaveCount(0);
    const first = cards(page).filter({ hasText: "Первый пост" });
    await first.click({ button: "right" });
    const menu = page.getByTestId("channel-post-menu");
    await expect(menu.getByRole("menuitem")).toHaveText(["Удалить запись"]);
    await menu.getByRole("menuitem", { name: "Удалить запись" }).click();
    await expect(first).toHaveCount(0);
    await expect(menu).toHaveCount(0);
    expect(args(harness, "server_delete_channel_post")).toEqual([
      { channelId: "c1", postId: "p2" }, { channelId: "c1", postId: "p1" },
    ]);

    // A refused delete changes nothing and says nothing.
    harness.fail("server_delete_channel_post", "Delete post error: 500");
    await cards(page).first().hover();
    await cards(page).first().getByRole("button", { name: "Удалить запись" }).click();
    await harness.waitForCall("server_delete_channel_post", (a) => a.postId !== "p1" && a.postId !== "p2");
    await expect(cards(page)).toHaveCount(1);
    expect(boxes).toHaveLength(1);
  });

  test("the composer takes 4096 characters, refuses the next one and counts from 3801", async ({ page, harness }) => {
    setUp(harness, { channels: [channel("c1", "Мой блог", { is_owner: true })] });
    await openChannels(page, harness);
    await row(page, "Мой блог").click();
    const counter = view(page).getByTestId("channel-counter");

    await composer(page).fill("я".repeat(3800));
    await expect(counter).toHaveCount(0);
    await composer(page).press("End");
    await composer(page).pressSequentially("ю");
    await expect(counter).toHaveText("3801 / 4096");
    await expect(counter).not.toHaveClass(/full/);

    await composer(page).fill("я".repeat(4096));
    await expect(counter).toHaveText("4096 / 4096");
    await expect(counter).toHaveClass(/full/);
    await composer(page).press("End");
    await composer(page).pressSequentially("ю");
    await expect(composer(page)).toHaveValue("я".repeat(4096));

    await view(page).getByRole("button", { name: "Опубликовать" }).click();
    await expect(composer(page)).toHaveValue("");
    expect(args(harness, "server_post_channel")).toEqual([
      { channelId: "c1", content: "я".repeat(4096), contentType: "text" },
    ]);
    await expect(view(page).getByRole("button", { name: "Опубликовать" })).toBeDisabled();
    await composer(page).fill("   ");
    await expect(view(page).getByRole("button", { name: "Опубликовать" })).toBeDisabled();
  });

  test("the owner renames the channel, a refused save keeps the dialog, and delete asks first", async ({ page, harness }) => {
    setUp(harness, {
      channels: [channel("c1", "Мой блог", { is_owner: true, description: "старое описание" })],
    });
    const boxes = answerBoxes(page);
    await openChannels(page, harness);
    await row(page, "Мой блог").click();

    await view(page).getByRole("button", { name: "⚙ Настройки" }).click();
    const settings = page.getByTestId("channel-settings");
    await expect(settings.getByLabel("Название")).toHaveValue("Мой блог");
    await expect(settings.getByLabel("Описание")).toHaveValue("старое описание");
    await expect(settings.getByLabel("Описание")).toHaveAttribute("maxlength", "500");
    await settings.getByLabel("Название").fill("   ");
    await expect(settings.getByRole("button", { name: "Сохранить" })).toBeDisabled();

    harness.fail("server_patch_channel", "Patch channel error: 409");
    await settings.getByLabel("Название").fill(" Дневник ");
    await settings.getByLabel("Описание").fill(" новое ");
    await settings.getByRole("button", { name: "Сохранить" }).click();
    await expect.poll(() => boxes).toEqual([{ type: "alert", text: "Ошибка: Patch channel error: 409" }]);
    await expect(settings).toBeVisible();
    await expect(settings.getByRole("button", { name: "Сохранить" })).toBeEnabled();

    harness.handle("server_patch_channel", (a) => channel("c1", String(a.name), {
      is_owner: true, description: String(a.description),
    }));
    await settings.getByRole("button", { name: "Сохранить" }).click();
    await expect(settings).toHaveCount(0);
    expect(args(harness, "server_patch_channel")).toEqual([
      { channelId: "c1", name: "Дневник", username: null, description: "новое" },
      { channelId: "c1", name: "Дневник", username: null, description: "новое" },
    ]);
    await expect(view(page).getByRole("heading", { name: "Дневник" })).toBeVisible();
    await expect(view(page).getByTestId("channel-description")).toHaveText("новое");
    await expect(rows(page)).toHaveText([/Дневник/]);

    // Delete: Отмена keeps it, a refusal is said, a confirmed delete closes the view.
    await view(page).getByRole("button", { name: "Удалить", exact: true }).click();
    const ask = page.getByTestId("channel-delete");
    await expect(ask).toContainText("Удалить канал?");
    await expect(ask).toContainText("Все записи будут удалены безвозвратно.");
    await ask.getByRole("button", { name: "Отмена" }).click();
    await expect(ask).toHaveCount(0);
    expect(harness.calls("server_delete_channel")).toEqual([]);

    harness.fail("server_delete_channel", "Delete channel error: 500");
    await view(page).getByRole("button", { name: "Удалить", exact: true }).click();
    await ask.getByRole("button", { name: "Удалить" }).click();
    await expect.poll(() => boxes.length).toBe(2);
    expect(boxes[1]).toEqual({ type: "alert", text: "Ошибка удаления: Delete channel error: 500" });
    await expect(view(page)).toBeVisible();

    harness.handle("server_delete_channel", () => null);
    await ask.getByRole("button", { name: "Удалить" }).click();
    await expect(view(page)).toHaveCount(0);
    expect(args(harness, "server_delete_channel")).toEqual([{ channelId: "c1" }, { channelId: "c1" }]);
    await expect(list(page).getByTestId("channel-list-empty")).toBeVisible();
  });

  test("a reader subscribes and unsubscribes; a refusal leaves the button and the count", async ({ page, harness }) => {
    setUp(harness, { channels: [channel("c1", "Новости", { subscriber_count: 0 })] });
    await openChannels(page, harness);
    await list(page).getByRole("tab", { name: "Все" }).click();
    await row(page, "Новости").click();
    await expect(view(page)).toContainText("Нет записей");
    await expect(view(page).getByRole("textbox")).toHaveCount(0);
    await expect(view(page).getByRole("button", { name: "⚙ Настройки" })).toHaveCount(0);

    await view(page).getByRole("button", { name: "Подписаться" }).click();
    await expect(view(page).getByRole("button", { name: "Отписаться" })).toBeVisible();
    await expect(view(page)).toContainText("1 подписчиков");
    await expect(row(page, "Новости")).toContainText("1 подп.");
    await expect(list(page).getByRole("tab", { name: "Мои (1)" })).toBeVisible();

    await view(page).getByRole("button", { name: "Отписаться" }).click();
    await expect(view(page).getByRole("button", { name: "Подписаться" })).toBeVisible();
    await expect(view(page)).toContainText("0 подписчиков");

    harness.fail("server_subscribe_channel", "Subscribe error: 401");
    await view(page).getByRole("button", { name: "Подписаться" }).click();
    await expect.poll(() => harness.calls("server_subscribe_channel").length).toBe(2);
    await expect(view(page).getByRole("button", { name: "Подписаться" })).toBeEnabled();
    await expect(view(page)).toContainText("0 подписчиков");
    expect(args(harness, "server_subscribe_channel")).toEqual([{ channelId: "c1" }, { channelId: "c1" }]);
    expect(args(harness, "server_unsubscribe_channel")).toEqual([{ channelId: "c1" }]);
  });
});

test.describe("what the server sends is shown, never run", () => {
  const DOT_PNG = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
  const HOSTILE = "<img src=x onerror=\"window.__pwned=1\">";

  test("hostile names, descriptions, posts and pictures stay text and safe addresses", async ({ page, harness }) => {
    setUp(harness, {
      channels: [
        channel("c1", HOSTILE, {
          is_subscribed: true, description: "<script>window.__pwned=2</script>", avatar_url: "javascript:alert(1)",
        }),
        channel("c2", "SVG", { is_subscribed: true, avatar_url: "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=" }),
        channel("c3", "Картинка", { is_subscribed: true, avatar_url: "https://cdn.example/a.png" }),
      ],
      posts: {
        c1: [post("p1", "c1", [
          "<b onmouseover=\"window.__pwned=3\">жирный?</b>",
          "[жми](javascript:window.__pwned=4)",
          "![x](javascript:window.__pwned=5)",
          "https://example.org/путь?q=1",
        ].join("\n"))],
      },
    });
    // Pictures from outside the page come from here, and the test sees which were asked for.
    const fetched: string[] = [];
    await page.route((url) => url.hostname !== "127.0.0.1", (route) => {
      fetched.push(route.request().url());
      return route.fulfill({ status: 200, contentType: "image/png", body: DOT_PNG });
    });
    await openChannels(page, harness);
    await expect(row(page, "onerror")).toContainText(HOSTILE);
    // Every channel is its letter: no picture is loaded, not even from an https host (which
    // would learn who reads the channel).
    expect(await list(page).locator("img").count()).toBe(0);
    await expect(row(page, "Картинка").getByTestId("channel-avatar")).toHaveText("К");

    await row(page, "onerror").click();
    await expect(view(page).getByRole("heading")).toHaveText(HOSTILE);
    await expect(view(page).getByTestId("channel-description")).toHaveText("<script>window.__pwned=2</script>");
    const card = cards(page).first();
    await expect(card).toContainText("<b onmouseover=\"window.__pwned=3\">жирный?</b>");
    await card.getByText("жирный?").hover();
    expect(await card.locator("b, script, [onerror], [onmouseover]").count()).toBe(0);
    // No address outside http(s) reaches an href or a src.
    const hrefs = await card.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
    expect(hrefs).toEqual(["https://example.org/%D0%BF%D1%83%D1%82%D1%8C?q=1"]);
    expect(await card.locator("img").count()).toBe(0);
    await card.getByRole("link").click();
    await expect.poll(() => harness.opened).toEqual(["https://example.org/%D0%BF%D1%83%D1%82%D1%8C?q=1"]);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(fetched).toEqual([]);
  });

  test("answers of the wrong shape leave the views usable", async ({ page, harness }) => {
    setUp(harness);
    harness.handleUnchecked("server_get_channels", () => [
      null, "канал", 7, { id: "c1", name: 42, subscriber_count: "много", is_subscribed: true },
      { id: "c2", name: { x: 1 }, is_owner: true },
    ]);
    harness.handleUnchecked("server_get_channel_posts", () => [null, { id: "p1", content: { html: "<b>" }, created_at: "вчера" }]);
    await openChannels(page, harness);
    await expect(rows(page)).toHaveText([/42.*0 подп\./, /0 подп\. · Владелец/]);
    await rows(page).nth(1).click();
    await expect(cards(page)).toHaveCount(1);
    await expect(cards(page).first().locator(".chp-date")).toHaveText("");

    // A post answer that is no post: the alert says so and the text stays.
    const boxes = answerBoxes(page);
    harness.handleUnchecked("server_post_channel", () => "ok");
    await composer(page).fill("запись");
    await composer(page).press("Enter");
    await expect.poll(() => boxes).toEqual([{ type: "alert", text: "Ошибка: Сервер вернул неожиданный ответ" }]);
    await expect(composer(page)).toHaveValue("запись");
    await expect(composer(page)).toBeEnabled();

    // A list answer that is no list empties the list without breaking it.
    harness.handleUnchecked("server_get_channels", () => ({ data: "нет" }));
    await list(page).getByRole("searchbox", { name: "Поиск каналов" }).fill("x");
    await list(page).getByRole("tab", { name: "Все" }).click();
    await expect(list(page).getByTestId("channel-list-empty")).toHaveText("Каналов пока нет");
  });
});
