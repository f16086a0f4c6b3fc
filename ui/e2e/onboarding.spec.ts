// The way in, end to end against the harness: a first start without an identity, a new
// identity with its keys, a restore from a private key, and the e-mail login with its
// second factor. Every test also checks where the secrets went: only into the one command
// that needs them, never into another command or local storage.
import type { Page, TestInfo } from "@playwright/test";
import { test, expect, type Harness } from "./harness";

// RFC 8032 test 1: a seed and its public key, in Base58.
const SEED = "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb";
const SEED_PUB = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";
const NEW_PUB = "9pQwNewBearKeyZx1111111111111111111111111111";
const NEW_SEED = "4kV7PrivateSeedOfTheNewBear22222222222222222";
const PASSWORD = "Very-S3cret-passw0rd";
const TEMP_TOKEN = "temp-token-7f3a";

const card = (page: Page) => page.getByTestId("onboarding-card");

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

// The secret appears in the arguments of `allowed` commands only, and nowhere in local
// storage.
async function expectConfined(page: Page, harness: Harness, secret: string, allowed: string[]) {
  const carriers = harness.calls().filter((c) => JSON.stringify(c.args).includes(secret)).map((c) => c.cmd);
  expect([...new Set(carriers)].sort()).toEqual([...allowed].sort());
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  expect(stored).not.toContain(secret);
}

test.beforeEach(async ({ page }) => {
  await page.emulateMedia({ colorScheme: "dark" });
});

test("a first start creates an identity, shows its keys and lands on the main page", async ({ page, harness }, testInfo) => {
  harness.handle("create_identity", (a) => ({ nickname: a.nickname, public_key: NEW_PUB, has_identity: true }));
  harness.handle("export_keys", () => NEW_SEED);
  const scripts: string[] = [];
  page.on("request", (r) => {
    if (r.resourceType() === "script") scripts.push(r.url());
  });

  await harness.goto();
  await expect(page.locator('[data-screen="onboarding"]')).toBeVisible();
  await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
  await expect(card(page)).toHaveAttribute("data-step", "name");
  expect((await card(page).boundingBox())?.width).toBe(380);
  await expect(page.getByPlaceholder("Ваш никнейм")).toBeFocused();
  await shot(page, testInfo, "1-name");

  await page.getByRole("button", { name: "Начать →" }).click();
  await expect(page.getByRole("alert")).toHaveText("Введите никнейм");
  await shot(page, testInfo, "1-name-error");

  await page.getByPlaceholder("Ваш никнейм").fill("  Белый медведь ");
  await page.keyboard.press("Enter");
  await expect(card(page)).toHaveAttribute("data-step", "keys");
  expect(harness.calls("create_identity").map((c) => c.args)).toEqual([{ nickname: "Белый медведь" }]);
  await expect(page.getByTestId("onboarding-public-key")).toHaveText(NEW_PUB);
  await harness.waitForCall("export_keys");

  await page.getByTestId("copy-public-key").click();
  await expect(page.getByTestId("copy-public-key")).toHaveText("✓");
  expect(await harness.clipboard()).toEqual([NEW_PUB]);

  // The short ID is chosen in the settings; this step has no control that could not save it.
  await expect(page.getByPlaceholder("polarbear")).toHaveCount(0);

  // The QR generator comes with the first QR code, not with the page.
  const before = scripts.length;
  await page.getByRole("button", { name: "🔲 QR для переноса на второе устройство" }).click();
  const qr = page.getByTestId("private-key-qr");
  await expect(qr).toBeVisible();
  expect(scripts.length).toBeGreaterThan(before);
  expect(await qr.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.width, img.height])).toEqual([200, 200, 200]);
  expect(await qr.evaluate((img) => getComputedStyle(img).imageRendering)).toBe("pixelated");
  expect(await qr.evaluate((img) => getComputedStyle(img).backgroundColor)).toBe("rgb(255, 255, 255)");
  await expect(page.getByRole("button", { name: "✕ Скрыть QR" })).toBeVisible();
  await shot(page, testInfo, "2-keys-qr");

  await page.getByTestId("copy-private-key").click();
  await expect(page.getByTestId("copy-private-key")).toHaveText("✓ Скопировано в буфер");
  expect(await harness.clipboard()).toEqual([NEW_PUB, NEW_SEED]);

  await page.getByRole("button", { name: "✕ Скрыть QR" }).click();
  await expect(qr).toHaveCount(0);

  await page.getByRole("button", { name: "Готово ✓" }).click();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  await expect(page.locator('[data-screen="onboarding"]')).toHaveCount(0);
  // Nothing on the page carries the private key any more.
  expect(await page.evaluate((s) => new XMLSerializer().serializeToString(document).includes(s), NEW_SEED)).toBe(false);
  await expectConfined(page, harness, NEW_SEED, []);
});

test("a restore sends the trimmed key under the nickname of its own public key", async ({ page, harness }, testInfo) => {
  harness.handle("import_keys", (a) => ({ nickname: a.nickname, public_key: SEED_PUB, has_identity: true }));
  await harness.goto();
  await page.getByRole("button", { name: "Восстановить из ключей" }).click();
  await expect(card(page)).toHaveAttribute("data-step", "import");

  harness.fail("import_keys", "invalid base58 text");
  await page.getByPlaceholder("Приватный ключ...").fill("0OIl-not-a-key");
  await page.getByRole("button", { name: "Восстановить" }).click();
  await expect(page.getByRole("alert")).toHaveText("Неверный ключ: invalid base58 text");
  await shot(page, testInfo, "3-import-error");

  harness.handle("import_keys", (a) => ({ nickname: a.nickname, public_key: SEED_PUB, has_identity: true }));
  await page.getByPlaceholder("Приватный ключ...").fill(`\n  ${SEED}  \n`);
  await page.getByRole("button", { name: "Восстановить" }).click();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  expect(harness.calls("import_keys").map((c) => c.args)).toEqual([
    { encoded: "0OIl-not-a-key", nickname: "User_" },
    { encoded: SEED, nickname: "User_" + SEED_PUB.slice(0, 8) },
  ]);
  await expectConfined(page, harness, SEED, ["import_keys"]);
});

test("the e-mail login with a second factor: a refused code, then the keys this device lacks", async ({ page, harness }, testInfo) => {
  const user = { nickname: "bear", public_key: "PKBEAR", email: "bear@example.com" };
  harness.handle("server_email_login", (a) =>
    a.password === PASSWORD ? { totp_required: true, temp_token: TEMP_TOKEN } : { error: "invalid credentials" });
  harness.handle("server_totp_verify", (a) => (a.code === "246810" ? { user, token: "session" } : { error: "bad code" }));

  await harness.goto();
  await page.getByRole("button", { name: "Войти через email" }).click();
  await expect(card(page)).toHaveAttribute("data-step", "email-login");
  await expect(page.getByPlaceholder("Email или имя пользователя")).toBeFocused();
  await page.getByPlaceholder("Email или имя пользователя").fill(" bear@example.com ");
  await page.getByPlaceholder("Пароль").fill("wrong");
  await page.getByPlaceholder("Пароль").press("Enter");
  await expect(page.getByRole("alert")).toHaveText("Неверные данные или сервер недоступен");
  await shot(page, testInfo, "4-login-error");

  await page.getByPlaceholder("Пароль").fill(PASSWORD);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(card(page)).toHaveAttribute("data-step", "totp");
  const code = page.getByPlaceholder("000000");
  await expect(code).toBeFocused();
  await code.pressSequentially("12a3b45");
  await expect(code).toHaveValue("12345");
  await expect(page.getByRole("button", { name: "Подтвердить" })).toBeDisabled();
  await shot(page, testInfo, "5-totp");

  await code.press("6");
  await page.getByRole("button", { name: "Подтвердить" }).click();
  await expect(page.getByRole("alert")).toHaveText("Неверный код");
  await shot(page, testInfo, "5-totp-refused");

  await code.fill("246810");
  await code.press("Enter");
  // The account is signed in, but this device holds no keys: no main page that cannot send.
  await expect(card(page)).toHaveAttribute("data-step", "no-keys");
  await shot(page, testInfo, "6-no-keys");
  await page.getByRole("button", { name: "Восстановить из ключей" }).click();
  await expect(card(page)).toHaveAttribute("data-step", "import");

  expect(harness.calls("server_email_login").map((c) => c.args.emailOrUsername)).toEqual([
    "bear@example.com", "bear@example.com",
  ]);
  expect(harness.calls("server_totp_verify").map((c) => c.args)).toEqual([
    { tempToken: TEMP_TOKEN, code: "123456" },
    { tempToken: TEMP_TOKEN, code: "246810" },
  ]);
  expect(await page.evaluate(() => localStorage.getItem("tarnik_email"))).toBe("bear@example.com");
  await expectConfined(page, harness, PASSWORD, ["server_email_login"]);
  await expectConfined(page, harness, TEMP_TOKEN, ["server_totp_verify"]);
  await expectConfined(page, harness, "246810", ["server_totp_verify"]);
});

test("registration: a refusal shows the server's text, a success shows the keys", async ({ page, harness }, testInfo) => {
  let refuse = true;
  harness.handle("create_identity", (a) => ({ nickname: a.nickname, public_key: NEW_PUB, has_identity: true }));
  harness.handle("export_keys", () => NEW_SEED);
  harness.handle("server_email_register", () => (refuse ? { error: "Имя пользователя занято" } : { token: "session" }));

  await harness.goto();
  await page.getByRole("button", { name: "Зарегистрироваться" }).click();
  await expect(card(page)).toHaveAttribute("data-step", "email-register");
  await expect(page.getByPlaceholder("Email", { exact: true })).toBeFocused();
  await page.getByPlaceholder("Email", { exact: true }).fill("bear@example.com");
  await page.getByPlaceholder("Имя пользователя").fill("bear");
  await page.getByPlaceholder("Пароль (минимум 8 символов)").fill(PASSWORD);
  await page.getByPlaceholder("Пароль (минимум 8 символов)").press("Enter");
  await expect(page.getByRole("alert")).toHaveText("Имя пользователя занято");
  await shot(page, testInfo, "6-register-refused");

  refuse = false;
  await page.getByRole("button", { name: "Зарегистрироваться" }).click();
  await expect(card(page)).toHaveAttribute("data-step", "keys");
  await expect(page.getByTestId("onboarding-public-key")).toHaveText(NEW_PUB);
  await harness.waitForCall("export_keys");
  await shot(page, testInfo, "7-keys");
  expect(await page.evaluate(() => localStorage.getItem("tarnik_email"))).toBe("bear@example.com");
  await expectConfined(page, harness, PASSWORD, ["server_email_register"]);
  await expectConfined(page, harness, NEW_SEED, []);
});

test("an e-mail login on a device that holds its keys opens the main page", async ({ page, harness }) => {
  const user = { nickname: "bear", public_key: SEED_PUB, email: "bear@example.com" };
  harness.handle("server_email_login", () => ({ user, token: "session" }));
  await harness.goto();
  await expect(card(page)).toHaveAttribute("data-step", "name");
  harness.handle("get_identity", () => ({ nickname: "bear", public_key: SEED_PUB, has_identity: true }));
  await page.getByRole("button", { name: "Войти через email" }).click();
  await page.getByPlaceholder("Email или имя пользователя").fill("bear@example.com");
  await page.getByPlaceholder("Пароль").fill(PASSWORD);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
});

test("a stored identity that failed to load says why and offers sign-out, not a new identity",
  async ({ page, harness }, testInfo) => {
    const why = "Secret Service: the collection is locked";
    harness.handle("get_identity", () => ({ nickname: "", public_key: "", has_identity: false, load_error: why }));
    harness.handle("sign_out", () => {
      harness.handle("get_identity", () => ({ nickname: "", public_key: "", has_identity: false }));
      return null;
    });
    await harness.goto();
    await expect(card(page)).toHaveAttribute("data-step", "load-error");
    await expect(page.getByTestId("identity-load-error")).toHaveText(why);
    await expect(page.getByPlaceholder("Ваш никнейм")).toHaveCount(0);
    await shot(page, testInfo, "7-load-error");
    await page.getByRole("button", { name: "🚪 Выйти из аккаунта" }).click();
    await page.getByRole("button", { name: "Выйти", exact: true }).click();
    await harness.waitForCall("sign_out");
    await expect(card(page)).toHaveAttribute("data-step", "name");
    expect(harness.calls("create_identity")).toEqual([]);
  });
