// The chat tabs and the chat view: tabs and their menu, paging back through a long history,
// drafts, the message menu (forward, edit, delete, reactions, copy, pin), jumps to replied
// messages, the in-chat search, the header's actions and typing notices.
import type { Locator, Page } from "@playwright/test";
import type { GroupMember } from "../store/records";
import { test, expect, type Harness } from "./harness";
import { ANNA, BORIS, ME, chat, contact, expectShook, message, pauseClock, signIn, watchShake, type World } from "./frame-fixtures";

const VIKA = "VIKAKEY333333333333333333333333333333333333";
const GLEB = "GLEBKEY444444444444444444444444444444444444";

type Row = ReturnType<typeof message>;

// A history of n messages, one minute apart, every third one own.
function history(chatId: number, n: number, firstId = 1, text = (i: number) => `сообщение ${i}`): Row[] {
  return Array.from({ length: n }, (_, k) => {
    const id = firstId + k;
    return { ...message(id, chatId, k % 3 === 2 ? ME : chatId === 1 ? ANNA : BORIS, text(id)), timestamp: 1_700_000_000 + id * 60 };
  });
}

// get_messages as the program answers it: the newest `limit` rows older than `before`, or,
// with `beforeId`, older than the row (before, beforeId) in (timestamp, id) order.
function servePages(harness: Harness, world: World): void {
  harness.handle("get_messages", (a) => {
    const all = world.messages[Number(a.chatId)] ?? [];
    const before = a.before === undefined || a.before === null ? Infinity : Number(a.before);
    const beforeId = a.beforeId === undefined || a.beforeId === null ? null : Number(a.beforeId);
    const older = all.filter((m) => m.timestamp < before || (beforeId !== null && m.timestamp === before && m.id < beforeId));
    return older.slice(Math.max(0, older.length - Number(a.limit ?? 50)));
  });
}

function setUp(harness: Harness, world: Partial<World> = {}): World {
  const w = signIn(harness, {
    contacts: [
      contact(ANNA, "anna", "online", "Аня"),
      contact(BORIS, "boris", "away"),
      contact(VIKA, "vika", "offline", "Виктория Петрова"),
      contact(GLEB, "gleb", "offline"),
    ],
    chats: [
      chat(1, ANNA, 0, { last_message: "до завтра" }),
      chat(2, BORIS, 120),
      chat(3, VIKA),
      chat(4, GLEB),
    ],
    ...world,
  });
  servePages(harness, w);
  for (const cmd of ["send_message", "send_typing", "add_reaction_cmd", "remove_reaction_cmd", "edit_message_cmd",
    "delete_message_cmd", "server_pin_message", "server_unpin_message", "send_nudge", "open_chat_window", "delete_chat"] as const) {
    harness.handle(cmd, () => null);
  }
  return w;
}

async function start(page: Page, harness: Harness, path = "/"): Promise<void> {
  await harness.goto(path);
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
}

// The contact list may name a contact by its alias or by its nickname.
const NICKNAMES: Record<string, string> = { "Аня": "anna", "Виктория Петрова": "vika" };

async function openChat(page: Page, name: string): Promise<void> {
  // A contact's row reads its name, then its last message or unread count.
  const either = NICKNAMES[name] ? `(${name}|${NICKNAMES[name]})` : name;
  await page.getByRole("list", { name: "Контакты" }).getByRole("button", { name: new RegExp(`^${either}(\\s|$)`) }).click();
}

const chatView = (page: Page, id?: number) =>
  page.locator(id === undefined ? '[data-testid="chat-view"]' : `[data-testid="chat-view"][data-chat-id="${id}"]`);
const tabs = (page: Page) => page.getByRole("tablist", { name: "Вкладки" }).getByRole("tab");
const composer = (page: Page) => chatView(page).getByPlaceholder("Сообщение");
const row = (page: Page, id: number) => page.locator(`[data-testid="message-list"] [data-msg-id="${id}"]`);
const bubble = (page: Page, id: number) => row(page, id).getByTestId("message-bubble");

// The ids of the rendered messages, in the order drawn.
async function drawnIds(page: Page): Promise<number[]> {
  return page.locator('[data-testid="message-list"] [data-msg-id]').evaluateAll((els) =>
    els.map((e) => Number((e as HTMLElement).dataset.msgId)));
}

async function scrollListTo(page: Page, top: number | "end"): Promise<void> {
  await page.getByTestId("message-list").evaluate((el, t) => {
    el.scrollTop = t === "end" ? el.scrollHeight : (t as number);
  }, top);
}

async function inView(list: Locator, target: Locator): Promise<boolean> {
  const [a, b] = await Promise.all([list.boundingBox(), target.boundingBox()]);
  return !!a && !!b && b.y + b.height > a.y && b.y < a.y + a.height;
}

test.describe("tabs", () => {
  test("one tab draws no bar; labels, badges, menu, close others and close all", async ({ page, harness }) => {
    setUp(harness);
    await start(page, harness);

    await openChat(page, "Аня");
    await expect(chatView(page, 1)).toBeVisible();
    await expect(page.getByTestId("tab-bar")).toHaveCount(0);

    await openChat(page, "boris");
    await openChat(page, "Виктория Петрова");
    await openChat(page, "gleb");
    await expect(tabs(page)).toHaveText([/Аня/, /boris/, /Виктория Пет…/, /gleb/]);
    await expect(tabs(page).nth(1)).toContainText("99+");
    await expect(tabs(page).nth(2)).toHaveAttribute("title", "Виктория Петрова");
    await expect(tabs(page).nth(3)).toHaveAttribute("aria-selected", "true");

    // Pinning through the menu marks the tab and its tooltip.
    await tabs(page).nth(0).click({ button: "right" });
    const menu = page.getByTestId("tab-menu");
    await expect(menu.getByRole("menuitem")).toHaveText(["Перейти в чат", "Закрепить", "Закрыть остальные", "Закрыть"]);
    await menu.getByRole("menuitem", { name: "Закрепить" }).click();
    await expect(tabs(page).nth(0)).toHaveAttribute("title", "Аня (закреплён)");
    await tabs(page).nth(0).click({ button: "right" });
    await expect(page.getByTestId("tab-menu").getByRole("menuitem", { name: "Открепить" })).toBeVisible();
    await page.mouse.click(5, 400);
    await expect(page.getByTestId("tab-menu")).toHaveCount(0);

    // A click switches, the middle button closes.
    await tabs(page).nth(1).click();
    await expect(chatView(page, 2)).toBeVisible();
    await tabs(page).nth(2).click({ button: "middle" });
    await expect(tabs(page)).toHaveText([/Аня/, /boris/, /gleb/]);

    // "✕ Закрыть все" closes the unpinned tabs and leaves the pinned one, which is shown; the
    // chats closed on the way are never loaded.
    const asked = harness.calls("get_messages").length;
    await page.getByRole("button", { name: "✕ Закрыть все" }).click();
    await expect(page.getByTestId("tab-bar")).toHaveCount(0);
    await expect(chatView(page, 1)).toBeVisible();
    expect(harness.calls("get_messages").slice(asked).map((c) => c.args.chatId)).not.toContain(4);

    // "Закрыть остальные" closes pinned tabs too.
    await openChat(page, "boris");
    await openChat(page, "gleb");
    await expect(tabs(page)).toHaveCount(3);
    await expect(page.getByRole("button", { name: "✕ Закрыть все" })).toBeVisible();
    await tabs(page).nth(1).click({ button: "right" });
    await page.getByTestId("tab-menu").getByRole("menuitem", { name: "Закрыть остальные" }).click();
    await expect(page.getByTestId("tab-bar")).toHaveCount(0);
    await expect(chatView(page, 2)).toBeVisible();

    // The danger item closes the tab it was opened on.
    await openChat(page, "gleb");
    await tabs(page).nth(1).click({ button: "right" });
    await page.getByTestId("tab-menu").getByRole("menuitem", { name: "Закрыть", exact: true }).click();
    await expect(page.getByTestId("tab-bar")).toHaveCount(0);
    await expect(chatView(page, 2)).toBeVisible();
  });

  test("dragging a tab onto another moves it there; hovering shows the last message", async ({ page, harness }) => {
    setUp(harness);
    await start(page, harness);
    for (const name of ["Аня", "boris", "gleb"]) await openChat(page, name);
    await expect(tabs(page)).toHaveText([/Аня/, /boris/, /gleb/]);

    await tabs(page).nth(2).dragTo(tabs(page).nth(0));
    await expect(tabs(page)).toHaveText([/gleb/, /Аня/, /boris/]);
    await tabs(page).nth(0).dragTo(tabs(page).nth(2));
    await expect(tabs(page)).toHaveText([/Аня/, /boris/, /gleb/]);
    // The active chat did not change by dragging.
    await expect(chatView(page, 4)).toBeVisible();

    await tabs(page).nth(0).hover();
    await expect(page.getByTestId("tab-preview")).toHaveText(/Аня.*до завтра/);
    await page.mouse.move(600, 500);
    await expect(page.getByTestId("tab-preview")).toHaveCount(0);
    // A chat without a last message has no preview.
    await tabs(page).nth(1).hover();
    await page.waitForTimeout(800);
    await expect(page.getByTestId("tab-preview")).toHaveCount(0);
  });
});

test.describe("tabs follow their chats", () => {
  test("a deleted chat closes its tab and the last remaining tab is shown", async ({ page, harness }) => {
    const w = setUp(harness);
    w.messages[2] = [message(20, 2, BORIS, "от Бориса")];
    await start(page, harness);
    for (const name of ["boris", "gleb", "Аня"]) await openChat(page, name);
    await tabs(page).nth(1).click();
    await chatView(page, 4).getByRole("button", { name: "Удалить чат" }).click();
    w.chats = w.chats.filter((c) => c.id !== 4);
    await page.getByTestId("confirm-dialog").getByRole("button", { name: "Подтвердить" }).click();
    await expect(tabs(page)).toHaveText([/boris/, /Аня/]);
    await expect(chatView(page, 1)).toBeVisible();
    // A send now goes to the chat that is shown.
    await composer(page).fill("дальше");
    await composer(page).press("Enter");
    expect((await harness.waitForCall("send_message")).args).toMatchObject({ recipientPk: ANNA, text: "дальше" });
  });

  test("contacts without a chat: a tab each; the first send turns the tab into the chat and the reply lands there",
    async ({ page, harness }) => {
      const w = setUp(harness, { chats: [chat(1, ANNA)] });
      harness.handle("send_message", (a) => {
        if (a.recipientPk !== GLEB) return null;
        w.chats = [...w.chats, chat(9, GLEB)];
        w.messages[9] = [{ ...message(90, 9, ME, String(a.text)), timestamp: 1_700_000_090 }];
        return 90;
      });
      await start(page, harness);
      await openChat(page, "gleb");
      await openChat(page, "Виктория Петрова");
      await expect(tabs(page)).toHaveText([/gleb/, /Виктория Пет…/]);
      await composer(page).fill("черновик для Вики");
      await tabs(page).nth(0).click();
      await expect(chatView(page)).toHaveAttribute("aria-label", "gleb");
      await expect(composer(page)).toHaveValue("");

      await composer(page).fill("привет");
      await composer(page).press("Enter");
      await expect(chatView(page, 9)).toBeVisible();
      await expect(row(page, 90)).toBeVisible();
      await expect(tabs(page)).toHaveText([/gleb/, /Виктория Пет…/]);
      await expect(tabs(page).nth(0)).toHaveAttribute("aria-selected", "true");

      w.messages[9] = [...w.messages[9], { ...message(91, 9, GLEB, "и тебе"), timestamp: 1_700_000_091 }];
      await harness.emit("new-message", { chat_id: 9, sender_pk: GLEB, sender_name: "gleb", preview: "и тебе" });
      await expect(row(page, 91)).toBeVisible();
      await expect(tabs(page)).toHaveCount(2);
      await tabs(page).nth(1).click();
      await expect(composer(page)).toHaveValue("черновик для Вики");
    });

  test("a file sent to a contact without a chat appears in the chat it created", async ({ page, harness }) => {
    const w = setUp(harness, { chats: [chat(1, ANNA)] });
    harness.handle("send_file", (a) => {
      w.chats = [...w.chats, chat(8, VIKA)];
      w.messages[8] = [{ ...message(80, 8, ME, String(a.fileName)), content_type: "file", timestamp: 1_700_000_080 }];
      return 80;
    });
    await start(page, harness);
    await openChat(page, "Виктория Петрова");
    await page.getByTestId("composer-file-input").setInputFiles({ name: "план.txt", mimeType: "text/plain", buffer: Buffer.from("план") });
    await expect(chatView(page, 8)).toBeVisible();
    await expect(bubble(page, 80)).toContainText("📎 план.txt");
  });

  test("a send still on its way leaves the draft of the chat the user moved to alone", async ({ page, harness }) => {
    setUp(harness);
    harness.hold("send_message");
    await start(page, harness);
    await openChat(page, "boris");
    await openChat(page, "Аня");
    await composer(page).fill("текст");
    await composer(page).press("Enter");
    await harness.waitForCall("send_message");
    await tabs(page).nth(0).click();
    await expect(chatView(page, 2)).toBeVisible();
    await composer(page).fill("текст для Бориса");
    await harness.release("send_message");
    await expect.poll(() => harness.calls("get_chats").length).toBeGreaterThan(1);
    await expect(composer(page)).toHaveValue("текст для Бориса");
    // The chat it was sent from does not offer the sent text again.
    await tabs(page).nth(1).click();
    await expect(composer(page)).toHaveValue("");
  });
});

test.describe("history", () => {
  test("paging back through a long chat: every message once, in order, and the reading position stays",
    async ({ page, harness }) => {
      const w = setUp(harness);
      w.messages[1] = history(1, 180);
      await start(page, harness);
      await openChat(page, "Аня");
      await expect(row(page, 180)).toBeVisible();
      await expect.poll(() => drawnIds(page)).toEqual(Array.from({ length: 50 }, (_, i) => 131 + i));
      const list = page.getByTestId("message-list");
      await expect(list.getByRole("button", { name: "↑ Загрузить ещё" })).toBeVisible();

      // Reaching the top loads the page before, and the message that was at the top stays in view.
      for (const [oldest, expected] of [[131, 81], [81, 31], [31, 1]] as const) {
        await scrollListTo(page, 0);
        await expect(row(page, expected)).toBeAttached();
        expect(await inView(list, row(page, oldest))).toBe(true);
        expect(await inView(list, row(page, expected))).toBe(false);
        await harness.waitForCall("get_messages", (a) => a.before === 1_700_000_000 + oldest * 60 && a.beforeId === oldest);
      }
      // The last page was short: no more offers, no more requests.
      await expect(list.getByRole("button", { name: /Загрузить ещё|Загрузка/ })).toHaveCount(0);
      const asked = harness.calls("get_messages").length;
      await scrollListTo(page, 0);
      await page.waitForTimeout(200);
      expect(harness.calls("get_messages").length).toBe(asked);
      expect(await drawnIds(page)).toEqual(Array.from({ length: 180 }, (_, i) => i + 1));
    });

  test("a burst sent within one second pages back whole: no message of that second is skipped",
    async ({ page, harness }) => {
      const w = setUp(harness);
      // 40 earlier messages, then 100 in one second: the first page boundaries fall inside it.
      w.messages[1] = [
        ...history(1, 40),
        ...history(1, 100, 41).map((m) => ({ ...m, timestamp: 1_700_100_000 })),
      ];
      await start(page, harness);
      await openChat(page, "Аня");
      await expect(row(page, 140)).toBeVisible();
      for (const [oldest, expected] of [[91, 41], [41, 1]] as const) {
        await scrollListTo(page, 0);
        await expect(row(page, expected)).toBeAttached();
        await harness.waitForCall("get_messages", (a) => a.beforeId === oldest);
      }
      await expect(page.getByRole("button", { name: /Загрузить ещё|Загрузка/ })).toHaveCount(0);
      expect(await drawnIds(page)).toEqual(Array.from({ length: 140 }, (_, i) => i + 1));
      await scrollListTo(page, "end");
      await page.screenshot({ path: test.info().outputPath("burst-history.png") });
    });

  test("a chat of exactly 50 offers older history; an empty next page ends the offer", async ({ page, harness }) => {
    const w = setUp(harness);
    w.messages[1] = history(1, 50);
    await start(page, harness);
    await openChat(page, "Аня");
    await expect(page.getByRole("button", { name: "↑ Загрузить ещё" })).toBeAttached();
    await scrollListTo(page, 0);
    await harness.waitForCall("get_messages", (a) => a.before === 1_700_000_060);
    await expect(page.getByRole("button", { name: /Загрузить ещё|Загрузка/ })).toHaveCount(0);
    expect(await drawnIds(page)).toHaveLength(50);

    // A chat of fewer never offers it; an empty one says so.
    await openChat(page, "boris");
    await expect(chatView(page, 2).getByTestId("chat-empty")).toHaveText(/Сообщения зашифрованы E2E\.\s*Напишите первое сообщение!/);
    await expect(page.getByRole("button", { name: "↑ Загрузить ещё" })).toHaveCount(0);
  });

  test("scrolled up, new messages are counted once per list change; at the bottom they scroll in",
    async ({ page, harness }) => {
      const w = setUp(harness);
      w.messages[1] = history(1, 60);
      await start(page, harness);
      await openChat(page, "Аня");
      await expect(row(page, 60)).toBeVisible();
      await scrollListTo(page, 400);
      const down = page.getByTestId("to-bottom");
      await expect(down).toHaveText("↓ Вниз");

      w.messages[1] = [...history(1, 62)];
      await harness.emit("new-message", { chat_id: 1, sender_pk: ANNA, sender_name: "Аня", preview: "x" });
      await expect(row(page, 62)).toBeAttached();
      await expect(down).toHaveText("↓ 1 новых");

      await down.click();
      await expect(down).toHaveCount(0);
      await expect(row(page, 62)).toBeInViewport();

      w.messages[1] = history(1, 63);
      await harness.emit("new-message", { chat_id: 1, sender_pk: ANNA, sender_name: "Аня", preview: "y" });
      await expect(row(page, 63)).toBeInViewport();
      await expect(down).toHaveCount(0);
    });

  test("scrolled back a page, a message in, an own send and a file keep the older pages and the row being read",
    async ({ page, harness }) => {
      const w = setUp(harness);
      w.messages[1] = history(1, 120);
      harness.handle("send_file", () => null);
      await start(page, harness);
      await openChat(page, "Аня");
      await expect(row(page, 120)).toBeVisible();
      await scrollListTo(page, 0);
      await expect(row(page, 21)).toBeAttached();
      const list = page.getByTestId("message-list");
      await row(page, 60).evaluate((el) => el.scrollIntoView({ block: "start" }));
      const top = async () => (await row(page, 60).boundingBox())!.y;
      const before = await top();

      w.messages[1] = history(1, 121);
      await harness.emit("new-message", { chat_id: 1, sender_pk: ANNA, sender_name: "Аня", preview: "x" });
      await expect(row(page, 121)).toBeAttached();
      w.messages[1] = history(1, 122);
      await composer(page).fill("ответ");
      await composer(page).press("Enter");
      await expect(row(page, 122)).toBeAttached();
      w.messages[1] = history(1, 123);
      await page.getByTestId("composer-file-input").setInputFiles({ name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("a") });
      await expect(row(page, 123)).toBeAttached();

      expect(await drawnIds(page)).toEqual(Array.from({ length: 103 }, (_, i) => 21 + i));
      expect(Math.abs((await top()) - before)).toBeLessThanOrEqual(1);
      expect(await inView(list, row(page, 60))).toBe(true);
    });

  test("a click on a reply quote brings the replied message to the middle and marks it", async ({ page, harness }) => {
    const w = setUp(harness);
    const rows = history(1, 50);
    rows[48] = { ...rows[48], reply_to: 3, plaintext: "ответ на третье" };
    rows[49] = { ...rows[49], reply_to: 999, plaintext: "ответ на давно забытое" };
    w.messages[1] = rows;
    await start(page, harness);
    await openChat(page, "Аня");
    await expect(row(page, 49)).toBeVisible();
    await expect(row(page, 3)).not.toBeInViewport();

    const quote = bubble(page, 49).getByRole("button").filter({ hasText: "сообщение 3" });
    await expect(quote).toContainText("Вы");
    await quote.click();
    await expect(row(page, 3)).toHaveClass(/message-jumped/);
    await expect(row(page, 3)).toBeInViewport();
    await expect(row(page, 3)).not.toHaveClass(/message-jumped/);

    // A message that is not loaded has no quote to follow.
    await expect(bubble(page, 50).getByText("сообщение 3")).toHaveCount(0);
  });
});

test.describe("drafts and typing", () => {
  test("a draft is kept per chat, a blank one is removed, and the text survives the view going away",
    async ({ page, harness }) => {
      setUp(harness);
      await start(page, harness);
      await openChat(page, "Аня");
      await composer(page).fill("для Ани");
      await openChat(page, "boris");
      await expect(chatView(page, 2)).toBeVisible();
      await expect(composer(page)).toHaveValue("");
      await composer(page).fill("для Бориса");
      await tabs(page).nth(0).click();
      await expect(composer(page)).toHaveValue("для Ани");
      await tabs(page).nth(1).click();
      await expect(composer(page)).toHaveValue("для Бориса");
      expect(await page.evaluate(() => localStorage.getItem("tarnik_draft_1"))).toBe("для Ани");

      // A blank text removes the key when the chat is left.
      await composer(page).fill("   ");
      await tabs(page).nth(0).click();
      expect(await page.evaluate(() => localStorage.getItem("tarnik_draft_2"))).toBeNull();

      // Closing the last tab keeps what was typed in it.
      await tabs(page).nth(1).click();
      await composer(page).fill("последний");
      await tabs(page).nth(0).getByRole("button", { name: "Закрыть" }).click();
      await expect(page.getByTestId("tab-bar")).toHaveCount(0);
      await page.keyboard.press("Control+w");
      await expect(chatView(page)).toHaveCount(0);
      expect(await page.evaluate(() => localStorage.getItem("tarnik_draft_2"))).toBe("последний");
      await openChat(page, "boris");
      await expect(composer(page)).toHaveValue("последний");
    });

  test("typing sends one notice per change and a single stop 3 s after the last; the peer's typing shows",
    async ({ page, harness }) => {
      await page.clock.install();
      setUp(harness);
      await start(page, harness);
      await openChat(page, "Аня");
      await expect(composer(page)).toBeVisible();
      await pauseClock(page);
      await composer(page).pressSequentially("абв");
      await expect.poll(() => harness.calls("send_typing").map((c) => c.args.isTyping)).toEqual([true, true, true]);
      expect(harness.calls("send_typing")[0].args.recipientPk).toBe(ANNA);
      await page.clock.runFor(2_900);
      expect(harness.calls("send_typing")).toHaveLength(3);
      await page.clock.runFor(200);
      await expect.poll(() => harness.calls("send_typing").map((c) => c.args.isTyping)).toEqual([true, true, true, false]);

      // Sending withdraws the notice at once, and the emptied box sends none.
      await composer(page).pressSequentially("г");
      await composer(page).press("Enter");
      await harness.waitForCall("send_message");
      await expect.poll(() => harness.calls("send_typing").map((c) => c.args.isTyping))
        .toEqual([true, true, true, false, true, false]);
      await page.clock.runFor(5_000);
      expect(harness.calls("send_typing")).toHaveLength(6);

      await harness.emit("typing", { sender_pk: ANNA, is_typing: true });
      await expect(page.getByTestId("chat-status")).toHaveText("печатает...");
      await expect(page.getByTestId("typing-bubble")).toBeVisible();
      await page.clock.runFor(4_100);
      await expect(page.getByTestId("chat-status")).toHaveText("в сети");
      await expect(page.getByTestId("typing-bubble")).toHaveCount(0);
    });
});

test.describe("message menu", () => {
  test("reply, copy, forward, pin, edit, delete and reactions", async ({ page, harness }) => {
    const w = setUp(harness);
    w.messages[1] = [
      message(1, 1, ANNA, "от Ани"),
      { ...message(2, 1, ME, "моё сообщение"), status: "read" },
      { ...message(3, 1, ME, "уже удалено"), is_deleted: true },
    ];
    await start(page, harness);
    await openChat(page, "Аня");
    const menu = page.getByTestId("message-menu");

    // Someone else's message: no edit or delete.
    await bubble(page, 1).click({ button: "right" });
    await expect(menu.getByRole("menuitem")).toHaveText(["👍", "❤️", "😂", "😮", "😢", "🔥", "Ответить", "Копировать",
      "Переслать", "📌 Закрепить"]);

    // Copy.
    await menu.getByRole("menuitem", { name: "Копировать" }).click();
    await expect(menu).toHaveCount(0);
    await expect.poll(() => harness.clipboard()).toEqual(["от Ани"]);

    // Reply: the bar, then the send carries the replied id.
    await bubble(page, 1).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Ответить" }).click();
    await expect(page.getByTestId("reply-bar")).toHaveText(/↩ Ответ на:\s*от Ани/);
    await expect(composer(page)).toBeFocused();
    await composer(page).fill("согласна");
    await composer(page).press("Enter");
    const sent = await harness.waitForCall("send_message");
    expect(sent.args).toMatchObject({ recipientPk: ANNA, text: "согласна", replyTo: 1 });
    await expect(page.getByTestId("reply-bar")).toHaveCount(0);

    // Forward: the dialog filters contacts literally and sends to the chosen one.
    await bubble(page, 1).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Переслать" }).click();
    const dialog = page.getByTestId("forward-dialog");
    await expect(dialog).toContainText("Переслать сообщение");
    await expect(dialog).toContainText("от Ани");
    await dialog.getByPlaceholder("Поиск контактов...").fill("ВИК");
    await expect(dialog.getByRole("listitem")).toHaveText([/Виктория Петрова$/]);
    await dialog.getByPlaceholder("Поиск контактов...").fill(".*");
    await expect(dialog).toContainText("Контакты не найдены");
    await dialog.getByPlaceholder("Поиск контактов...").fill("bor");
    await dialog.getByRole("button", { name: "boris" }).click();
    await expect(dialog).toHaveCount(0);
    await harness.waitForCall("send_message", (a) => a.recipientPk === BORIS);
    expect(harness.calls("send_message").at(-1)!.args).toMatchObject({ recipientPk: BORIS, text: "от Ани", replyTo: null });

    // Pin: the banner and the command with both ids as text; ✕ unpins.
    await bubble(page, 1).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "📌 Закрепить" }).click();
    await expect(page.getByTestId("pinned-banner")).toHaveText(/Закреплено\s*от Ани/);
    expect((await harness.waitForCall("server_pin_message")).args).toEqual({ chatServerId: "1", messageId: "1" });
    await page.getByTestId("pinned-banner").getByRole("button", { name: "Открепить" }).click();
    await expect(page.getByTestId("pinned-banner")).toHaveCount(0);
    expect((await harness.waitForCall("server_unpin_message")).args).toEqual({ chatServerId: "1" });

    // Reactions toggle on the own key's entries; the list itself follows the events.
    await bubble(page, 1).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "👍" }).click();
    expect((await harness.waitForCall("add_reaction_cmd")).args).toEqual({ msgId: 1, chatId: 1, emoji: "👍" });
    await harness.emit("reaction-update", { message_id: 1, sender_pk: ME, emoji: "👍", action: "add" });
    await expect(row(page, 1).getByRole("button", { name: "👍 1" })).toBeVisible();
    await bubble(page, 1).click({ button: "right" });
    await expect(menu.getByRole("menuitem", { name: "👍" })).toHaveAttribute("aria-pressed", "true");
    await menu.getByRole("menuitem", { name: "👍" }).click();
    expect((await harness.waitForCall("remove_reaction_cmd")).args).toEqual({ msgId: 1, chatId: 1, emoji: "👍" });
    // The picker beside the bubble does the same.
    await row(page, 1).getByTitle("Реакция").click();
    await page.getByRole("button", { name: "🔥" }).first().click();
    await harness.waitForCall("add_reaction_cmd", (a) => a.emoji === "🔥");

    // Edit an own message: the editor starts from its text and submits the new one.
    await bubble(page, 2).click({ button: "right" });
    await expect(menu.getByRole("menuitem", { name: "Удалить" })).toBeVisible();
    await menu.getByRole("menuitem", { name: "Редактировать" }).click();
    const editor = row(page, 2).getByRole("textbox");
    await expect(editor).toHaveValue("моё сообщение");
    await editor.fill("моё исправленное сообщение");
    await editor.press("Enter");
    expect((await harness.waitForCall("edit_message_cmd")).args)
      .toEqual({ msgId: 2, chatId: 1, newText: "моё исправленное сообщение" });
    await expect(row(page, 2).getByRole("textbox")).toHaveCount(0);

    // Arrow-up in the empty composer edits the newest own message that is not deleted.
    await composer(page).fill("");
    await composer(page).press("ArrowUp");
    await expect(row(page, 2).getByRole("textbox")).toBeVisible();
    await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
    await expect(row(page, 2).getByRole("textbox")).toHaveCount(0);
    // An edit emptied to nothing is dropped, never sent as a blank message.
    await composer(page).press("ArrowUp");
    await row(page, 2).getByRole("textbox").fill("  ");
    await row(page, 2).getByRole("textbox").press("Enter");
    await expect(row(page, 2).getByRole("textbox")).toHaveCount(0);
    expect(harness.calls("edit_message_cmd")).toHaveLength(1);

    // Delete asks first; cancelling sends nothing, confirming deletes.
    await bubble(page, 2).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Удалить" }).click();
    const confirm = page.getByTestId("confirm-dialog");
    await expect(confirm).toContainText("Удалить это сообщение?");
    await confirm.getByRole("button", { name: "Отмена" }).click();
    await expect(confirm).toHaveCount(0);
    expect(harness.calls("delete_message_cmd")).toEqual([]);
    await bubble(page, 2).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Удалить" }).click();
    await confirm.getByRole("button", { name: "Подтвердить" }).click();
    expect((await harness.waitForCall("delete_message_cmd")).args).toEqual({ msgId: 2, chatId: 1 });
    await expect(row(page, 2)).toContainText("[Сообщение удалено]");

    // A deleted own message offers neither edit nor delete.
    await bubble(page, 3).click({ button: "right" });
    await expect(menu.getByRole("menuitem", { name: "Ответить" })).toBeVisible();
    await expect(menu.getByRole("menuitem", { name: /Редактировать|Удалить/ })).toHaveCount(0);
  });
});

test.describe("file messages", () => {
  // A 1×1 PNG, and the envelope of a received picture that opens to it.
  const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const payload = (name: string) => JSON.stringify({ data: PNG, file_name: name, mime_type: "image/png" });
  const picture = (id: number, chatId: number, name: string): Row => ({
    ...message(id, chatId, ANNA, `[${name}]`), content_type: "image", content: `{"ciphertext":"${name}"}`,
    timestamp: 1_700_000_000 + id * 60,
  });
  const serveEnvelopes = (harness: Harness) =>
    harness.handle("decrypt_message_text", (a) => {
      const m = /"ciphertext":"([^"]+)"/.exec(String(a.encryptedJson));
      if (!m) throw new Error("Decryption failed");
      return payload(m[1]);
    });

  test("a received picture reads as its name for copy, reply, pin, search and export, and is forwarded as a file",
    async ({ page, harness }) => {
      const w = setUp(harness);
      w.messages[1] = [message(1, 1, ANNA, "смотри"), picture(2, 1, "photo.png")];
      serveEnvelopes(harness);
      harness.handle("send_file", () => 9);
      await start(page, harness);
      await openChat(page, "Аня");
      await expect(row(page, 2).locator("img")).toHaveAttribute("src", `data:image/png;base64,${PNG}`);
      const menu = page.getByTestId("message-menu");

      await bubble(page, 2).click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Копировать" }).click();
      await expect.poll(() => harness.clipboard()).toEqual(["📎 photo.png"]);

      await bubble(page, 2).click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Ответить" }).click();
      await expect(page.getByTestId("reply-bar")).toHaveText(/↩ Ответ на:\s*📎 photo\.png×$/);
      await page.getByTestId("reply-bar").getByRole("button", { name: "Отменить ответ" }).click();

      await bubble(page, 2).click({ button: "right" });
      await menu.getByRole("menuitem", { name: "📌 Закрепить" }).click();
      await expect(page.getByTestId("pinned-banner")).toHaveText(/Закреплено\s*📎 photo\.png/);

      // The search finds the name, never the Base64 of the picture.
      await composer(page).press("Control+f");
      const search = page.getByPlaceholder("Поиск по сообщениям...");
      await search.fill("iVBOR");
      await expect(page.getByText("Не найдено")).toBeVisible();
      await search.fill("photo");
      await expect(page.getByText("1 из 1")).toBeVisible();
      await search.press("Escape");

      const [download] = await Promise.all([
        page.waitForEvent("download"),
        chatView(page).getByRole("button", { name: "Экспорт в .txt" }).click(),
      ]);
      const body = await (await import("node:fs/promises")).readFile(await download.path(), "utf8");
      expect(body).toContain(": 📎 photo.png");
      expect(body).not.toContain(PNG.slice(0, 12));

      // Forwarded, it goes to the new contact as the picture itself.
      await bubble(page, 2).click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Переслать" }).click();
      const dialog = page.getByTestId("forward-dialog");
      await expect(dialog).toContainText("📎 photo.png");
      await dialog.getByRole("button", { name: "boris" }).click();
      const sent = await harness.waitForCall("send_file");
      expect(sent.args).toEqual({ recipientPk: BORIS, fileName: "photo.png", mimeType: "image/png", dataBase64: PNG });
      expect(harness.calls("send_message").filter((c) => c.args.recipientPk === BORIS)).toEqual([]);
    });

  test("an own file offers no forward or edit: its bytes went sealed to the peer", async ({ page, harness }) => {
    const w = setUp(harness);
    w.messages[1] = [{ ...message(1, 1, ME, "отчёт.pdf"), content_type: "file", content: '{"sealed":"x"}' }];
    harness.fail("decrypt_message_text", "Decryption failed");
    await start(page, harness);
    await openChat(page, "Аня");
    await expect(bubble(page, 1)).toContainText("📎 отчёт.pdf");
    await bubble(page, 1).click({ button: "right" });
    await expect(page.getByTestId("message-menu").getByRole("menuitem")).toHaveText(["👍", "❤️", "😂", "😮", "😢", "🔥",
      "Ответить", "Копировать", "📌 Закрепить", "Удалить"]);
  });

  test("a reload opens only the files near the view, a few at a time", async ({ page, harness }) => {
    const w = setUp(harness);
    w.messages[1] = Array.from({ length: 50 }, (_, i) => ({ ...picture(i + 1, 1, `p${i + 1}.png`), content_type: "file" }));
    harness.handle("decrypt_message_text", (a) => {
      const name = /"ciphertext":"([^"]+)"/.exec(String(a.encryptedJson))![1];
      return JSON.stringify({ data: "JVBERi0=", file_name: name, mime_type: "application/pdf" });
    });
    harness.hold("decrypt_message_text");
    await start(page, harness);
    await openChat(page, "Аня");
    await expect(row(page, 50)).toBeVisible();
    // Never more than two envelopes open at once, and only for the rows at the end in view.
    await expect.poll(() => harness.held("decrypt_message_text")).toBe(2);
    await page.waitForTimeout(300);
    expect(harness.held("decrypt_message_text")).toBe(2);
    await harness.release("decrypt_message_text");
    await expect(row(page, 50).getByTestId("file-link")).toBeVisible();
    await expect.poll(() => harness.calls("decrypt_message_text").length).toBeGreaterThan(2);
    await page.waitForTimeout(300);
    const opened = harness.calls("decrypt_message_text").map((c) => Number(/p(\d+)\.png/.exec(String(c.args.encryptedJson))![1]));
    expect(opened.length).toBeLessThan(50);
    expect(Math.min(...opened)).toBeGreaterThan(10);
  });
});

test.describe("in-chat search", () => {
  test("takes the text literally: regex characters match themselves; Enter and Shift+Enter wrap",
    async ({ page, harness }) => {
      const w = setUp(harness);
      const texts: Record<number, string> = {
        5: "цена (примерно) 5.00$", 20: "цена 5x00 — не то", 30: "[скобки] и a+b", 40: "ещё раз (примерно) 5.00$",
        45: "ЦЕНА (ПРИМЕРНО) 5.00$",
      };
      w.messages[1] = history(1, 50, 1, (i) => texts[i] ?? `строка ${i}`);
      await start(page, harness);
      await openChat(page, "Аня");
      await expect(row(page, 50)).toBeVisible();

      await page.keyboard.press("Control+f");
      const input = page.getByPlaceholder("Поиск по сообщениям...");
      await expect(input).toBeFocused();
      const count = page.getByTestId("search-count");

      await input.fill("(примерно) 5.00$");
      await expect(count).toHaveText("1 из 3");
      await expect(row(page, 5)).toHaveClass(/search-current/);
      await expect(row(page, 5)).toBeInViewport();
      await expect(row(page, 5).locator("mark")).toHaveText(["(примерно) 5.00$"]);
      await expect(row(page, 45).locator("mark")).toHaveText(["(ПРИМЕРНО) 5.00$"]);
      await expect(row(page, 20).locator("mark")).toHaveCount(0);

      await input.press("Shift+Enter");
      await expect(count).toHaveText("3 из 3");
      await expect(row(page, 45)).toHaveClass(/search-current/);
      await input.press("Enter");
      await expect(count).toHaveText("1 из 3");
      await input.press("Enter");
      await expect(count).toHaveText("2 из 3");
      await expect(row(page, 40)).toHaveClass(/search-current/);

      for (const [q, n] of [["5.00", "1 из 3"], ["a+b", "1 из 1"], ["[скобки]", "1 из 1"], [".*", "Не найдено"],
        ["(", "1 из 3"], ["\\", "Не найдено"]] as const) {
        await input.fill(q);
        await expect(count).toHaveText(n);
      }
      await expect(count).toHaveClass(/cv-search-none/);

      await input.fill("строка 1");
      await input.press("Escape");
      await expect(page.getByTestId("in-chat-search")).toHaveCount(0);
      await expect(page.locator('[data-testid="message-list"] mark')).toHaveCount(0);
      await page.keyboard.press("Control+f");
      await expect(page.getByPlaceholder("Поиск по сообщениям...")).toHaveValue("");
    });
});

test.describe("header", () => {
  test("a direct chat: presence, profile, export, nudge, window, calls and deleting the chat",
    async ({ page, harness }) => {
      const w = setUp(harness);
      w.messages[1] = [message(1, 1, ANNA, "привет"), message(2, 1, ME, "и тебе")];
      await start(page, harness);
      await openChat(page, "Аня");
      const header = page.getByTestId("chat-header");
      await expect(page.getByTestId("chat-title")).toHaveText("Аня");
      await expect(page.getByTestId("chat-status")).toHaveText("в сети");
      await expect(header.getByRole("button")).toHaveCount(10);

      // The profile and the gallery open over the chat.
      harness.handle("get_safety_number", () => "12345 67890");
      harness.handle("get_stealth_list", () => []);
      await header.getByRole("button", { name: "Профиль", exact: true }).click();
      await expect(page.getByTestId("contact-profile")).toBeVisible();
      await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
      await expect(page.getByTestId("contact-profile")).toHaveCount(0);
      await header.getByRole("button", { name: "Медиагалерея" }).click();
      await expect(page.getByRole("dialog", { name: "Медиагалерея" })).toBeVisible();
      await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
      await expect(page.getByRole("dialog", { name: "Медиагалерея" })).toHaveCount(0);

      // Export: a text file named after the chat, with the heading and one line per message.
      const [download] = await Promise.all([
        page.waitForEvent("download"),
        header.getByRole("button", { name: "Экспорт в .txt" }).click(),
      ]);
      expect(download.suggestedFilename()).toMatch(/^tarnik-chat-Аня-\d+\.txt$/);
      const body = await (await import("node:fs/promises")).readFile(await download.path(), "utf8");
      expect(body.split("\n").slice(2)).toEqual([
        "Сообщений: 2", "=".repeat(60), "",
        expect.stringMatching(/^\[.+\] Аня: привет$/), expect.stringMatching(/^\[.+\] me: и тебе$/),
      ]);
      expect(body.startsWith("Tarnik — история чата с Аня\nЭкспортировано: ")).toBe(true);

      await watchShake(page);
      await header.getByRole("button", { name: "Жужжалка (разбудить контакта)" }).click();
      expect((await harness.waitForCall("send_nudge")).args).toEqual({ recipientPk: ANNA });
      await expectShook(page);

      await header.getByRole("button", { name: "Открепить чат в отдельное окно" }).click();
      expect((await harness.waitForCall("open_chat_window")).args).toEqual({ chatId: 1 });

      await header.getByRole("button", { name: "Видеозвонок" }).click();
      harness.handle("send_call_invite", () => null);
      harness.handle("send_call_hangup", () => null);
      await expect(page.getByTestId("call-name")).toHaveText("Аня");
      expect((await harness.waitForCall("send_call_invite")).args).toMatchObject({ toPk: ANNA, callType: "video" });
      await page.getByTestId("call-window").getByRole("button", { name: "Завершить" }).click();
      await expect(page.getByTestId("call-name")).toHaveCount(0);

      // Deleting the chat also drops what was being typed in it.
      await composer(page).fill("неотправленное");
      await header.getByRole("button", { name: "Удалить чат" }).click();
      const confirm = page.getByTestId("confirm-dialog");
      await expect(confirm).toContainText("Удалить этот чат?");
      w.chats = w.chats.filter((c) => c.id !== 1);
      await confirm.getByRole("button", { name: "Подтвердить" }).click();
      expect((await harness.waitForCall("delete_chat")).args).toEqual({ chatId: 1 });
      await expect(chatView(page)).toHaveCount(0);
      await expect(page.getByTestId("welcome")).toBeVisible();
      expect(await page.evaluate(() => localStorage.getItem("tarnik_draft_1"))).toBeNull();
    });

  test("a group: member count, leave, and delete only for an admin", async ({ page, harness }) => {
    const w = setUp(harness, {});
    w.chats = [chat(9, null, 0, { group_id: "G1", group_name: "Клуб" }), chat(10, null, 0, { group_id: "G2" })];
    const members: Record<string, GroupMember[]> = {
      G1: [ME, ANNA, BORIS].map((pk, i) => ({ group_id: "G1", public_key: pk, nickname: pk, is_admin: i === 0, joined_at: 0 })),
      G2: [ME, ANNA].map((pk, i) => ({ group_id: "G2", public_key: pk, nickname: pk, is_admin: i === 1, joined_at: 0 })),
    };
    harness.handle("get_group_members", (a) => members[String(a.groupId)] ?? []);
    harness.handle("leave_group", () => null);
    await harness.goto("/?chat=9");
    const header = page.getByTestId("chat-header");
    await expect(page.getByTestId("chat-title")).toHaveText("Клуб");
    await expect(page.getByTestId("chat-status")).toHaveText("3 участн.");
    await expect(header.getByRole("button", { name: "Удалить группу" })).toBeVisible();
    // A chat window offers no second window.
    await expect(header.getByRole("button", { name: "Открепить чат в отдельное окно" })).toHaveCount(0);
    await expect(header.getByRole("button", { name: "Голосовой звонок" })).toHaveCount(0);
    await header.getByRole("button", { name: "Покинуть группу" }).click();
    await page.getByTestId("confirm-dialog").getByRole("button", { name: "Подтвердить" }).click();
    expect((await harness.waitForCall("leave_group")).args).toEqual({ groupId: "G1" });

    await page.goto("about:blank");
    await harness.goto("/?chat=10");
    await expect(page.getByTestId("chat-title")).toHaveText("Группа (2)");
    await expect(page.getByTestId("chat-status")).toHaveText("2 участн.");
    await expect(header.getByRole("button", { name: "Удалить группу" })).toHaveCount(0);
  });
});

for (const theme of ["dark", "light"] as const) {
  test(`screenshots (${theme}): tabs, the message menu, the forward dialog and the search`, async ({ page, harness }, testInfo) => {
    const w = setUp(harness, { settings: { theme } });
    w.messages[1] = history(1, 60, 1, (i) => (i % 5 === 0 ? `Цена (примерно) ${i}.00$ — обсудим **завтра**` : `сообщение номер ${i}`));
    w.messages[1][59] = { ...w.messages[1][59], reply_to: 55, plaintext: "Да, договорились" };
    await start(page, harness);
    for (const name of ["boris", "Виктория Петрова", "Аня"]) await openChat(page, name);
    await expect(row(page, 60)).toBeVisible();
    await harness.emit("reaction-update", { message_id: 58, sender_pk: ANNA, emoji: "🔥", action: "add" });
    await page.screenshot({ path: testInfo.outputPath(`chat-${theme}.png`) });

    await bubble(page, 58).click({ button: "right" });
    await expect(page.getByTestId("message-menu")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`menu-${theme}.png`) });
    await page.getByTestId("message-menu").getByRole("menuitem", { name: "Переслать" }).click();
    await expect(page.getByTestId("forward-dialog")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath(`forward-${theme}.png`) });
    await page.getByTestId("forward-dialog").getByRole("button", { name: "Закрыть" }).click();

    await page.keyboard.press("Control+f");
    await page.getByPlaceholder("Поиск по сообщениям...").fill("(примерно)");
    await expect(page.getByTestId("search-count")).toHaveText("1 из 9");
    await page.getByPlaceholder("Поиск по сообщениям...").press("Shift+Enter");
    await page.waitForTimeout(400);
    await page.screenshot({ path: testInfo.outputPath(`search-${theme}.png`) });
  });
}
