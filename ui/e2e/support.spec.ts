// The support chat: the 3-second poll that runs while the chat is hidden, the unread marks it
// sets on the sidebar's and the rail's support entries, the conversation itself (order, status
// chip, sending and its failures) and server texts that must stay text.
import type { Page } from "@playwright/test";
import { test, expect, type Harness } from "./harness";
import { openMain, pauseClock, signIn } from "./frame-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;

async function shot(page: Page, name: string, outputPath: (n: string) => string): Promise<void> {
  await page.screenshot({ path: outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

interface Reply { id: number; message: string; created_at: string }
interface Request { id: number; message: string; created_at: string; status: string; replies?: Reply[] | null }

const reply = (id: number, message: string, created_at: string): Reply => ({ id, message, created_at });
const request = (id: number, message: string, created_at: string, status: string, replies: Reply[] = []): Request =>
  ({ id, message, created_at, status, replies });

// The program's answers read this list at call time.
function world(harness: Harness, history: Request[]): Request[] {
  signIn(harness);
  harness.handle("get_messages", () => []);
  harness.handle("get_support_history", () => history);
  return history;
}

const sidebarSupport = (page: Page) => page.getByTestId("sidebar").getByRole("button", { name: "Поддержка", exact: true });
// The rail is the layout's first child; its support button is named like the sidebar's entry.
const railSupport = (page: Page) =>
  page.locator('[data-screen="main"] > :first-child').getByRole("button", { name: "Поддержка", exact: true });
const chat = (page: Page) => page.getByTestId("support-chat");
const entryIds = (page: Page) =>
  chat(page).getByTestId("support-entry").evaluateAll((els) => els.map((e) => e.getAttribute("data-entry-id")));

// How the rail's support button looks, as text and element structure: it must change while an
// answer is unread and look as before once it is read, whatever the mark is drawn with.
function railLook(page: Page): Promise<string> {
  return railSupport(page).evaluate((b) =>
    `${b.textContent}|${Array.from(b.querySelectorAll("*"), (e) => `${e.tagName}.${e.getAttribute("class") ?? ""}`).join(",")}`);
}

const polls = (harness: Harness) => harness.calls("get_support_history").length;

test("the chat polls every 3 s while hidden; a new answer marks the sidebar's and the rail's support entries until opened",
  async ({ page, harness }) => {
    const history = world(harness, [
      request(1, "Не приходят сообщения", "2026-01-01T10:00:00", "open", [reply(11, "Проверьте подключение", "2026-01-01T10:05:00")]),
    ]);
    await page.clock.install();
    await openMain(page, harness);
    await harness.waitForCall("get_support_history");
    await pauseClock(page);
    expect(polls(harness)).toBe(1);
    await expect(chat(page)).toHaveCount(0);
    const readLook = await railLook(page);

    for (const n of [2, 3]) {
      await page.clock.runFor(3000);
      await expect.poll(() => polls(harness)).toBe(n);
    }
    expect(harness.calls("get_support_history").every((c) => Object.keys(c.args).length === 0)).toBe(true);
    // The answer that was there at the first load is not news.
    await expect(sidebarSupport(page).getByTestId("support-unread")).toHaveCount(0);
    expect(await railLook(page)).toBe(readLook);

    history[0].replies!.push(reply(12, "Обновите программу", "2026-01-01T10:20:00"));
    await page.clock.runFor(3000);
    await expect.poll(() => polls(harness)).toBe(4);
    await expect(sidebarSupport(page).getByTestId("support-unread")).toBeVisible();
    await expect.poll(() => railLook(page)).not.toBe(readLook);

    // Opening the chat from the sidebar shows the answer and clears both marks.
    await sidebarSupport(page).click();
    await expect(chat(page)).toBeVisible();
    await expect(chat(page)).toContainText("Обновите программу");
    await expect(sidebarSupport(page).getByTestId("support-unread")).toHaveCount(0);
    await expect.poll(() => railLook(page)).toBe(readLook);

    // An answer that arrives while the chat is open is read at once.
    history[0].replies!.push(reply(13, "Помогло?", "2026-01-01T10:30:00"));
    await page.clock.runFor(3000);
    await expect(chat(page)).toContainText("Помогло?");
    await expect(sidebarSupport(page).getByTestId("support-unread")).toHaveCount(0);

    // Choosing a chat hides support; the poll goes on and the next answer marks it again.
    await page.getByTestId("contact-row").filter({ hasText: "anna" }).click();
    await expect(chat(page)).toHaveCount(0);
    const before = polls(harness);
    history.push(request(2, "Ещё вопрос", "2026-01-01T11:00:00", "open", [reply(21, "Слушаем", "2026-01-01T11:01:00")]));
    await page.clock.runFor(3000);
    await expect.poll(() => polls(harness)).toBe(before + 1);
    await expect(sidebarSupport(page).getByTestId("support-unread")).toBeVisible();
    await expect.poll(() => railLook(page)).not.toBe(readLook);

    // Opening it from the rail reads it as well.
    await railSupport(page).click();
    await expect(chat(page)).toContainText("Слушаем");
    await expect(sidebarSupport(page).getByTestId("support-unread")).toHaveCount(0);
    await expect.poll(() => railLook(page)).toBe(readLook);
  });

test("two answers at the first load while hidden: the second marks the entries unread", async ({ page, harness }) => {
  world(harness, [
    request(1, "Вопрос", "2026-01-01T10:00:00", "open", [reply(11, "Раз", "2026-01-01T10:01:00"), reply(12, "Два", "2026-01-01T10:02:00")]),
  ]);
  await openMain(page, harness);
  await harness.waitForCall("get_support_history");
  await expect(sidebarSupport(page).getByTestId("support-unread")).toBeVisible();
});

test("the conversation: ordered by time, the status chip, sending with a provisional entry, its failure, blank input",
  async ({ page, harness }, testInfo) => {
    const history = world(harness, [
      request(1, "Не открывается чат", "2026-01-01T10:00:00", "resolved", [reply(11, "Исправлено в новой версии", "2026-01-01T12:00:00")]),
      request(2, "Как сменить ник?", "2026-01-01T11:00:00", "in_progress"),
    ]);
    const warnings: string[] = [];
    page.on("console", (m) => {
      if (m.type() === "warning") warnings.push(m.text());
    });
    // The clock keeps running here: harness.release waits on a page timer.
    await page.clock.install();
    await openMain(page, harness);
    await harness.waitForCall("get_support_history");
    await sidebarSupport(page).click();

    await expect(chat(page)).toContainText("Поддержка");
    await expect(chat(page)).toContainText("Служба поддержки Тарник");
    // Requests and replies interleave by time, whatever request a reply answers.
    await expect.poll(() => entryIds(page)).toEqual(["t-1", "t-2", "r-11"]);
    const entry = (id: string) => chat(page).locator(`[data-entry-id="${id}"]`);
    await expect(entry("t-1")).toHaveClass(/user/);
    await expect(entry("r-11")).toHaveClass(/staff/);
    await expect(entry("t-1")).toContainText("10:00 · Решён");
    await expect(entry("r-11").locator(".support-meta")).toHaveText("12:00");
    // The chip shows the last request's status, in its fixed colours.
    const chip = chat(page).getByTestId("support-status");
    await expect(chip).toHaveText("В работе");
    await expect(chip).toHaveCSS("color", "rgb(230, 126, 34)");

    // Sending: the text at once as a provisional entry, the input emptied and held.
    const input = chat(page).getByRole("textbox", { name: "Сообщение в поддержку" });
    const send = chat(page).getByRole("button", { name: "Отправить" });
    await expect(input).toHaveAttribute("placeholder", "Напишите сообщение…");
    await expect(send).toBeDisabled();
    await input.fill("   ");
    await expect(send).toBeDisabled();
    await input.press("Enter");
    expect(harness.calls("send_support_message")).toHaveLength(0);

    harness.hold("send_support_message");
    harness.handle("send_support_message", (a) => {
      history.push(request(3, String(a.message), "2026-01-01T13:00:00", "open"));
      return null;
    });
    await input.fill("  Где мои стикеры?\nКупил вчера  ");
    await input.press("Enter");
    await expect(entry("r-11").locator("xpath=following-sibling::*[1]")).toContainText("Где мои стикеры?");
    await expect(chat(page).locator('[data-entry-id^="tmp-"]')).toHaveClass(/user/);
    await expect(input).toHaveValue("");
    await expect(input).toBeDisabled();
    await expect(send).toBeDisabled();
    // A poll while the message is on its way keeps it on screen.
    await page.clock.runFor(3000);
    await expect(chat(page).locator('[data-entry-id^="tmp-"]')).toHaveCount(1);

    const pollsBefore = polls(harness);
    await harness.release("send_support_message");
    expect(harness.calls("send_support_message").map((c) => c.args)).toEqual([{ message: "Где мои стикеры?\nКупил вчера" }]);
    await expect.poll(() => polls(harness)).toBeGreaterThan(pollsBefore);
    await expect.poll(() => entryIds(page)).toEqual(["t-1", "t-2", "r-11", "t-3"]);
    await expect(chip).toHaveText("Открыт");
    await expect(chip).toHaveCSS("color", "rgb(231, 76, 60)");
    await expect(input).toBeEnabled();

    // Shift+Enter breaks the line instead of sending.
    await input.fill("первая");
    await input.press("Shift+Enter");
    await expect(input).toHaveValue("первая\n");
    expect(harness.calls("send_support_message")).toHaveLength(1);

    // A failed send: the error line, the provisional entry gone, the text kept; the next send
    // clears the line.
    harness.fail("send_support_message", "Send support error: ");
    await input.fill("не дойдёт");
    await send.click();
    await expect(chat(page).getByRole("alert")).toHaveText("Не удалось отправить. Проверьте подключение.");
    await expect(chat(page).locator('[data-entry-id^="tmp-"]')).toHaveCount(0);
    await expect(chat(page).locator("[data-entry-id]").filter({ hasText: "не дойдёт" })).toHaveCount(0);
    // The typed text is back in the input for another try.
    await expect(input).toHaveValue("не дойдёт");
    harness.hold("send_support_message");
    harness.handle("send_support_message", () => null);
    await input.fill("ещё раз");
    await input.press("Enter");
    await expect(chat(page).getByRole("alert")).toHaveCount(0);
    await harness.release("send_support_message");
    await expect(input).toBeEnabled();
    await shot(page, "support-chat-dark", (n) => testInfo.outputPath(n));

    // A failing poll leaves the list as it was and says so only in the log.
    harness.fail("get_support_history", "Support history error: 500 Internal Server Error");
    const shownBefore = await entryIds(page);
    await page.clock.runFor(3000);
    await expect.poll(() => warnings.some((w) => w.includes("support load"))).toBe(true);
    expect(await entryIds(page)).toEqual(shownBefore);
  });

test("support texts stay text; an answer that is not a list is ignored; loading and the empty state",
  async ({ page, harness }, testInfo) => {
    const HOSTILE = '<img src=x onerror="window.__pwned=1">';
    harness.hold("get_support_history");
    const history = world(harness, []);
    harness.handle("get_support_history", () => null);
    // Every load waits for the test: one poll answered per call.
    const poll = async () => {
      await page.clock.runFor(3000);
      await expect.poll(() => harness.held("get_support_history")).toBeGreaterThan(0);
      await harness.release("get_support_history");
      harness.hold("get_support_history");
    };
    await page.clock.install();
    await openMain(page, harness);
    await expect.poll(() => harness.held("get_support_history")).toBe(1);
    await sidebarSupport(page).click();
    await expect(chat(page)).toContainText("Загрузка…");

    // The first answer is not a list: the loading ends, nothing else changes.
    await harness.release("get_support_history", 1);
    await expect(chat(page)).not.toContainText("Загрузка…");
    await expect(chat(page).locator(".support-empty")).toContainText("🛡️Служба поддержки");
    await expect(chat(page)).toContainText("Опишите вашу проблему — мы ответим как можно скорее.");
    await expect(chat(page)).toContainText("Ответы приходят здесь же.");
    await expect(chat(page).getByTestId("support-status")).toHaveCount(0);
    await shot(page, "support-empty-dark", (n) => testInfo.outputPath(n));

    history.push(request(1, HOSTILE, "2026-01-01T10:00:00", "<b>weird</b>", [
      reply(11, "**жирный?** <script>window.__pwned=2</script>", "2026-01-01T10:01:00"),
    ]), { id: 2, message: 7, created_at: null, status: 5 } as unknown as Request, "junk" as unknown as Request);
    harness.handle("get_support_history", () => history);
    await poll();
    await expect(chat(page).getByTestId("support-entry")).toHaveCount(3);
    const shown = chat(page).getByTestId("support-entry");
    await expect(shown.filter({ hasText: HOSTILE })).toHaveCount(1);
    await expect(shown.filter({ hasText: "**жирный?** <script>window.__pwned=2</script>" })).toHaveCount(1);
    await expect(chat(page).locator(".support-text img, .support-text script, .support-text strong")).toHaveCount(0);
    // An unknown status is shown as it is, in grey.
    await expect(chat(page).getByTestId("support-status")).toHaveText("<b>weird</b>");

    // Later answers that are not lists leave the list alone.
    harness.handle("get_support_history", () => ({ data: "nope" }));
    await poll();
    await expect(chat(page).getByTestId("support-entry")).toHaveCount(3);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });
