// The window frame and the program's events: toasts, sounds, desktop notifications, the
// unread count in the title, the tray's hooks, calls, nudges and auto-away.
import { test, expect } from "./harness";
import {
  ANNA, BORIS, CHIME, NUDGE, chat, contact, expectShook, message, openMain, pauseClock, signIn, soundShapes,
  watchShake,
} from "./frame-fixtures";

test.describe("new messages", () => {
  test("a toast and the chime; while hidden, one desktop notification per message, the page's (the program raises none)",
    async ({ page, harness }) => {
      signIn(harness);
      await openMain(page, harness);

      await harness.emit("new-message", { chat_id: 2, msg_id: 10, sender_pk: BORIS, sender_name: "Борис", preview: "привет" });
      const toast = page.getByTestId("toast");
      await expect(toast).toContainText("Борис");
      await expect(toast).toContainText("привет");
      await expect.poll(() => soundShapes(harness)).toEqual([CHIME]);
      expect(harness.notifications).toEqual([]);

      await harness.setHidden(true);
      await harness.emit("new-message", { chat_id: 2, msg_id: 11, sender_pk: BORIS, sender_name: "Борис", preview: "ты тут?" });
      await expect(toast).toHaveCount(2);
      await expect.poll(() => soundShapes(harness)).toEqual([CHIME, CHIME]);
      await expect.poll(() => harness.notifications).toEqual([{ title: "Борис", body: "ты тут?" }]);
      await harness.emit("new-message", { chat_id: 2, msg_id: 12, sender_pk: BORIS, preview: "[Стикер]" });
      await expect(toast).toHaveCount(3);
      await expect.poll(() => harness.notifications).toEqual([
        { title: "Борис", body: "ты тут?" },
        { title: "boris", body: "[Стикер]" },
      ]);
    });

  test("for the contact whose placeholder chat is open, the stored chat takes its place without a toast",
    async ({ page, harness }) => {
      const world = signIn(harness, { chats: [chat(1, ANNA)] });
      world.messages[7] = [message(70, 7, BORIS, "первое сообщение")];
      await openMain(page, harness);

      // Boris has no stored chat yet: the contact list opens the placeholder.
      await page.getByRole("list", { name: "Контакты" }).getByRole("button", { name: "boris" }).click();
      // (Each contact's placeholder has an id of its own below 0.)
      await expect(page.locator(`[data-testid="chat-view"][data-chat-id^="-"]`)).toBeVisible();

      world.chats = [chat(7, BORIS, 1), chat(1, ANNA)];
      await harness.emit("new-message", { chat_id: 7, msg_id: 70, sender_pk: BORIS, sender_name: "boris", preview: "первое" });
      await expect(page.locator(`[data-testid="chat-view"][data-chat-id="7"]`)).toBeVisible();
      await expect(page.getByTestId("message-text")).toHaveText(["первое сообщение"]);
      await expect(page.getByTestId("toast")).toHaveCount(0);
      expect(await harness.sounds()).toEqual([]);
    });

  test("a message whose chat is open reloads it instead of raising a toast", async ({ page, harness }) => {
    const world = signIn(harness);
    world.messages[1] = [message(1, 1, ANNA, "раз")];
    await openMain(page, harness);
    await page.getByRole("list", { name: "Контакты" }).getByRole("button", { name: "anna" }).click();
    await expect(page.getByTestId("message-text")).toHaveText(["раз"]);

    world.messages[1] = [message(1, 1, ANNA, "раз"), message(2, 1, ANNA, "два")];
    await harness.emit("new-message", { chat_id: 1, msg_id: 2, sender_pk: ANNA, sender_name: "Аня", preview: "два" });
    await expect(page.getByTestId("message-text")).toHaveText(["раз", "два"]);
    await expect(page.getByTestId("toast")).toHaveCount(0);
  });
});

test("with sounds off in the settings no event plays a sound", async ({ page, harness }) => {
  const world = signIn(harness, { settings: { theme: "dark", notify_sounds: false } });
  world.contacts = [contact(ANNA, "anna", "offline"), contact(BORIS, "boris", "online")];
  await openMain(page, harness);
  await expect(page.getByTestId("status-button")).toBeVisible();
  await expect.poll(() => harness.calls("get_settings").length).toBeGreaterThanOrEqual(3);
  const atStart = harness.calls("get_settings").length;

  await harness.emit("new-message", { chat_id: 2, sender_pk: BORIS, sender_name: "Борис", preview: "x" });
  await harness.emit("contact-request", { sender_pk: "NEWKEY", nickname: "новичок" });
  await harness.emit("contact-status", { pk: ANNA, status: "online", status_text: "", avatar: "" });
  await harness.emit("contact-status", { pk: BORIS, status: "offline", status_text: "", avatar: "" });
  await harness.emit("group-message", { group_id: "G", chat_id: 5, sender_pk: BORIS, preview: "y" });
  await harness.emit("nudge", { sender_pk: BORIS });
  // The events were handled (their toasts are up) ...
  await expect(page.getByTestId("toast")).toHaveCount(4);
  // ... and the sounds asked the settings first (one read serves sounds asked close
  // together) and stayed silent.
  await expect.poll(() => harness.calls("get_settings").length).toBeGreaterThan(atStart);
  expect(await harness.sounds()).toEqual([]);
});

test("contact-status tones: away→online plays the online tone, away→offline plays nothing, online→offline the offline tone",
  async ({ page, harness }) => {
    const world = signIn(harness);
    world.contacts = [contact(ANNA, "anna", "away"), contact(BORIS, "boris", "away")];
    await openMain(page, harness);
    const tones = async () => (await harness.sounds()).map((r) => r.oscillators.map((o) => `${o.frequency}→${o.ramps.join(",")}`).join());

    await harness.emit("contact-status", { pk: ANNA, status: "online", status_text: "", avatar: "" });
    await expect.poll(tones).toEqual(["660→990"]);

    await harness.emit("contact-status", { pk: BORIS, status: "offline", status_text: "", avatar: "" });
    // Nothing new, even once the settings have been read for it.
    await harness.emit("contact-status", { pk: ANNA, status: "offline", status_text: "", avatar: "" });
    await expect.poll(tones).toEqual(["660→990", "660→440"]);
  });

test("the unread count in the title: 99+ above 99, follows the chats, Tarnik at 0", async ({ page, harness }) => {
  const world = signIn(harness, { chats: [chat(1, ANNA, 100), chat(2, BORIS, 50)] });
  await openMain(page, harness);
  await expect(page).toHaveTitle("(99+) Tarnik");

  world.chats = [chat(1, ANNA, 2), chat(2, BORIS, 1)];
  await harness.emit("outbox-updated", { msg_id: 1, status: "sent" });
  await expect(page).toHaveTitle("(3) Tarnik");

  world.chats = [chat(1, ANNA, 0), chat(2, BORIS, 0)];
  await harness.emit("new-message", { chat_id: 2, sender_pk: BORIS, sender_name: "Борис", preview: "x" });
  await expect(page).toHaveTitle("Tarnik");
});

test.describe("the tray's hooks and events", () => {
  test("unknown pages and statuses are refused: the window stays, no status is sent", async ({ page, harness }) => {
    signIn(harness);
    await openMain(page, harness);

    await page.evaluate(() => {
      const w = window as unknown as { __trayNavigate(p: unknown): void; __trayStatus(s: unknown): void };
      for (const bad of ["", "admin", "Settings", 42, null, { page: "settings" }, ["main"]]) {
        w.__trayNavigate(bad);
        w.__trayStatus(bad);
      }
      w.__trayStatus("busy");
      w.__trayStatus("offline");
    });
    for (const bad of ["", "admin", 42, null, { x: 1 }]) {
      await harness.emitRaw("navigate", bad);
      await harness.emitRaw("tray-status-change", bad);
    }
    await harness.emit("tray-status-change", "online; drop");
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
    await expect(page.getByTestId("welcome")).toBeVisible();
    expect(harness.calls("set_status")).toEqual([]);

    // Known values pass. The tray calls the hook and sends the event: one change, no text.
    await page.evaluate(() => (window as unknown as { __trayStatus(s: string): void }).__trayStatus("dnd"));
    await harness.emit("tray-status-change", "dnd");
    await harness.waitForCall("set_status", (a) => a.status === "dnd");
    expect(harness.calls("set_status").map((c) => c.args)).toEqual([{ status: "dnd" }]);
    await harness.emit("tray-status-change", "invisible");
    await harness.waitForCall("set_status", (a) => a.status === "invisible");
    await harness.emit("navigate", "settings");
    await expect(page.locator('[data-screen="settings"]')).toBeVisible();
    await page.evaluate(() => (window as unknown as { __trayNavigate(p: string): void }).__trayNavigate("main"));
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
  });
});

test.describe("calls and nudges", () => {
  test("a call-invite from an unknown key without a type is an audio call named by the key's first 10 characters",
    async ({ page, harness }) => {
      signIn(harness);
      await openMain(page, harness);

      await harness.emit("call-invite", { call_type: "video", data: { type: "offer", sdp: "v=0" } });
      await harness.emit("call-invite", { from_pk: "", data: {} });
      await expect(page.getByTestId("toast")).toHaveCount(0);
      await expect(page.getByTestId("call-window")).toHaveCount(0);

      await harness.emit("call-invite", { from_pk: "XYZ0123456789UNKNOWN", data: { type: "offer", sdp: "v=0" } });
      await expect(page.getByTestId("call-name")).toHaveText("XYZ0123456");
      await expect(page.getByTestId("call-status")).toHaveText("📞 Голосовой звонок");
      await expect(page.getByTestId("toast")).toContainText("📞 Входящий звонок");
      await expect(page.getByTestId("toast")).toContainText("XYZ0123456");

      harness.handle("send_call_hangup", () => null);
      await page.getByTestId("call-window").getByRole("button", { name: "Отклонить" }).click();
      await expect(page.getByTestId("call-window")).toHaveCount(0);

      await harness.emit("call-invite", { from_pk: ANNA, call_type: "video", data: {} });
      await expect(page.getByTestId("call-name")).toHaveText("Аня");
      await expect(page.getByTestId("call-status")).toHaveText("📹 Видеозвонок");
    });

  test("a nudge shakes the window, buzzes and raises the toast", async ({ page, harness }) => {
    signIn(harness);
    await openMain(page, harness);
    await watchShake(page);
    await harness.emit("nudge", { sender_pk: ANNA });
    await expectShook(page);
    const toast = page.getByTestId("toast");
    await expect(toast).toContainText("🔔 Жужжалка!");
    await expect(toast).toContainText("Аня вас разбудил!");
    await expect.poll(() => soundShapes(harness)).toEqual([NUDGE]);

    await harness.emit("nudge", { sender_pk: "STRANGER" });
    await expect(page.getByTestId("toast").nth(1)).toContainText("Контакт вас разбудил!");
  });
});

test("peer texts in toasts stay text", async ({ page, harness }) => {
  signIn(harness);
  await openMain(page, harness);
  const evil = '<img src=x onerror="window.__pwned=1">';
  await harness.emit("new-message", { chat_id: 2, sender_pk: BORIS, sender_name: evil, preview: `<b>${evil}</b>` });
  await harness.emit("gift-received", { gift_name: evil, from_name: "<i>x</i>", message: "" });
  await expect(page.getByTestId("toast").first()).toContainText(evil);
  await expect(page.getByTestId("toast").nth(1)).toContainText(`Подарок: ${evil}`);
  expect(await page.locator(".toast-stack img, .toast-stack b, .toast-stack i").count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
});

test.describe("auto-away", () => {
  test("five quiet minutes turn online to away; the next key press turns it back", async ({ page, harness }) => {
    await page.clock.install();
    signIn(harness);
    await openMain(page, harness);
    await pauseClock(page);
    // An input starts the five minutes afresh at a known moment.
    await page.keyboard.press("Shift");

    await page.clock.fastForward(299_000);
    expect(harness.calls("set_status")).toEqual([]);
    await page.clock.fastForward(1_000);
    await harness.waitForCall("set_status", (a) => a.status === "away");

    await page.keyboard.press("Shift");
    await harness.waitForCall("set_status", (a) => a.status === "online");
    expect(harness.calls("set_status").map((c) => c.args.status)).toEqual(["away", "online"]);
  });

  test("a status chosen while away is kept at the next input", async ({ page, harness }) => {
    await page.clock.install();
    signIn(harness);
    await openMain(page, harness);

    await page.clock.fastForward(300_000);
    await harness.waitForCall("set_status", (a) => a.status === "away");
    await harness.emit("tray-status-change", "dnd");
    await harness.waitForCall("set_status", (a) => a.status === "dnd");
    await page.keyboard.press("Shift");
    await page.mouse.move(40, 300);
    await page.clock.runFor(1_000);
    expect(harness.calls("set_status").map((c) => c.args.status)).toEqual(["away", "dnd"]);
  });

  test("a chat window runs no idle rule of its own", async ({ page, harness }) => {
    await page.clock.install();
    signIn(harness);
    await harness.goto("/?chat=1");
    await expect(page.getByTestId("detached-chat")).toBeVisible();
    await page.clock.fastForward(900_000);
    await page.keyboard.press("Shift");
    await page.clock.runFor(1_000);
    expect(harness.calls("set_status")).toEqual([]);
  });

  test("the chosen status is restored at start, and idling never lowers it", async ({ page, harness }) => {
    await page.clock.install();
    signIn(harness, { settings: { theme: "dark", status: "dnd", status_text: "в отпуске" } });
    await openMain(page, harness);
    await expect(page.getByTestId("status-button")).toHaveText("Не беспокоить");
    await page.clock.fastForward(600_000);
    await page.keyboard.press("Shift");
    await page.clock.runFor(1_000);
    expect(harness.calls("set_status")).toEqual([]);
  });

  test("an away the idle rule had set gives way to online at the next start", async ({ page, harness }) => {
    const w = signIn(harness, { settings: { theme: "dark", status: "online" } });
    harness.handle("set_status", (a) => {
      w.settings.status = a.status;
      return null;
    });
    await page.clock.install();
    await openMain(page, harness);
    await page.clock.fastForward(300_000);
    await harness.waitForCall("set_status", (a) => a.status === "away");
    // The idle rule and the tray change the state only: no text, so the stored line stays.
    expect(harness.calls("set_status").every((c) => !("text" in c.args))).toBe(true);
    await page.reload();
    await harness.waitForCall("set_status", (a) => a.status === "online");
    await expect(page.getByTestId("status-button")).toHaveText("В сети");
  });

  test("a user who is not online is never set away", async ({ page, harness }) => {
    await page.clock.install();
    signIn(harness);
    await openMain(page, harness);
    await harness.emit("tray-status-change", "na");
    await harness.waitForCall("set_status", (a) => a.status === "na");
    await page.clock.fastForward(600_000);
    await page.keyboard.press("Shift");
    await page.clock.runFor(1_000);
    expect(harness.calls("set_status").map((c) => c.args.status)).toEqual(["na"]);
  });
});
