// Voice and video calls: a real call between two pages (fake camera and microphone, the
// signalling carried by the relay), and the window's rules driven by events on one page.
// Media tests keep real time; everything else runs on the page's clock.
import type { Page, TestInfo } from "@playwright/test";
import { ANNA, BORIS, ME, chat, contact, openMain, pauseClock, signIn } from "./frame-fixtures";
import type { Harness } from "./harness";
import { CALL_ROUTES, Relay, expect, refuseMedia, test, withMedia, type SecondPage } from "./relay";

const OFFER = { type: "offer", sdp: "v=0\r\n" };

// "me" (ME) has Аня among the contacts; Аня's page (ANNA) knows ME as "Мирон".
function caller(harness: Harness): void {
  signIn(harness);
}

function callee(harness: Harness, alias = "Мирон"): void {
  signIn(harness, { contacts: [contact(ME, "me", "online", alias)], chats: [chat(1, ME)] });
  harness.handle("get_identity", () => ({ nickname: "anna", public_key: ANNA, has_identity: true }));
}

async function placeCall(page: Page, name: string, kind: "Видеозвонок" | "Голосовой звонок"): Promise<void> {
  // The list names a contact by nickname or by alias.
  await page.getByRole("list", { name: "Контакты" }).getByRole("button", { name: new RegExp(`^(${name})`) }).first().click();
  await page.getByTestId("chat-header").getByRole("button", { name: kind }).click();
}

const callWindow = (page: Page) => page.getByTestId("call-window");
const statusOf = (page: Page) => page.getByTestId("call-status");
const button = (page: Page, name: string) => callWindow(page).getByRole("button", { name, exact: true });

const videoWidth = (page: Page, testId: string) =>
  page.getByTestId(testId).evaluate((v) => (v as HTMLVideoElement).videoWidth);

const seconds = async (page: Page) => {
  const [m, s] = (await statusOf(page).textContent())!.split(":").map(Number);
  return m * 60 + s;
};

async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(name) });
}

// The caller (ME) on `page` and the callee (ANNA) on the second page, both with media and
// their signalling on one relay, each at the main screen.
async function twoPages(page: Page, harness: Harness, second: SecondPage): Promise<Relay> {
  const relay = new Relay(CALL_ROUTES);
  relay.join(harness, ME);
  relay.join(second.harness, ANNA);
  caller(harness);
  callee(second.harness);
  await withMedia(page);
  await withMedia(second.page);
  await openMain(page, harness);
  await openMain(second.page, second.harness);
  return relay;
}

test.describe("a call between two pages", () => {
  // Two browsers' media stacks on a shared machine: slower than a page's usual test.
  test.describe.configure({ timeout: 90_000 });

  test("video: the callee accepts, both timers run and each sees the other; the caller hangs up and both close",
    async ({ page, harness, second }, testInfo) => {
      const relay = await twoPages(page, harness, second);

      await placeCall(page, "Аня|anna", "Видеозвонок");
      await expect(callWindow(page)).toHaveAttribute("data-phase", "outgoing");
      await expect(statusOf(page)).toHaveText("Исходящий звонок…");
      await expect(callWindow(page).getByTestId("call-name")).toHaveText("Аня");
      const invite = await relay.waitFor({ event: "call-invite" });
      expect(invite.args).toMatchObject({ toPk: ANNA, callType: "video", offer: { type: "offer" } });
      expect(String((invite.args.offer as { sdp: string }).sdp)).toContain("m=video");
      await expect.poll(() => videoWidth(page, "call-local-video")).toBeGreaterThan(0);
      await shot(page, testInfo, "call-outgoing.png");

      // The callee's frame opens the window with the caller's name as the callee knows it.
      await expect(callWindow(second.page)).toHaveAttribute("data-phase", "incoming");
      await expect(statusOf(second.page)).toHaveText("📹 Видеозвонок");
      await expect(callWindow(second.page).getByTestId("call-name")).toHaveText("Мирон");
      await expect(second.page.getByTestId("toast")).toContainText("📞 Входящий звонок");
      await expect(button(second.page, "Принять")).toBeVisible();
      await expect(button(second.page, "Отклонить")).toBeVisible();
      await shot(second.page, testInfo, "call-incoming.png");

      await button(second.page, "Принять").click();
      await expect(callWindow(second.page)).toHaveAttribute("data-phase", "active");
      await expect(callWindow(page)).toHaveAttribute("data-phase", "active");
      const answer = await relay.waitFor({ event: "call-answer" });
      expect(answer.args).toMatchObject({ toPk: ME, answer: { type: "answer" } });

      // Media flow: each side's large picture gets the other's frames, and the clocks run.
      await expect.poll(() => videoWidth(second.page, "call-remote-video"), { timeout: 20_000 }).toBeGreaterThan(0);
      await expect.poll(() => videoWidth(page, "call-remote-video"), { timeout: 20_000 }).toBeGreaterThan(0);
      await expect.poll(() => seconds(page), { timeout: 10_000 }).toBeGreaterThan(0);
      await expect.poll(() => seconds(second.page), { timeout: 10_000 }).toBeGreaterThan(0);
      await expect(statusOf(page)).toHaveText(/^\d\d:\d\d$/);
      expect(relay.messages({ event: "call-ice", from: ANNA }).length).toBeGreaterThan(0);

      // Signals from somebody else change nothing on either side.
      for (const [h, p] of [[harness, page], [second.harness, second.page]] as const) {
        await h.emit("call-hangup", { from_pk: BORIS, reason: "hangup" });
        await h.emit("call-answer", { from_pk: BORIS, data: { type: "answer", sdp: "v=0\r\n" } });
        await h.emit("call-ice", { from_pk: BORIS, data: { candidate: "candidate:1 1 udp 1 10.9.9.9 9 typ host", sdpMid: "0" } });
        await expect(callWindow(p)).toHaveAttribute("data-phase", "active");
      }
      const before = await seconds(page);
      await expect.poll(() => seconds(page)).toBeGreaterThan(before);

      // Mute and camera switch the buttons (and the tracks: the unit tests check those).
      await button(page, "Выключить микрофон").click();
      await expect(button(page, "Включить микрофон")).toHaveAttribute("aria-pressed", "true");
      await button(page, "Выключить камеру").click();
      await expect(button(page, "Включить камеру")).toBeVisible();
      await button(page, "Включить микрофон").click();
      await button(page, "Включить камеру").click();
      await page.emulateMedia({ colorScheme: "dark" });
      await shot(page, testInfo, "call-active.png");

      await button(page, "Завершить").click();
      await expect(statusOf(page)).toHaveText("Звонок завершён");
      const hangup = await relay.waitFor({ event: "call-hangup" });
      expect(hangup.args).toEqual({ toPk: ANNA, reason: "hangup" });
      await expect(statusOf(second.page)).toHaveText("Звонок завершён");
      await expect(callWindow(page)).toHaveCount(0);
      await expect(callWindow(second.page)).toHaveCount(0);
      // Both cameras are off again.
      for (const p of [page, second.page]) {
        await expect.poll(() => p.evaluate(() => document.querySelectorAll("video").length)).toBe(0);
      }
    });

  test("voice: the callee declines and the caller's window ends by itself", async ({ page, harness, second }, testInfo) => {
    const relay = await twoPages(page, harness, second);

    await placeCall(page, "Аня|anna", "Голосовой звонок");
    await expect(statusOf(second.page)).toHaveText("📞 Голосовой звонок");
    expect((await relay.waitFor({ event: "call-invite" })).args.callType).toBe("audio");
    await expect(callWindow(page).getByTestId("call-video")).toHaveCount(0);
    await expect(button(page, "Выключить камеру")).toHaveCount(0);
    await shot(page, testInfo, "call-voice-outgoing.png");

    await button(second.page, "Отклонить").click();
    expect((await relay.waitFor({ event: "call-hangup" })).args).toEqual({ toPk: ME, reason: "declined" });
    await expect(statusOf(page)).toHaveText("Звонок завершён");
    await expect(callWindow(second.page)).toHaveCount(0);
    await expect(callWindow(page)).toHaveCount(0);
  });
});

test.describe("one page", () => {
  async function ringing(page: Page, harness: Harness, from = ME, callType = "video"): Promise<void> {
    callee(harness);
    await page.clock.install();
    await openMain(page, harness);
    await pauseClock(page);
    await harness.emit("call-invite", { from_pk: from, call_type: callType, data: OFFER });
    // The window's module loads on demand, and React reveals it on a timer.
    await page.clock.runFor(1000);
    await expect(callWindow(page)).toHaveAttribute("data-phase", "incoming");
  }

  test("declining sends the reason declined and closes the window 0.5 s later, not before", async ({ page, harness }) => {
    harness.handle("send_call_hangup", () => null);
    await ringing(page, harness);
    await button(page, "Отклонить").click();
    expect((await harness.waitForCall("send_call_hangup")).args).toEqual({ toPk: ME, reason: "declined" });
    await expect(statusOf(page)).toHaveText("Звонок завершён");
    await page.clock.runFor(499);
    await expect(callWindow(page)).toBeVisible();
    await page.clock.runFor(1);
    await expect(callWindow(page)).toHaveCount(0);
    expect(harness.calls("send_call_answer")).toEqual([]);
  });

  test("the caller giving up while it rings closes the window 1.5 s later", async ({ page, harness }) => {
    await ringing(page, harness);
    await harness.emit("call-hangup", { from_pk: ME });
    await expect(statusOf(page)).toHaveText("Звонок завершён");
    await page.clock.runFor(1499);
    await expect(callWindow(page)).toBeVisible();
    await page.clock.runFor(1);
    await expect(callWindow(page)).toHaveCount(0);
    expect(harness.calls("send_call_hangup")).toEqual([]);
  });

  test("events from another key, a second invitation, Escape and a click outside leave the ringing call alone",
    async ({ page, harness }) => {
      await ringing(page, harness);
      for (const from of [BORIS, "", ME.toLowerCase()]) {
        await harness.emit("call-hangup", { from_pk: from, reason: "hangup" });
        await harness.emit("call-answer", { from_pk: from, data: { type: "answer", sdp: "v=0" } });
        await harness.emit("call-ice", { from_pk: from, data: { candidate: "x", sdpMid: "0" } });
      }
      await harness.emit("call-hangup", null);
      await harness.emit("call-invite", { from_pk: BORIS, call_type: "audio", data: OFFER });
      await page.evaluate(() => window.dispatchEvent(new Event("tarnik:escape")));
      await page.getByTestId("call-overlay").click({ position: { x: 5, y: 400 } });
      await page.clock.runFor(5000);
      await expect(callWindow(page)).toHaveCount(1);
      await expect(callWindow(page)).toHaveAttribute("data-phase", "incoming");
      await expect(callWindow(page).getByTestId("call-name")).toHaveText("Мирон");
      await expect(statusOf(page)).toHaveText("📹 Видеозвонок");
      // The second caller hears "busy"; this user sees no toast of it.
      expect(harness.calls().filter((c) => c.cmd.startsWith("send_call"))).toEqual([
        { cmd: "send_call_hangup", args: { toPk: BORIS, reason: "busy" } },
      ]);
      await expect(page.getByTestId("toast").filter({ hasText: BORIS.slice(0, 10) })).toHaveCount(0);

      // Once this call has ended, the next invitation gets a window of its own.
      await harness.emit("call-hangup", { from_pk: ME });
      await harness.emit("call-invite", { from_pk: BORIS, call_type: "audio", data: OFFER });
      await expect(callWindow(page).getByTestId("call-name")).toHaveText(BORIS.slice(0, 10));
      await expect(statusOf(page)).toHaveText("📞 Голосовой звонок");
    });

  test("a caller's name is shown as text", async ({ page, harness }) => {
    const name = "<img src=x onerror=alert(1)>Ева";
    callee(harness, name);
    await openMain(page, harness);
    await harness.emit("call-invite", { from_pk: ME, call_type: "audio", data: OFFER });
    await expect(callWindow(page).getByTestId("call-name")).toHaveText(name);
    await expect(callWindow(page).locator("img")).toHaveCount(0);
    expect(await harness.dialogs()).toEqual([]);
  });

  test("a refused camera shows the error and sends no invitation; Завершить closes the window",
    async ({ page, harness }, testInfo) => {
      caller(harness);
      harness.handle("send_call_hangup", () => null);
      await refuseMedia(page);
      await openMain(page, harness);
      await placeCall(page, "Аня|anna", "Видеозвонок");
      await expect(callWindow(page).getByTestId("call-error")).toHaveText("Нет доступа к микрофону/камере");
      await expect(statusOf(page)).toHaveText("Исходящий звонок…");
      await shot(page, testInfo, "call-no-camera.png");
      await button(page, "Завершить").click();
      await expect(callWindow(page)).toHaveCount(0);
      expect(harness.calls("send_call_invite")).toEqual([]);
    });

  test("a failed invitation names the reason and waits for Завершить", async ({ page, harness }) => {
    caller(harness);
    await withMedia(page);
    harness.fail("send_call_invite", "Не подключено к серверу");
    harness.handle("send_call_hangup", () => null);
    await page.clock.install();
    await openMain(page, harness);
    await placeCall(page, "Аня|anna", "Голосовой звонок");
    await expect(callWindow(page).getByTestId("call-error")).toHaveText("Ошибка звонка: Не подключено к серверу");
    await expect(statusOf(page)).toHaveText("Звонок завершён");
    await pauseClock(page);
    await page.clock.runFor(60_000);
    await expect(callWindow(page)).toBeVisible();
    await button(page, "Завершить").click();
    await page.clock.runFor(1499);
    await expect(callWindow(page)).toBeVisible();
    await page.clock.runFor(1);
    await expect(callWindow(page)).toHaveCount(0);
  });

  test("an outgoing call outlives the chat view that placed it", async ({ page, harness }, testInfo) => {
    caller(harness);
    await withMedia(page);
    harness.handle("send_call_invite", () => null);
    harness.handle("send_call_hangup", () => null);
    await openMain(page, harness);
    await placeCall(page, "Аня|anna", "Голосовой звонок");
    await harness.waitForCall("send_call_invite");
    await expect(statusOf(page)).toHaveText("Исходящий звонок…");
    // Ctrl+W closes the last tab and with it the chat view; then the tray's settings item.
    await page.keyboard.press("Control+w");
    await expect(page.getByTestId("chat-view")).toHaveCount(0);
    await harness.emit("navigate", "settings");
    await expect(page.locator('[data-screen="settings"]')).toBeVisible();
    await expect(callWindow(page)).toHaveAttribute("data-phase", "outgoing");
    expect(harness.calls("send_call_hangup")).toEqual([]);
    await shot(page, testInfo, "call-outgoing-over-settings.png");
    await button(page, "Завершить").click();
    expect((await harness.waitForCall("send_call_hangup")).args).toEqual({ toPk: ANNA, reason: "hangup" });
    await expect(callWindow(page)).toHaveCount(0);
  });

  test("a chat window shows no call it cannot answer", async ({ page, harness }) => {
    callee(harness);
    await harness.goto("/?chat=1");
    await expect(page.getByTestId("detached-chat")).toBeVisible();
    await harness.emit("call-invite", { from_pk: ME, call_type: "audio", data: OFFER });
    await harness.emit("nudge", { sender_pk: ME });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    await expect(page.getByTestId("toast")).toHaveCount(0);
    await expect(callWindow(page)).toHaveCount(0);
  });
});
