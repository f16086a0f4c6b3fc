// The real program behind its browser bridge, with the loopback relay: a new user goes
// through onboarding to the main page, and a message from a second program reaches that
// page as a toast and in the window title.
import { test as base, expect, type Page } from "@playwright/test";
import { startPrograms, type Program, type ProgramRun } from "../../../tests/e2e/programs.mjs";

interface Fixtures {
  run: ProgramRun;
}

// One relay and two programs for the whole file: starting them is the slow part.
const test = base.extend<object, Fixtures>({
  run: [
    // eslint-disable-next-line no-empty-pattern -- the fixture needs no other fixture
    async ({}, use) => {
      const run = await startPrograms(2, { names: ["alice", "bob"] });
      await use(run);
      await run.stop();
    },
    { scope: "worker" },
  ],
});

test.describe.configure({ mode: "serial" });

async function openProgram(page: Page, program: Program): Promise<string[]> {
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  await page.goto(program.url);
  return problems;
}

async function linkUp(page: Page): Promise<void> {
  await expect
    .poll(() => page.evaluate(() => window.__TARNIK__!.invoke("server_status") as Promise<{ connected: boolean }>)
      .then((s) => s.connected), { timeout: 30_000 })
    .toBe(true);
}

let alicePk = "";

test("a new user goes through onboarding and reaches the main page", async ({ page, run }, testInfo) => {
  const problems = await openProgram(page, run.programs[0]);
  await expect(page.locator('[data-screen="onboarding"]')).toBeVisible();
  await page.getByPlaceholder("Ваш никнейм").fill("  Алиса  ");
  await page.getByRole("button", { name: "Начать →" }).click();
  await expect(page.getByText("Ваши ключи сгенерированы!")).toBeVisible();
  // The key shown is the identity the program now holds.
  const identity = await page.evaluate(() =>
    window.__TARNIK__!.invoke("get_identity") as Promise<{ nickname: string; public_key: string }>);
  expect(identity.nickname).toBe("Алиса");
  await expect(page.getByText(identity.public_key)).toBeVisible();
  alicePk = identity.public_key;
  await page.screenshot({ path: testInfo.outputPath("program-keys.png") });
  await page.getByRole("button", { name: "Готово ✓" }).click();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  await expect(page).toHaveTitle("Tarnik");
  // A reload finds the identity and opens the main page at once.
  await page.reload();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  expect(problems).toEqual([]);
});

test("a message from a second program raises a toast and the title count", async ({ browser, page, run }, testInfo) => {
  expect(alicePk, "the first test made Alice").not.toBe("");
  const problems = await openProgram(page, run.programs[0]);
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  await linkUp(page);

  const bobContext = await browser.newContext();
  const bob = await bobContext.newPage();
  await bob.goto(run.programs[1].url);
  await bob.waitForFunction(() => window.__TARNIK__ !== undefined);
  const bobPk = await bob.evaluate(() =>
    (window.__TARNIK__!.invoke("create_identity", { nickname: "Боб" }) as Promise<{ public_key: string }>)
      .then((i) => i.public_key));
  await linkUp(bob);

  // Bob asks to be Alice's contact: her page shows the request. The contact list that
  // accepts it is another screen's, so Alice accepts through the program directly.
  await bob.evaluate((pk) => window.__TARNIK__!.invoke("send_contact_request", { recipientPk: pk, nickname: "Алиса" }),
    alicePk);
  await expect(page.getByTestId("toast").filter({ hasText: "Запрос контакта" })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId("toast").filter({ hasText: "хочет добавить вас в контакты" })).toBeVisible();
  const accepted = bob.evaluate((pk) => new Promise<void>((resolve) => {
    window.__TARNIK__!.listen("contact-accepted", (e) => {
      if ((e.payload as { pk?: string }).pk === pk) resolve();
    });
  }), alicePk);
  await page.evaluate(async (pk) => {
    await window.__TARNIK__!.invoke("accept_contact_request", { publicKey: pk, nickname: "Боб" });
    await window.__TARNIK__!.invoke("server_accept_contact", { fromPk: pk });
  }, bobPk);
  await accepted;
  await bob.evaluate((pk) => window.__TARNIK__!.invoke("add_contact", { publicKey: pk, nickname: "Алиса" }), alicePk);

  await bob.evaluate((pk) => window.__TARNIK__!.invoke("send_message", { recipientPk: pk, text: "Привет, Алиса!", replyTo: null }),
    alicePk);
  const toast = page.getByTestId("toast").filter({ hasText: "Привет, Алиса!" });
  await expect(toast).toBeVisible({ timeout: 30_000 });
  await expect(toast).toContainText("Боб");
  await expect(page).toHaveTitle("(1) Tarnik");
  await page.screenshot({ path: testInfo.outputPath("program-toast.png") });
  await bobContext.close();
  expect(problems).toEqual([]);
});
