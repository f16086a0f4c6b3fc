// Message bubbles in the open chat: every kind of content, the time line and ticks, day
// separators, reactions and the picker, the link preview, polls and the media gallery.
import type { Page, TestInfo } from "@playwright/test";
import { deflateSync, crc32 } from "node:zlib";
import { test, expect, type Harness } from "./harness";
import { ANNA, ME, chat, contact, message, signIn } from "./frame-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;

async function shot(page: Page, testInfo: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

// A small picture with a colour gradient, so pictures in screenshots look like pictures.
function gradientPng(w: number, h: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const o = y * (w * 3 + 1) + 1 + x * 3;
      raw[o] = Math.round((x / w) * 200) + 40;
      raw[o + 1] = Math.round((y / h) * 160) + 60;
      raw[o + 2] = 180;
    }
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const PICTURE = gradientPng(240, 150);
const payload = (file_name: string, mime_type: string, data: string) => JSON.stringify({ file_name, mime_type, data });

const MARKDOWN = [
  "# План на неделю",
  "**Важно:** *до пятницы* ~~в среду~~, код `make test`",
  "> цитата из письма",
  "> вторая строка цитаты",
  "1. собрать сборку",
  "- проверить https://docs.example/release",
  "```sh",
  "make build && make test",
  "```",
].join("\n");

const POLL = JSON.stringify({
  id: "poll-7", question: "Когда созвон?",
  options: [{ text: "Утром", vote_count: 2 }, { text: "Вечером", vote_count: 1 }, { text: "Завтра", vote_count: 0 }],
  my_votes: [], total_votes: 3, is_multiple: false, is_closed: false, is_anonymous: true,
});

type Row = ReturnType<typeof message>;

// File messages keep their name as text; the payload is what their envelope opens to.
const PAYLOADS: Record<string, string> = {
  report: payload("отчёт-за-март.pdf", "application/pdf", Buffer.from("%PDF-1.4 report").toString("base64")),
  sunset: payload("закат.png", "image/png", PICTURE.toString("base64")),
  voice: payload("голосовое.webm", "audio/webm", "GkXfo59ChoEBQveBAULygQRC84EIQoKEd2VibUKHgQRChYECGFOAZwEAAAAAAAAA"),
};
const envelope = (key: string) => JSON.stringify({ ciphertext: key });

// A history across three days with one message of each kind.
function history(nowSec: number): Row[] {
  const day = 86_400;
  let id = 0;
  const row = (sender: string, text: string, at: number, over: Partial<Row> = {}): Row =>
    ({ ...message(++id, 1, sender, text), timestamp: at, ...over });
  return [
    row(ANNA, "Привет! Это было давно.", nowSec - 3 * day),
    row(ANNA, MARKDOWN, nowSec - day - 600),
    row(ME, "Да, **согласен**. Сделаю сегодня.", nowSec - day - 300, { status: "read", reply_to: 2 }),
    row(ANNA, "Вот что нашёл: https://news.example/story", nowSec - 3600),
    row(ME, "отчёт-за-март.pdf", nowSec - 3000, { content_type: "file", status: "delivered", content: envelope("report") }),
    row(ANNA, "[закат.png]", nowSec - 2400, { content_type: "image", content: envelope("sunset") }),
    row(ANNA, "", nowSec - 2000, { content_type: "sticker", content: "https://cdn.example/sticker.png" }),
    row(ANNA, POLL, nowSec - 1800, { content_type: "poll" }),
    row(ME, "голосовое.webm", nowSec - 1500, { content_type: "audio", status: "sent", content: envelope("voice") }),
    row(ME, "исправленный текст", nowSec - 1200, { status: "failed", edited_at: nowSec - 1100 }),
    row(ANNA, "[Сообщение удалено]", nowSec - 900, { is_deleted: true }),
    row(ME, "Отправлено и прочитано 👍", nowSec - 60, { status: "read" }),
  ];
}

async function openChat(page: Page, harness: Harness, theme: "dark" | "light", rows: (now: number) => Row[] = history) {
  const now = Math.floor(Date.now() / 1000);
  const w = signIn(harness, {
    contacts: [contact(ANNA, "anna", "online", "Аня")],
    chats: [chat(1, ANNA)],
    settings: { theme, notify_sounds: false },
  });
  w.messages[1] = rows(now);
  harness.handle("decrypt_message_text", (a) => {
    const text = PAYLOADS[String((JSON.parse(String(a.encryptedJson)) as { ciphertext?: string }).ciphertext)];
    if (text === undefined) throw new Error("Decryption failed");
    return text;
  });
  harness.handle("get_reactions", () => [
    { id: 1, message_id: 2, sender_key: ME, emoji: "👍", created_at: 0 },
    { id: 2, message_id: 2, sender_key: ANNA, emoji: "👍", created_at: 0 },
    { id: 3, message_id: 2, sender_key: ANNA, emoji: "🔥", created_at: 0 },
  ]);
  harness.handle("fetch_link_preview", () => ({
    url: "https://elsewhere.example/", title: "Новости дня: главное за неделю",
    description: "Подробный разбор событий с комментариями и фотографиями.",
    image: "https://img.example/cover.png", site_name: "news.example",
  }));
  for (const cmd of ["add_reaction_cmd", "remove_reaction_cmd", "send_typing"] as const) harness.handle(cmd, () => null);
  await page.emulateMedia({ colorScheme: theme });
  await page.route((url) => url.hostname !== "127.0.0.1", (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: PICTURE }));
  await page.addInitScript((t) => localStorage.setItem("tarnik_theme", t), theme);
  await harness.goto("/?chat=1");
  await expect(page.getByTestId("chat-view").getByTestId("message-bubble")).toHaveCount(12);
  return w;
}

const bubble = (page: Page, id: number) => page.locator(`[data-msg-id="${id}"]`).getByTestId("message-bubble");

for (const theme of ["dark", "light"] as const) {
  test(`bubbles of every kind in the ${theme} theme`, async ({ page, harness }, testInfo) => {
    await page.setViewportSize({ width: 900, height: 2000 });
    await openChat(page, harness, theme);
    await expect(page.locator("html")).toHaveAttribute("data-theme", theme);

    // Day runs: three days ago, yesterday, today.
    await expect(page.getByTestId("date-separator")).toHaveText([/^\d+ \S+( \d{4} г\.)?$/, "Вчера", "Сегодня"]);
    // Markdown, reply quote and reactions.
    await expect(bubble(page, 2).getByRole("heading", { name: "План на неделю" })).toBeVisible();
    await expect(bubble(page, 2).locator("pre")).toHaveText("make build && make test\n");
    await expect(bubble(page, 3).getByTestId("reply-quote")).toContainText("Аня");
    await expect(page.locator('[data-msg-id="2"]').getByTestId("reactions-bar").getByRole("button"))
      .toHaveText(["👍 2", "🔥 1"]);
    // Link preview, file, picture, sticker, poll, voice.
    await expect(bubble(page, 4).getByTestId("link-preview")).toHaveAttribute("href", "https://news.example/story");
    await expect(bubble(page, 5).getByTestId("file-link")).toHaveText("отчёт-за-март.pdf");
    await expect(bubble(page, 6).getByTestId("inline-image")).toHaveAttribute("alt", "закат.png");
    await expect(bubble(page, 7).getByAltText("sticker")).toBeVisible();
    await expect(bubble(page, 8).getByTestId("poll-card")).toContainText("3 голоса · Анонимный");
    await expect(bubble(page, 9).getByTestId("bubble-audio")).toBeVisible();
    // Ticks: read, delivered, sent; "failed" counts as sent; the edited mark; the deleted text.
    await expect(bubble(page, 3).getByTestId("delivery-ticks")).toHaveAttribute("title", "Прочитано");
    await expect(bubble(page, 5).getByTestId("delivery-ticks")).toHaveAttribute("title", "Доставлено");
    await expect(bubble(page, 9).getByTestId("delivery-ticks")).toHaveAttribute("title", "Отправлено");
    await expect(bubble(page, 10).getByTestId("delivery-ticks")).toHaveAttribute("title", "Отправлено");
    await expect(bubble(page, 10)).toContainText("изм.");
    await expect(bubble(page, 11)).toHaveClass(/deleted/);
    await expect(bubble(page, 8).getByTestId("delivery-ticks")).toHaveCount(0);
    // Own bubbles on the right, others on the left.
    const [own, other] = await Promise.all([bubble(page, 12).boundingBox(), bubble(page, 1).boundingBox()]);
    expect(own!.x + own!.width).toBeGreaterThan(other!.x + other!.width + 300);
    await page.getByTestId("message-list").evaluate((el) => (el.scrollTop = 0));
    await shot(page, testInfo, `bubbles-${theme}`);
  });
}

test("the reaction picker, the picture viewer and the media gallery", async ({ page, harness }, testInfo) => {
  await openChat(page, harness, "dark");
  // The smiley opens the picker at the window's edge; a choice reacts through the chat view.
  await page.locator('[data-msg-id="4"]').hover();
  await page.locator('[data-msg-id="4"]').getByTestId("reaction-toggle").click();
  const picker = page.getByTestId("reaction-picker");
  await expect(picker.getByRole("button")).toHaveCount(46);
  const box = await picker.boundingBox();
  expect(box!.x).toBe(16);
  await shot(page, testInfo, "reaction-picker-dark");
  await picker.getByRole("button", { name: "🔥" }).first().click();
  await harness.waitForCall("add_reaction_cmd", (a) => a.msgId === 4 && a.emoji === "🔥");

  // A picture opens full-window; a click on the background closes it.
  await bubble(page, 6).getByTestId("inline-image").click();
  const viewer = page.getByTestId("image-viewer");
  await expect(viewer).toBeVisible();
  await shot(page, testInfo, "image-viewer-dark");
  // (The title bar stays above every layer, so the click goes below it.)
  await viewer.click({ position: { x: 10, y: 300 } });
  await expect(viewer).toHaveCount(0);

  // The gallery finds the picture and the voice message; the file is in its tab.
  await page.getByTitle("Медиагалерея").click();
  const gallery = page.getByTestId("media-gallery");
  await expect(gallery.getByRole("tab")).toHaveText(["Медиа (1)", "Файлы (1)", "Голосовые (1)"]);
  await shot(page, testInfo, "gallery-media-dark");
  await gallery.getByRole("tab", { name: "Файлы (1)" }).click();
  await expect(gallery.getByTestId("media-file")).toContainText("отчёт-за-март.pdf");
  await expect(gallery.getByTestId("media-file")).toContainText("15 B · ");
  await shot(page, testInfo, "gallery-files-dark");
  await gallery.getByRole("tab", { name: "Медиа (1)" }).click();
  await gallery.getByTestId("media-tile").click();
  await expect(page.getByTestId("media-lightbox")).toBeVisible();
  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: "⬇ Скачать" }).click();
  expect((await download).suggestedFilename()).toBe("закат.png");
  await page.getByTestId("media-lightbox").click({ position: { x: 10, y: 300 } });
  await expect(page.getByTestId("media-lightbox")).toHaveCount(0);
  await page.mouse.click(5, 300);
  await expect(gallery).toHaveCount(0);
});

test("a vote in a poll card goes to the server and shows its answer", async ({ page, harness }) => {
  harness.handle("server_vote_poll", (a) => ({
    ...JSON.parse(POLL), my_votes: a.optionIndices, total_votes: 4,
    options: [{ text: "Утром", vote_count: 2 }, { text: "Вечером", vote_count: 2 }, { text: "Завтра", vote_count: 0 }],
  }));
  await openChat(page, harness, "dark");
  const poll = bubble(page, 8).getByTestId("poll-card");
  await expect(poll.getByRole("button", { name: "Проголосовать" })).toBeDisabled();
  await poll.getByTestId("poll-option").nth(1).click();
  await poll.getByRole("button", { name: "Проголосовать" }).click();
  await harness.waitForCall("server_vote_poll", (a) => a.pollId === "poll-7" && JSON.stringify(a.optionIndices) === "[1]");
  await expect(poll.getByTestId("poll-option")).toHaveText(["Утром50%", "✓ Вечером50%", "Завтра0%"]);
  await expect(poll).toContainText("4 голоса · Анонимный");
});
