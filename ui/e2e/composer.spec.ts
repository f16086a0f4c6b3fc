// The composer in a real browser: its keys, mentions, polls, stickers, files dropped on the
// chat (and links that must not be followed), voice recording with Chromium's fake
// microphone, and the file transfer window.
import type { Page } from "@playwright/test";
import { test, expect, type Harness } from "./harness";
import { ANNA, BORIS, chat, ME, signIn } from "./frame-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;

async function shot(page: Page, name: string, outputPath: (n: string) => string): Promise<void> {
  await page.screenshot({ path: outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

// A 2×2 PNG, so sticker pictures load without a network.
const PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEJMDEgAcIcACiEAwGKSn6RAAAAAElFTkSuQmCC";

const GROUP = chat(5, null, 0, { group_id: "G1", group_name: "Команда" });

// The chat's own window: the one chat and its composer, whatever the contact list looks like.
async function openChat(page: Page, harness: Harness, id: number): Promise<void> {
  await harness.goto(`/?chat=${id}`);
  await expect(page.getByTestId("composer-input")).toBeVisible();
  await expect(page.getByTestId("composer-input")).toBeFocused();
}

function world(harness: Harness) {
  const w = signIn(harness, { chats: [chat(1, ANNA), GROUP] });
  harness.handle("send_message", () => 100);
  harness.handle("send_group_message", () => null);
  harness.handle("send_typing", () => null);
  harness.handle("send_file", () => 101);
  harness.handle("send_sticker", () => 102);
  harness.handle("get_group_members", () => [
    { group_id: "G1", public_key: ME, nickname: "Mark", is_admin: true, joined_at: 0 },
    { group_id: "G1", public_key: ANNA, nickname: "Marina", is_admin: false, joined_at: 0 },
    { group_id: "G1", public_key: BORIS, nickname: "boris", is_admin: false, joined_at: 0 },
    { group_id: "G1", public_key: "TAMKEY", nickname: "Tamara", is_admin: false, joined_at: 0 },
  ]);
  return w;
}

test("keys: Shift+Enter breaks the line, Enter sends once, Ctrl+Enter sends one message", async ({ page, harness }, testInfo) => {
  world(harness);
  await openChat(page, harness, 1);
  const input = page.getByTestId("composer-input");
  const send = page.getByRole("button", { name: "Отправить" });
  await expect(send).toBeDisabled();

  await input.pressSequentially("привет");
  await input.press("Shift+Enter");
  await input.pressSequentially("мир");
  await expect(input).toHaveValue("привет\nмир");
  await expect(send).toBeEnabled();
  expect(harness.calls("send_message")).toHaveLength(0);
  await shot(page, "composer-dark", (n) => testInfo.outputPath(n));

  await input.press("Enter");
  await harness.waitForCall("send_message");
  await expect(input).toHaveValue("");
  await expect(input).toBeFocused();

  await input.pressSequentially("ещё");
  await input.press("Control+Enter");
  await expect(input).toHaveValue("");
  await expect.poll(() => harness.calls("send_message").map((c) => c.args.text)).toEqual(["привет\nмир", "ещё"]);
  expect(harness.calls("send_message")[0].args).toEqual({
    recipientPk: ANNA, text: "привет\nмир", replyTo: null, expireAfter: null, scheduledAt: null,
  });
});

test("the emoji panel and the code block", async ({ page, harness }, testInfo) => {
  world(harness);
  await openChat(page, harness, 1);
  const input = page.getByTestId("composer-input");
  await page.getByRole("button", { name: "Emoji" }).click();
  const panel = page.getByTestId("emoji-panel");
  await expect(panel.getByRole("button")).toHaveCount(40);
  await shot(page, "composer-emoji-dark", (n) => testInfo.outputPath(n));
  await panel.getByRole("button", { name: "🐻" }).click();
  await expect(panel).toBeHidden();
  await expect(input).toHaveValue("🐻");
  await expect(input).toBeFocused();

  await page.getByRole("button", { name: "Вставить блок кода" }).click();
  await input.pressSequentially("ls");
  await expect(input).toHaveValue("🐻```\nls\n```");
});

test("mentions in a group: '@' and two letters list the matching members; a pick fills the handle", async ({ page, harness }) => {
  world(harness);
  await openChat(page, harness, 5);
  await harness.waitForCall("get_group_members");
  const input = page.getByTestId("composer-input");
  await input.pressSequentially("привет @ma");
  const list = page.getByTestId("mention-list");
  await expect(list.getByRole("option")).toHaveText(["M@Marina", "T@Tamara"]);
  await input.press("Space");
  await expect(list).toBeHidden();
  await input.pressSequentially("@TA");
  await list.getByRole("button", { name: /Tamara/ }).click();
  await expect(input).toHaveValue("привет @ma @Tamara ");
  await expect(input).toBeFocused();
  await input.press("Enter");
  const sent = await harness.waitForCall("send_group_message");
  expect(sent.args).toEqual({ groupId: "G1", text: "привет @ma @Tamara" });
});

test("the poll dialog sends its command and resets", async ({ page, harness }, testInfo) => {
  world(harness);
  harness.handle("server_create_poll", () => ({ id: "poll-1" }));
  await openChat(page, harness, 1);
  await page.getByRole("button", { name: "Создать опрос" }).click();
  const dialog = page.getByTestId("poll-dialog");
  const create = dialog.getByRole("button", { name: "Создать" });
  await dialog.getByPlaceholder("Вопрос").fill("Где встречаемся?");
  await dialog.getByPlaceholder("Вариант 1").fill("У метро");
  await expect(create).toBeDisabled();
  await dialog.getByRole("button", { name: "+ Добавить вариант" }).click();
  await dialog.getByPlaceholder("Вариант 2").fill("В кафе");
  await dialog.getByPlaceholder("Вариант 3").fill("Онлайн");
  await dialog.getByLabel("Несколько вариантов").check();
  await expect(create).toBeEnabled();
  await shot(page, "composer-poll-dialog-dark", (n) => testInfo.outputPath(n));
  await create.click();
  const call = await harness.waitForCall("server_create_poll");
  expect(call.args).toEqual({
    chatServerId: "1", question: "Где встречаемся?", options: ["У метро", "В кафе", "Онлайн"],
    isMultiple: true, isAnonymous: false,
  });
  await expect(dialog).toBeHidden();
});

test("the sticker picker sends a sticker of the chosen pack", async ({ page, harness }, testInfo) => {
  world(harness);
  const sticker = (id: string, emoji: string, sort_order: number) => ({ id, pack_id: "p", file_url: PNG, emoji, sort_order });
  harness.handle("server_get_store", () => ({
    sticker_packs: [
      { id: "bears", name: "Медведи", description: "", cover_url: PNG, price: 0, is_free: true, is_active: true,
        is_purchased: true, stickers: [sticker("b2", "😴", 2), sticker("b1", "👋", 1)] },
      { id: "cats", name: "Коты", description: "", cover_url: "", price: 0, is_free: true, is_active: true,
        is_purchased: true, stickers: [sticker("c1", "😺", 1)] },
    ],
    gifts: [],
  }));
  await openChat(page, harness, 1);
  await harness.emit("server-connected", null);
  await harness.waitForCall("server_get_store");

  await page.getByRole("button", { name: "Стикеры" }).click();
  const picker = page.getByTestId("sticker-picker");
  await expect(picker.getByRole("tab")).toHaveCount(2);
  await expect(picker.getByRole("tab", { name: "Медведи" })).toHaveAttribute("aria-selected", "true");
  await expect(picker.getByRole("tab", { name: "Коты" })).toHaveText("Кот");
  await expect(picker.getByTestId("sticker")).toHaveCount(2);
  await expect(picker.getByTestId("sticker").first()).toHaveAttribute("title", "👋");
  await shot(page, "composer-stickers-dark", (n) => testInfo.outputPath(n));

  await picker.getByRole("tab", { name: "Коты" }).click();
  await expect(picker).toBeVisible();
  await picker.getByTestId("sticker").click();
  const call = await harness.waitForCall("send_sticker");
  expect(call.args).toEqual({ recipientPk: ANNA, stickerId: "c1", stickerUrl: PNG });
  await expect(picker).toBeHidden();
});

// Drops as the browser delivers them: a DataTransfer built in the page.
async function dropOn(page: Page, selector: string, kind: "files" | "link", names: string[] = []) {
  return page.evaluate(async ({ selector, kind, names }) => {
    const target = document.querySelector(selector)!;
    const dt = new DataTransfer();
    if (kind === "files") {
      for (const n of names) dt.items.add(new File([`content of ${n}`], n, { type: "text/plain" }));
    } else {
      dt.setData("text/uri-list", "https://example.invalid/phish");
      dt.setData("text/plain", "https://example.invalid/phish");
    }
    const fire = (type: string) => {
      const e = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const entered = fire("dragenter");
    const over = fire("dragover");
    // Let the view draw what the drag-enter asked for.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const overlay = document.querySelector('[data-testid="file-drop-overlay"]') !== null;
    const dropped = fire("drop");
    return { entered, over, overlay, dropped };
  }, { selector, kind, names });
}

test("files dropped on the chat go to the peer one after another, in order", async ({ page, harness }) => {
  world(harness);
  harness.hold("send_file");
  await openChat(page, harness, 1);
  const r = await dropOn(page, "[data-file-drop]", "files", ["a.txt", "b.txt", "c.txt"]);
  expect(r).toEqual({ entered: true, over: true, overlay: true, dropped: true });
  await expect(page.getByTestId("file-drop-overlay")).toBeHidden();

  await expect.poll(() => harness.held("send_file")).toBe(1);
  await harness.release("send_file", 1);
  await expect.poll(() => harness.calls("send_file").length).toBe(2);
  await harness.release("send_file");
  await expect.poll(() => harness.calls("send_file").length).toBe(3);
  expect(harness.calls("send_file").map((c) => c.args)).toEqual(["a.txt", "b.txt", "c.txt"].map((n) => ({
    recipientPk: ANNA, fileName: n, mimeType: "text/plain",
    dataBase64: Buffer.from(`content of ${n}`).toString("base64"),
  })));
});

test("the overlay shows while files are dragged over the chat", async ({ page, harness }, testInfo) => {
  world(harness);
  await openChat(page, harness, 1);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["x"], "x.txt"));
    document.querySelector("[data-file-drop]")!.dispatchEvent(
      new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await expect(page.getByTestId("file-drop-overlay")).toContainText("Перетащите файл для отправки");
  await shot(page, "composer-drop-overlay-dark", (n) => testInfo.outputPath(n));
});

test("a dropped link or text is ignored everywhere and the page stays", async ({ page, harness }) => {
  world(harness);
  await openChat(page, harness, 1);
  const url = page.url();
  for (const target of ["[data-file-drop]", '[data-testid="composer-input"]', "body"]) {
    const r = await dropOn(page, target, "link");
    // Every drop is cancelled at the window, so the browser neither opens nor inserts it.
    expect(r.dropped, target).toBe(true);
    expect(r.over, target).toBe(true);
    expect(r.overlay, target).toBe(false);
  }
  // Files dropped outside the chat do nothing either.
  expect((await dropOn(page, "body", "files", ["x.txt"])).dropped).toBe(true);
  await page.waitForTimeout(200);
  expect(page.url()).toBe(url);
  await expect(page.getByTestId("composer-input")).toHaveValue("");
  expect(harness.calls("send_file")).toHaveLength(0);
  expect(harness.calls("send_message")).toHaveLength(0);
});

test("a file dropped on a group chat sends nothing", async ({ page, harness }) => {
  world(harness);
  await openChat(page, harness, 5);
  expect((await dropOn(page, "[data-file-drop]", "files", ["a.txt"])).dropped).toBe(true);
  await page.waitForTimeout(200);
  expect(harness.calls("send_file")).toHaveLength(0);
});

test.describe("voice", () => {
  // Chromium runs with its fake microphone (see playwright.config.ts); the grant is this
  // test's own.
  test.beforeEach(async ({ page }) => {
    await page.context().grantPermissions(["microphone"]);
    await page.addInitScript(() => {
      const w = window as unknown as { __mic: { asked: number; tracks: MediaStreamTrack[] } };
      w.__mic = { asked: 0, tracks: [] };
      const md = navigator.mediaDevices;
      const real = md.getUserMedia.bind(md);
      md.getUserMedia = async (c?: MediaStreamConstraints) => {
        w.__mic.asked += 1;
        const s = await real(c);
        w.__mic.tracks.push(...s.getTracks());
        return s;
      };
    });
  });

  const mic = (page: Page) => page.evaluate(() => {
    const m = (window as unknown as { __mic: { asked: number; tracks: MediaStreamTrack[] } }).__mic;
    return { asked: m.asked, kinds: m.tracks.map((t) => t.kind), states: m.tracks.map((t) => t.readyState) };
  });

  test("records from the microphone, shows the running time, sends webm and releases the microphone",
    async ({ page, harness }, testInfo) => {
      world(harness);
      await openChat(page, harness, 1);
      expect((await mic(page)).asked).toBe(0);

      const button = page.getByTestId("voice-button");
      await button.click();
      await expect(button).toContainText("●");
      await expect(button).toHaveClass(/recording/);
      // The title and the clock count the same seconds; wait until at least one has passed.
      await expect.poll(async () => {
        const title = (await button.getAttribute("title")) ?? "";
        const n = Number(/^Остановить \((\d+)с\)$/.exec(title)?.[1] ?? -1);
        const clock = `● 00:${String(n).padStart(2, "0")}`;
        return n >= 1 && (await button.textContent()) === clock;
      }).toBe(true);
      expect(await mic(page)).toEqual({ asked: 1, kinds: ["audio"], states: ["live"] });
      await shot(page, "composer-recording-dark", (n) => testInfo.outputPath(n));

      await button.click();
      const call = await harness.waitForCall("send_file");
      expect(call.args.recipientPk).toBe(ANNA);
      expect(call.args.mimeType).toBe("audio/webm");
      expect(String(call.args.fileName)).toMatch(/^voice_\d+\.webm$/);
      const bytes = Buffer.from(String(call.args.dataBase64), "base64");
      expect(bytes.length).toBeGreaterThan(100);
      expect(bytes.subarray(0, 4).toString("hex")).toBe("1a45dfa3"); // the WebM (EBML) signature
      expect((await mic(page)).states).toEqual(["ended"]);
      await expect(button).not.toHaveClass(/recording/);
      await expect(button).toHaveAttribute("title", "Голосовое сообщение");
    });

  test("a refused microphone gives the alert and records nothing", async ({ page, harness }) => {
    world(harness);
    await page.addInitScript(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
    });
    const alerts: string[] = [];
    page.on("dialog", (d) => {
      alerts.push(d.message());
      void d.dismiss();
    });
    await openChat(page, harness, 1);
    await page.getByTestId("voice-button").click();
    await expect.poll(() => alerts).toEqual(["Нет доступа к микрофону"]);
    await expect(page.getByTestId("voice-button")).not.toHaveClass(/recording/);
  });
});

test("the file transfer window lists queued file sends and cancels one", async ({ page, harness }, testInfo) => {
  world(harness);
  const queued = [
    { id: 1, kind: "file", target: ANNA, msg_id: 11, content_type: "file", status: "queued", attempts: 2 },
    { id: 2, kind: "direct", target: BORIS, msg_id: 12, content_type: "text", status: "queued", attempts: 0 },
    { id: 3, kind: "file", target: BORIS, msg_id: 13, content_type: "image", status: "queued", attempts: 0 },
  ];
  harness.handle("get_outbox", () => queued);
  harness.handle("cancel_outbox", (a) => {
    const i = queued.findIndex((r) => r.msg_id === a.msgId);
    if (i >= 0) queued.splice(i, 1);
    return null;
  });
  await harness.goto("/");
  await page.getByRole("button", { name: "Передача файлов" }).click();
  const win = page.getByTestId("file-transfer-window");
  await expect(win).toContainText("Файлы отправляются напрямую (LAN/P2P) или через очередь офлайн‑доставки.");
  const rows = win.getByTestId("transfer-row");
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText("📎 Файл");
  await expect(rows.nth(0)).toContainText(`Кому: ${ANNA.slice(0, 16)}… · попыток: 2`);
  await expect(rows.nth(1)).toContainText("🖼️ Изображение");
  expect((await harness.waitForCall("get_outbox")).args).toEqual({ status: "queued", limit: 200 });
  await shot(page, "file-transfer-window-dark", (n) => testInfo.outputPath(n));

  await rows.nth(0).getByRole("button", { name: "Cancel" }).click();
  expect((await harness.waitForCall("cancel_outbox")).args).toEqual({ msgId: 11 });
  await expect(rows).toHaveCount(1);
  await rows.nth(0).getByRole("button", { name: "Cancel" }).click();
  await expect(win).toContainText("Нет активных передач.");
  await win.getByRole("button", { name: "Закрыть" }).click();
  await expect(win).toBeHidden();
});
