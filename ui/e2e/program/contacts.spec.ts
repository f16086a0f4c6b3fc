// Two real programs on the loopback relay become each other's contacts through the page:
// Boris adds Alice from her invitation text, Alice accepts on the request card, and both
// profiles then show the same safety number.
//
// The program serves the page packed into it at build time. With TARNIK_UI_DIST set, the
// browser gets that build output's scripts and styles instead, so the page can be tried
// against the built program without building the program again.
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { test as base, expect, type Page } from "@playwright/test";
import { startPrograms, type Program, type ProgramRun } from "../../../tests/e2e/programs.mjs";

interface Fixtures {
  run: ProgramRun;
}

const test = base.extend<object, Fixtures>({
  run: [
    // eslint-disable-next-line no-empty-pattern -- the fixture needs no other fixture
    async ({}, use) => {
      const run = await startPrograms(2, { names: ["alice", "boris"] });
      await use(run);
      await run.stop();
    },
    { scope: "worker" },
  ],
});

const TYPES: Record<string, string> = {
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

// The program's own entry page loads (so its policy, its page interface and its address as a
// local page stay the program's). Its entry script only imports the build output's entry, so
// that the page's modules load once, under the names the build gave them; its style sheet is
// the build output's; every other file comes from the build output by name.
async function serveBuiltPage(page: Page, program: Program): Promise<void> {
  const dist = process.env.TARNIK_UI_DIST;
  if (!dist) return;
  const entries = (html: string) => ({
    script: html.match(/\/assets\/index-[^"]+\.js/)?.[0] ?? "",
    sheet: html.match(/\/assets\/index-[^"]+\.css/)?.[0] ?? "",
  });
  const ours = entries(await readFile(join(dist, "index.html"), "utf8"));
  const packed = entries(await (await page.request.get(program.url)).text());
  await page.route(`${program.origin}/assets/**`, async (route) => {
    let path = new URL(route.request().url()).pathname;
    if (path === packed.script && path !== ours.script) {
      return route.fulfill({ status: 200, body: `import "${ours.script}";\n`, contentType: TYPES[".js"] });
    }
    if (path === packed.sheet) path = ours.sheet;
    const file = normalize(join(dist, path));
    const body = file.startsWith(normalize(dist)) ? await readFile(file).catch(() => null) : null;
    if (!body) return route.continue();
    await route.fulfill({ status: 200, body, contentType: TYPES[extname(file)] ?? "application/octet-stream" });
  });
}

async function openProgram(page: Page, program: Program): Promise<string[]> {
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  await page.emulateMedia({ colorScheme: "dark" });
  await serveBuiltPage(page, program);
  await page.goto(program.url);
  return problems;
}

async function newUser(page: Page, nickname: string): Promise<string> {
  await page.waitForFunction(() => window.__TARNIK__ !== undefined);
  const pk = await page.evaluate((nick) =>
    (window.__TARNIK__!.invoke("create_identity", { nickname: nick }) as Promise<{ public_key: string }>)
      .then((i) => i.public_key), nickname);
  await page.reload();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  await expect
    .poll(() => page.evaluate(() => window.__TARNIK__!.invoke("server_status") as Promise<{ connected: boolean }>)
      .then((s) => s.connected), { timeout: 30_000 })
    .toBe(true);
  return pk;
}

async function safetyNumberOf(page: Page, key: string): Promise<string> {
  const row = page.locator(`[data-testid="contact-row"][data-key="${key}"]`);
  await expect(row).toBeVisible({ timeout: 30_000 });
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: /Профиль/ }).click();
  const profile = page.getByTestId("contact-profile");
  await expect(profile.getByTestId("profile-key")).toHaveText(key);
  const number = profile.getByTestId("safety-number");
  await expect(number).toHaveText(/\d/);
  return (await number.textContent()) ?? "";
}

test("a contact added from an invitation and accepted on the card: both sides, one safety number",
  async ({ browser, page, run }, testInfo) => {
    const alicePage = page;
    const aliceProblems = await openProgram(alicePage, run.programs[0]);
    const alicePk = await newUser(alicePage, "Алиса");

    const borisContext = await browser.newContext();
    const borisPage = await borisContext.newPage();
    const borisProblems = await openProgram(borisPage, run.programs[1]);
    const borisPk = await newUser(borisPage, "Борис");

    // Boris pastes Alice's invitation, written as her own contact card writes it.
    await borisPage.getByRole("button", { name: "+ Добавить контакт" }).click();
    const dialog = borisPage.getByTestId("add-contact-dialog");
    await dialog.getByTestId("invitation-input").fill(`Tarnik | Алиса | ${alicePk}`);
    await expect(dialog.getByTestId("invitation-recognised")).toBeVisible();
    await expect(dialog.getByTestId("invitation-nick")).toHaveText("Алиса");
    await borisPage.screenshot({ path: testInfo.outputPath("program-add.png") });
    await dialog.getByRole("button", { name: "Добавить" }).click();
    await expect(dialog.getByText("✅ Контакт добавлен!")).toBeVisible({ timeout: 30_000 });

    // Alice gets the request and accepts it on the card.
    await expect(alicePage.getByTestId("request-banner")).toBeVisible({ timeout: 30_000 });
    await alicePage.getByTestId("request-banner").click();
    const card = alicePage.getByTestId("incoming-request");
    await expect(card.getByTestId("request-key")).toHaveText(borisPk);
    await alicePage.screenshot({ path: testInfo.outputPath("program-request.png") });
    // The window does not act on the answer yet: the test takes the requester's part and
    // stores the contact when the answer comes.
    const accepted = borisPage.evaluate((pk) => new Promise<string>((resolve) => {
      window.__TARNIK__!.listen("contact-accepted", (e) => {
        const p = e.payload as { pk?: string; nickname?: string };
        if (p.pk === pk) resolve(p.nickname ?? "");
      });
    }), alicePk);
    await card.getByRole("button", { name: "Принять" }).click();
    await expect(card).toHaveCount(0);
    const nickname = await accepted;
    await borisPage.evaluate(([pk, nick]) => window.__TARNIK__!.invoke("add_contact", { publicKey: pk, nickname: nick || "Алиса" }),
      [alicePk, nickname] as const);
    await borisPage.reload();
    await expect(borisPage.locator('[data-screen="main"]')).toBeVisible();

    const aliceSees = await safetyNumberOf(alicePage, borisPk);
    const borisSees = await safetyNumberOf(borisPage, alicePk);
    expect(aliceSees).toBe(borisSees);
    await alicePage.screenshot({ path: testInfo.outputPath("program-profile-alice.png") });
    await borisPage.screenshot({ path: testInfo.outputPath("program-profile-boris.png") });
    await borisContext.close();
    expect(aliceProblems).toEqual([]);
    expect(borisProblems).toEqual([]);
  });
