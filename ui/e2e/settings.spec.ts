// The settings page against the harness: the whole record in one save, the looks that show
// at once, the own photo, the key backup, the second factor, the server sessions and the
// sign-out. Where a secret is on the screen, the tests also check where it went.
import type { Locator, Page, TestInfo } from "@playwright/test";
import { test, expect, type Harness } from "./harness";
import { ME, signIn } from "./frame-fixtures";

const PRIVATE_KEY = "4kV7PrivateSeedOfTheBear9999999999999999999";
const OTP_SECRET = "JBSWY3DPEHPK3PXP";
const OTP_AUTH = `otpauth://totp/Tarnik:me?secret=${OTP_SECRET}&issuer=Tarnik`;
const TOKENS = {
  current: "cur7a1b2c3d4e5f6-current-session-token",
  laptop: "lap9z8y7x6w5v4u3-laptop-session-token",
  phone: "phn1q2w3e4r5t6y7-phone-session-token",
};

const STORED = {
  nickname: "Медведь", public_key: ME, status: "online", status_text: "на льдине", lan_enabled: true,
  notify_sounds: true, theme: "system", avatar_data: "", custom_id: "bear", auto_response: "",
  history_enabled: true, allow_list: "", deny_list: "", invisible_list: "", ignore_list: "",
  away_message: "Я отошёл — отвечу позже.", dnd_message: "Не беспокоить — отвечу позже.", theme_skin: "terminal",
};

const screen = (page: Page) => page.locator('[data-screen="settings"]');
const html = (page: Page) => page.locator("html");

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

async function shotOf(part: Locator, testInfo: TestInfo, name: string) {
  await part.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

// The console's lines, for checking that no secret was logged.
function consoleLines(page: Page): string[] {
  const lines: string[] = [];
  page.on("console", (m) => lines.push(m.text()));
  return lines;
}

function world(harness: Harness, settings: Record<string, unknown> = STORED) {
  const w = signIn(harness, { settings: { ...settings } });
  harness.handle("save_settings", () => null);
  harness.handle("server_update_profile", () => null);
  harness.handle("export_keys", () => PRIVATE_KEY);
  harness.handle("server_totp_status", () => ({ enabled: false }));
  return w;
}

async function openSettings(page: Page, harness: Harness) {
  await harness.goto();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  await page.getByRole("navigation", { name: "Разделы" }).getByRole("button", { name: "Настройки" }).click();
  await expect(screen(page)).toBeVisible();
  await expect(page.getByPlaceholder("Ваше имя")).toHaveValue("Медведь");
}

async function openAdvanced(page: Page) {
  await page.getByRole("button", { name: /Расширенные настройки/ }).click();
}

const block = (page: Page, name: string) => page.getByRole("region", { name });

test.beforeEach(async ({ page }) => {
  await page.emulateMedia({ colorScheme: "light" });
});

test.describe("the settings record", () => {
  test("one save sends every key, and theme, skin, contrast and zoom change at once", async ({ page, harness }, testInfo) => {
    world(harness);
    await openSettings(page, harness);
    await expect(html(page)).toHaveAttribute("data-theme", "light");
    await expect(page.getByTestId("settings-public-key")).toHaveText(ME);
    await openAdvanced(page);

    // The looks change on <html> the moment they are chosen, before any save.
    const look = block(page, "Интерфейс");
    await look.getByRole("button", { name: "Тёмная" }).click();
    await expect(html(page)).toHaveAttribute("data-theme", "dark");
    await look.getByRole("button", { name: "Matrix" }).click();
    await expect(html(page)).toHaveAttribute("data-theme-skin", "matrix");
    await look.getByRole("switch", { name: "Высокий контраст" }).click();
    await expect(html(page)).toHaveAttribute("data-contrast", "high");
    await look.getByRole("button", { name: "150%" }).click();
    expect(await html(page).evaluate((e) => e.style.getPropertyValue("zoom"))).toBe("150%");
    expect(await page.evaluate(() => [localStorage.uiScale, localStorage.highContrast])).toEqual(["150", "true"]);
    expect(harness.calls("save_settings")).toEqual([]);

    // The status changes at once as well, without a save.
    await block(page, "Статус").getByRole("button", { name: "Не беспокоить" }).click();
    await harness.waitForCall("set_status", (a) => a.status === "dnd");
    expect(harness.calls("save_settings")).toEqual([]);

    // Every other field.
    await page.getByPlaceholder("Ваше имя").fill("Белый медведь");
    await page.getByPlaceholder("Например: Работаю над проектом").fill("на охоте");
    await page.getByRole("textbox", { name: "Ваш короткий ID" }).fill("ab");
    await expect(page.getByTestId("settings-short-id-error")).toHaveText("Минимум 3 символа");
    await page.getByRole("textbox", { name: "Ваш короткий ID" }).fill("polar_42");
    await expect(page.getByTestId("settings-short-id-error")).toHaveCount(0);
    await look.getByRole("switch", { name: "Звуки уведомлений" }).click();
    const messages = block(page, "Сообщения");
    await messages.getByRole("switch", { name: "История сообщений" }).click();
    await messages.getByLabel("Автоответчик (общий)").fill("Отвечу вечером");
    await messages.getByLabel("Автоответ при статусе «Отошёл»").fill("Ушёл на льдину");
    await messages.getByLabel("Автоответ при статусе «Не беспокоить»").fill("Сплю");
    const privacy = block(page, "Приватность");
    await privacy.getByLabel("Белый список (по одному ключу на строку)").fill("ALLOW1\nALLOW2");
    await privacy.getByLabel("Чёрный список").fill("DENY1");
    await privacy.getByLabel("Невидимка для (ключи)").fill("HIDE1");
    await privacy.getByLabel("Игнор-лист").fill("IGNORE1");
    await shot(page, testInfo, "settings-advanced-dark-matrix");

    await page.getByRole("button", { name: "Сохранить" }).first().click();
    const saved = await harness.waitForCall("save_settings");
    expect(saved.args).toEqual({
      settings: {
        nickname: "Белый медведь", public_key: ME, status: "dnd", status_text: "на охоте", lan_enabled: true,
        notify_sounds: false, theme: "dark", avatar_data: "", custom_id: "polar_42", auto_response: "Отвечу вечером",
        history_enabled: false, allow_list: "ALLOW1\nALLOW2", deny_list: "DENY1", invisible_list: "HIDE1",
        ignore_list: "IGNORE1", away_message: "Ушёл на льдину", dnd_message: "Сплю", theme_skin: "matrix",
      },
    });
    await expect(page.getByRole("button", { name: "✓ Сохранено" })).toHaveCount(2);
    const profile = await harness.waitForCall("server_update_profile", (a) => a.nickname !== null);
    expect(profile.args).toEqual({ nickname: "Белый медведь", avatarUrl: null, statusText: "на охоте", customId: "polar_42" });
    expect(await page.evaluate(() => localStorage.tarnik_theme)).toBe("dark");

    // What was saved stays on leaving.
    await page.getByRole("button", { name: "Назад" }).click();
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
    await expect(html(page)).toHaveAttribute("data-theme", "dark");
    await expect(html(page)).toHaveAttribute("data-theme-skin", "matrix");
  });

  test("a bad short ID blocks the save; an empty one clears it on the server", async ({ page, harness }) => {
    world(harness);
    await openSettings(page, harness);
    await openAdvanced(page);
    const shortId = page.getByRole("textbox", { name: "Ваш короткий ID" });
    for (const [typed, error] of [["ab", "Минимум 3 символа"], ["be-ar", "Только буквы, цифры и _"]]) {
      await shortId.fill(typed);
      await expect(page.getByTestId("settings-short-id-error")).toHaveText(error);
      await page.getByRole("button", { name: "Сохранить" }).last().click();
    }
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    expect(harness.calls("save_settings")).toEqual([]);

    await shortId.fill("");
    await page.getByRole("button", { name: "Сохранить" }).last().click();
    expect((await harness.waitForCall("save_settings")).args.settings).toMatchObject({ custom_id: "" });
    expect((await harness.waitForCall("server_update_profile")).args).toMatchObject({ customId: null });
  });

  test("looks chosen but not saved go back to the stored ones on leaving; a failed save changes nothing",
    async ({ page, harness }) => {
      world(harness, { ...STORED, theme: "light", theme_skin: "amber" });
      harness.fail("save_settings", "database is locked");
      await openSettings(page, harness);
      await expect(html(page)).toHaveAttribute("data-theme-skin", "amber");
      await openAdvanced(page);
      await page.getByRole("button", { name: "Тёмная" }).click();
      await page.getByRole("button", { name: "Purple" }).click();
      await expect(html(page)).toHaveAttribute("data-theme", "dark");
      await expect(html(page)).toHaveAttribute("data-theme-skin", "purple");

      await page.getByRole("button", { name: "Сохранить" }).first().click();
      await harness.waitForCall("save_settings");
      await expect(page.getByRole("button", { name: "Сохранить" })).toHaveCount(2);
      expect(harness.calls("server_update_profile")).toEqual([]);

      await page.getByRole("button", { name: "Назад" }).click();
      await expect(html(page)).toHaveAttribute("data-theme", "light");
      await expect(html(page)).toHaveAttribute("data-theme-skin", "amber");
    });

  test("nothing is saved before the record has loaded, after a failed load, or with a blank name",
    async ({ page, harness }, testInfo) => {
      world(harness);
      await harness.goto();
      await expect(page.locator('[data-screen="main"]')).toBeVisible();
      harness.hold("get_settings");
      await page.getByRole("navigation", { name: "Разделы" }).getByRole("button", { name: "Настройки" }).click();
      await expect(screen(page)).toBeVisible();
      // Still loading: the save would write the form's defaults over the whole record.
      const save = page.getByRole("button", { name: "Сохранить" }).first();
      await expect(save).toBeDisabled();
      await harness.release("get_settings");
      await expect(page.getByPlaceholder("Ваше имя")).toHaveValue("Медведь");
      await expect(save).toBeEnabled();

      // A blank display name is refused where it is typed.
      await page.getByPlaceholder("Ваше имя").fill("   ");
      await save.click();
      await expect(page.getByTestId("settings-nickname-error")).toHaveText("Введите отображаемое имя: оно не может быть пустым");
      await shot(page, testInfo, "settings-blank-name");
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      expect(harness.calls("save_settings")).toEqual([]);
      await page.getByPlaceholder("Ваше имя").fill("Медведица");
      await expect(page.getByTestId("settings-nickname-error")).toHaveCount(0);
      await save.click();
      expect((await harness.waitForCall("save_settings")).args.settings).toMatchObject({ nickname: "Медведица" });

      // A record that cannot be read says so and offers nothing to save.
      await page.getByRole("button", { name: "Назад" }).click();
      harness.fail("get_settings", "database is locked");
      await page.getByRole("navigation", { name: "Разделы" }).getByRole("button", { name: "Настройки" }).click();
      await expect(page.getByTestId("settings-load-error")).toContainText("Не удалось загрузить настройки (database is locked)");
      await openAdvanced(page);
      await expect(page.getByRole("button", { name: /Сохранить|Сохранено/ })).toHaveCount(0);
      await shot(page, testInfo, "settings-load-failed");
      expect(harness.calls("save_settings")).toHaveLength(1);
    });

  test("a profile the server refuses is not shown as saved; without a link the local save stands",
    async ({ page, harness }, testInfo) => {
      world(harness);
      await openSettings(page, harness);
      const save = page.getByRole("button", { name: "Сохранить" }).first();
      harness.fail("server_update_profile", "Update profile failed: 409 Conflict short id taken");
      await save.click();
      await expect(page.getByRole("alert").filter({ hasText: "сервер не принял профиль" }))
        .toHaveText("Сохранено на этом устройстве, но сервер не принял профиль: Update profile failed: 409 Conflict short id taken");
      await expect(page.getByRole("button", { name: "✓ Сохранено" })).toHaveCount(0);
      await shot(page, testInfo, "settings-profile-refused");

      harness.fail("server_update_profile", "Not connected to server");
      await save.click();
      await expect(page.getByRole("button", { name: "✓ Сохранено" })).toHaveCount(1);
      await expect(page.getByText("сервер не принял профиль", { exact: false })).toHaveCount(0);
      expect(harness.calls("save_settings")).toHaveLength(2);
    });

  test("zoom and contrast survive a restart without a save", async ({ page, harness }) => {
    world(harness);
    await openSettings(page, harness);
    await openAdvanced(page);
    await page.getByRole("button", { name: "200%" }).click();
    await page.getByRole("switch", { name: "Высокий контраст" }).click();
    await page.reload();
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
    expect(await html(page).evaluate((e) => e.style.getPropertyValue("zoom"))).toBe("200%");
    await expect(html(page)).toHaveAttribute("data-contrast", "high");
    expect(harness.calls("save_settings")).toEqual([]);
  });
});

test.describe("the own photo", () => {
  const PNG = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");

  test("a picture becomes the photo; other files and large ones are refused with the reason", async ({ page, harness }) => {
    world(harness);
    await openSettings(page, harness);
    const profile = block(page, "Мой профиль");
    await expect(profile).toContainText("PNG, JPEG, GIF или WebP, не больше 256 КБ");
    const file = page.getByTestId("settings-avatar-file");

    await file.setInputFiles({ name: "me.svg", mimeType: "image/svg+xml", buffer: Buffer.from("<svg xmlns='http://www.w3.org/2000/svg'/>") });
    await expect(page.getByTestId("settings-avatar-error")).toHaveText("Это не картинка PNG, JPEG, GIF или WebP");
    // A file named as a picture is still judged by what it holds.
    await file.setInputFiles({ name: "me.png", mimeType: "image/png", buffer: Buffer.from("<html><script>") });
    await expect(page.getByTestId("settings-avatar-error")).toHaveText("Это не картинка PNG, JPEG, GIF или WebP");
    const big = Buffer.concat([PNG, Buffer.alloc(256 * 1024)]);
    await file.setInputFiles({ name: "big.png", mimeType: "image/png", buffer: big });
    await expect(page.getByTestId("settings-avatar-error")).toHaveText("Картинка больше 256 КБ");
    await expect(page.getByTestId("settings-avatar").locator("img")).toHaveCount(0);

    await file.setInputFiles({ name: "me.png", mimeType: "image/png", buffer: PNG });
    await expect(page.getByTestId("settings-avatar-error")).toHaveCount(0);
    const dataUrl = `data:image/png;base64,${PNG.toString("base64")}`;
    await expect(page.getByTestId("settings-avatar").locator("img")).toHaveAttribute("src", dataUrl);
    await page.getByRole("button", { name: "Сохранить" }).click();
    expect((await harness.waitForCall("save_settings")).args.settings).toMatchObject({ avatar_data: dataUrl });

    await profile.getByRole("button", { name: "Удалить фото" }).click();
    await expect(page.getByTestId("settings-avatar").locator("img")).toHaveCount(0);
    await expect(profile.getByRole("button", { name: "Удалить фото" })).toHaveCount(0);
    await page.getByRole("button", { name: "Сохранить" }).click();
    await expect.poll(() => harness.calls("save_settings").length).toBe(2);
    expect(harness.calls("save_settings")[1].args.settings).toMatchObject({ avatar_data: "" });
  });
});

test("the own contact card shows the name being edited, the key and the short ID", async ({ page, harness }) => {
  world(harness);
  await openSettings(page, harness);
  await page.getByPlaceholder("Ваше имя").fill("Умка");
  await page.getByRole("button", { name: "📲 Мой QR-код / Поделиться" }).click();
  const card = page.getByTestId("my-contact-card");
  await expect(card).toContainText("Умка");
  await expect(card).toContainText("@bear");
  await expect(card.getByTestId("my-card-key")).toHaveText(ME);
  await card.getByRole("button", { name: "Закрыть" }).click();
  await expect(card).toHaveCount(0);
});

test("the private key backup: blurred, not selectable, out only by copy or QR, gone with the block", async ({ page, harness }, testInfo) => {
  const logged = consoleLines(page);
  world(harness);
  await openSettings(page, harness);
  // Asked for only when the block is shown.
  expect(harness.calls("export_keys")).toEqual([]);
  await openAdvanced(page);
  const key = page.getByTestId("settings-private-key");
  await expect(key).toHaveText(PRIVATE_KEY);
  expect(await key.evaluate((e) => {
    const css = getComputedStyle(e);
    return [css.filter, css.userSelect];
  })).toEqual(["blur(4px)", "none"]);
  // A select-all over the page does not take it either.
  await page.evaluate(() => document.getSelection()?.selectAllChildren(document.body));
  expect(await page.evaluate(() => document.getSelection()?.toString() ?? "")).not.toContain(PRIVATE_KEY);
  await page.evaluate(() => document.getSelection()?.removeAllRanges());

  await page.getByTestId("settings-copy-private-key").click();
  await expect(page.getByTestId("settings-copy-private-key")).toHaveText("✓");
  expect(await harness.clipboard()).toEqual([PRIVATE_KEY]);

  await page.getByRole("button", { name: "🔲 Показать QR для переноса" }).click();
  const qr = page.getByTestId("settings-key-qr");
  await expect(qr).toHaveAttribute("src", /^data:image\/png;base64,/);
  expect(await qr.evaluate((e: HTMLImageElement) => [e.width, e.height, getComputedStyle(e).imageRendering]))
    .toEqual([220, 220, "pixelated"]);
  await expect(page.getByText("вставьте в «Восстановить из ключей» при первом запуске")).toBeVisible();
  await shotOf(block(page, "Резервная копия ключа / Multi-device"), testInfo, "settings-backup-light");
  await page.getByRole("button", { name: "✕ Скрыть QR" }).click();
  await expect(qr).toHaveCount(0);

  // Closing the block takes the key off the page; it went into no command and no storage.
  await openAdvanced(page);
  expect(await page.content()).not.toContain(PRIVATE_KEY);
  expect(harness.calls().filter((c) => JSON.stringify(c.args).includes(PRIVATE_KEY))).toEqual([]);
  expect(await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }))).not.toContain(PRIVATE_KEY);
  expect(logged.filter((l) => l.includes(PRIVATE_KEY))).toEqual([]);
});

test.describe("the second factor", () => {
  test("set up, a wrong code refused with the server's text, then enabled with the right one", async ({ page, harness }, testInfo) => {
    const logged = consoleLines(page);
    world(harness);
    harness.handle("server_totp_setup", () => ({ otp_auth: OTP_AUTH, secret: OTP_SECRET }));
    harness.handle("server_totp_enable", (a) =>
      a.code === "246810" ? { success: true, enabled: true } : { error: "Неверный или просроченный код" });
    await openSettings(page, harness);
    const totp = block(page, "Двухфакторная аутентификация (2FA)");
    await expect(totp).toContainText("Защитите аккаунт одноразовыми кодами");

    await totp.getByRole("button", { name: "Настроить 2FA" }).click();
    await expect(totp).toContainText("1. Отсканируйте QR-код в приложении-аутентификаторе");
    await expect(totp.getByTestId("settings-totp-qr")).toHaveAttribute("src", /^data:image\/png;base64,/);
    await expect(totp.getByTestId("settings-totp-secret")).toHaveText(OTP_SECRET);
    // The enrolment address feeds the QR only: no link, no text, no attribute holds it.
    expect(await page.content()).not.toContain("otpauth");
    await expect(page.locator("a")).toHaveCount(0);

    const code = totp.getByTestId("settings-totp-code");
    await expect(code).toBeFocused();
    await expect(code).toHaveAttribute("autocomplete", "off");
    const confirm = totp.getByRole("button", { name: "Подтвердить" });
    await code.pressSequentially("12a34x5");
    await expect(code).toHaveValue("12345");
    await expect(confirm).toBeDisabled();
    await code.pressSequentially("9");
    await expect(confirm).toBeEnabled();
    await code.press("Enter");
    await expect(page.getByTestId("settings-totp-error")).toHaveText("Неверный или просроченный код");
    expect(harness.calls("server_totp_enable").map((c) => c.args)).toEqual([{ code: "123459" }]);
    await shotOf(totp, testInfo, "settings-totp-setup-light");

    await code.fill("246810");
    await confirm.click();
    await expect(totp).toContainText("✓ Двухфакторная аутентификация включена");
    await expect(page.getByTestId("settings-totp-error")).toHaveCount(0);
    await expect(totp.getByTestId("settings-totp-qr")).toHaveCount(0);
    expect(logged.filter((l) => l.includes(OTP_SECRET) || l.includes("246810"))).toEqual([]);
  });

  test("a failed enable command reads as a wrong code; a failed set-up shows its text", async ({ page, harness }) => {
    world(harness);
    let setups = 0;
    harness.handle("server_totp_setup", () => {
      if (++setups === 1) throw "Not authenticated";
      return { otp_auth: OTP_AUTH, secret: OTP_SECRET };
    });
    harness.fail("server_totp_enable", "connection reset");
    await openSettings(page, harness);
    const totp = block(page, "Двухфакторная аутентификация (2FA)");
    await totp.getByRole("button", { name: "Настроить 2FA" }).click();
    await expect(page.getByTestId("settings-totp-error")).toHaveText("Not authenticated");
    await totp.getByRole("button", { name: "Настроить 2FA" }).click();
    await totp.getByTestId("settings-totp-code").fill("111111");
    await totp.getByRole("button", { name: "Подтвердить" }).click();
    await expect(page.getByTestId("settings-totp-error")).toHaveText("Неверный код");
    await totp.getByRole("button", { name: "Отмена" }).click();
    await expect(totp.getByRole("button", { name: "Настроить 2FA" })).toBeVisible();
    await expect(page.getByTestId("settings-totp-error")).toHaveCount(0);
  });

  test("switched off with a current code; a refusal shows the server's text", async ({ page, harness }) => {
    world(harness);
    harness.handle("server_totp_status", () => ({ enabled: true }));
    harness.handle("server_totp_disable", (a) => (a.code === "135790" ? { success: true } : { error: "Invalid code" }));
    await openSettings(page, harness);
    const totp = block(page, "Двухфакторная аутентификация (2FA)");
    await totp.getByRole("button", { name: "Отключить 2FA" }).click();
    const code = totp.getByTestId("settings-totp-disable-code");
    await code.fill("000000");
    await totp.getByRole("button", { name: "Отключить", exact: true }).click();
    await expect(page.getByTestId("settings-totp-error")).toHaveText("Invalid code");
    await expect(totp).toContainText("✓ Двухфакторная аутентификация включена");
    await code.fill("135790");
    await totp.getByRole("button", { name: "Отключить", exact: true }).click();
    await expect(totp.getByRole("button", { name: "Настроить 2FA" })).toBeVisible();
    expect(harness.calls("server_totp_disable").map((c) => c.args.code)).toEqual(["000000", "135790"]);
  });
});

test.describe("the server sessions", () => {
  test("one ended, then all the others; tokens are shown cut and sent whole", async ({ page, harness }, testInfo) => {
    const logged = consoleLines(page);
    world(harness);
    let sessions = [
      { token: TOKENS.current, current: true }, { token: TOKENS.laptop, current: false },
      { token: TOKENS.phone, current: false },
    ];
    harness.handle("server_list_sessions", () => sessions);
    harness.handle("server_revoke_session", (a) => {
      sessions = sessions.filter((s) => s.token !== a.sessionToken);
      return { success: true };
    });
    harness.handle("server_revoke_all_sessions", () => {
      sessions = sessions.filter((s) => s.current);
      return { success: true };
    });
    await openSettings(page, harness);
    const box = block(page, "Активные сессии");
    await box.getByRole("button", { name: "Показать сессии" }).click();
    const rows = box.getByTestId("settings-session");
    await expect(rows).toHaveCount(3);
    await expect(rows.nth(0)).toContainText("cur7a1b2…");
    await expect(rows.nth(0)).toContainText("текущая");
    await expect(rows.nth(0).getByRole("button", { name: "Завершить" })).toHaveCount(0);
    await expect(rows.nth(1)).toContainText("lap9z8y7…");
    await shotOf(box, testInfo, "settings-sessions-light");
    for (const t of Object.values(TOKENS)) expect(await page.content()).not.toContain(t);

    await rows.nth(1).getByRole("button", { name: "Завершить" }).click();
    await expect(rows).toHaveCount(2);
    expect(harness.calls("server_revoke_session").map((c) => c.args)).toEqual([{ sessionToken: TOKENS.laptop }]);
    await expect(rows.nth(1)).toContainText("phn1q2w3…");

    await box.getByRole("button", { name: "Завершить все остальные сессии" }).click();
    await expect(rows).toHaveCount(1);
    await expect(rows.nth(0)).toContainText("текущая");
    expect(harness.calls("server_revoke_all_sessions")).toHaveLength(1);
    expect(logged.filter((l) => Object.values(TOKENS).some((t) => l.includes(t)))).toEqual([]);
  });

  test("a revoke the program could not read back asks the list again; a refusal keeps the row", async ({ page, harness }) => {
    const logged = consoleLines(page);
    world(harness);
    let sessions = [{ token: TOKENS.current, current: true }, { token: TOKENS.laptop }, { token: TOKENS.phone }];
    harness.handle("server_list_sessions", () => sessions);
    harness.handle("server_revoke_session", (a) => {
      if (a.sessionToken === TOKENS.phone) return { error: "session not found" };
      // Revoked, but the empty reply body does not decode.
      sessions = sessions.filter((s) => s.token !== a.sessionToken);
      throw `error decoding response body from https://relay.example/api/v1/me/sessions/${a.sessionToken}: EOF while parsing a value at line 1 column 0`;
    });
    await openSettings(page, harness);
    const box = block(page, "Активные сессии");
    await box.getByRole("button", { name: "Показать сессии" }).click();
    const rows = box.getByTestId("settings-session");
    await rows.nth(1).getByRole("button", { name: "Завершить" }).click();
    await expect(rows).toHaveCount(2);
    expect(harness.calls("server_list_sessions")).toHaveLength(2);

    await rows.nth(1).getByRole("button", { name: "Завершить" }).click();
    await expect(page.getByTestId("settings-sessions-error")).toHaveText("session not found");
    await expect(rows).toHaveCount(2);
    // The failure was logged without its text, which names the token in the address.
    expect(logged.some((l) => l.includes("server_revoke_session failed"))).toBe(true);
    expect(logged.filter((l) => l.includes(TOKENS.laptop))).toEqual([]);
  });

  test("an empty list says so", async ({ page, harness }) => {
    world(harness);
    harness.handle("server_list_sessions", () => null);
    await openSettings(page, harness);
    await page.getByRole("button", { name: "Показать сессии" }).click();
    await expect(block(page, "Активные сессии")).toContainText("Нет активных сессий");
  });
});

test("sign-out asks first, then returns to the onboarding", async ({ page, harness }) => {
  world(harness);
  harness.handle("sign_out", () => null);
  await openSettings(page, harness);
  await expect(page.getByTestId("settings-version")).toHaveText("ТАРНИК v2.24.0");
  await page.getByRole("button", { name: "🚪 Выйти из аккаунта" }).click();
  const confirm = page.getByTestId("settings-signout-confirm");
  await expect(confirm).toContainText("Выйти из аккаунта? Ваши данные останутся на устройстве.");
  await confirm.getByRole("button", { name: "Отмена" }).click();
  await expect(confirm).toHaveCount(0);
  expect(harness.calls("sign_out")).toEqual([]);

  await page.getByRole("button", { name: "🚪 Выйти из аккаунта" }).click();
  await confirm.getByRole("button", { name: "Выйти" }).click();
  await expect(page.locator('[data-screen="onboarding"]')).toBeVisible();
  expect(harness.calls("sign_out")).toHaveLength(1);
});

test("the whole screen, dark and light", async ({ page, harness }, testInfo) => {
  world(harness, { ...STORED, theme: "dark" });
  await openSettings(page, harness);
  await expect(html(page)).toHaveAttribute("data-theme", "dark");
  await openAdvanced(page);
  await expect(page.getByTestId("settings-private-key")).toHaveText(PRIVATE_KEY);
  // Tall enough for the whole column (it scrolls inside the page, not the page itself).
  await page.setViewportSize({ width: 1000, height: 2700 });
  await shot(page, testInfo, "settings-dark");
  await shotOf(block(page, "Интерфейс"), testInfo, "settings-interface-dark");
  await page.getByRole("button", { name: "Светлая" }).click();
  await expect(html(page)).toHaveAttribute("data-theme", "light");
  await shot(page, testInfo, "settings-light");
});
