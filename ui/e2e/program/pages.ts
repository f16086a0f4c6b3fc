// Pages of real programs on the loopback relay, shared by the program tests: the relay and
// two programs per worker, a program's page opened in the browser, a new user made on it,
// and two users who become each other's contacts through the page.
//
// The program serves the page packed into it at build time. With TARNIK_UI_DIST set, the
// browser gets that build output's scripts and styles instead, so the page can be tried
// against the built program without building the program again.
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { test as base, expect, type Browser, type Page } from "@playwright/test";
import { startPrograms, type Program, type ProgramRun } from "../../../tests/e2e/programs.mjs";

export { expect };

interface Fixtures {
  run: ProgramRun;
}

// A test whose worker holds one relay and two programs (named after `names` in their
// temporary folders): starting them is the slow part, so every test of a file shares them.
export function programsTest(names: [string, string]) {
  return base.extend<object, Fixtures>({
    run: [
      // eslint-disable-next-line no-empty-pattern -- the fixture needs no other fixture
      async ({}, use) => {
        const run = await startPrograms(2, { names });
        await use(run);
        await run.stop();
      },
      { scope: "worker" },
    ],
  });
}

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
export async function serveBuiltPage(page: Page, program: Program): Promise<void> {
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

// Opens the program's page in the dark theme; the list returned collects the page's errors.
export async function openProgram(page: Page, program: Program): Promise<string[]> {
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

// Opens each program of the run in a browser context of its own, at a desktop window's size
// and in the Russian locale: the pages in the run's order, and for each the list of its page
// errors (see openProgram).
export async function openPrograms(browser: Browser, run: ProgramRun): Promise<{ pages: Page[]; problems: string[][] }> {
  const pages: Page[] = [];
  const problems: string[][] = [];
  for (const program of run.programs) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: "ru-RU" });
    const page = await context.newPage();
    problems.push(await openProgram(page, program));
    pages.push(page);
  }
  return { pages, problems };
}

// Makes the program's identity, reloads into the main page and waits for the relay link.
// Returns the new public key.
export async function newUser(page: Page, nickname: string): Promise<string> {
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

export interface User {
  page: Page;
  pk: string;
  nickname: string;
}

// The requester pastes the other user's invitation, written as their own contact card
// writes it; the other user accepts on the request card. `shot` is called with each page
// at the two moments worth a picture ("program-add.png", "program-request.png").
export async function becomeContacts(requester: User, accepter: User,
  shot?: (page: Page, name: string) => Promise<unknown>): Promise<void> {
  const asker = requester.page;
  await asker.getByRole("button", { name: "+ Добавить контакт" }).click();
  const dialog = asker.getByTestId("add-contact-dialog");
  await dialog.getByTestId("invitation-input").fill(`Tarnik | ${accepter.nickname} | ${accepter.pk}`);
  await expect(dialog.getByTestId("invitation-recognised")).toBeVisible();
  await expect(dialog.getByTestId("invitation-nick")).toHaveText(accepter.nickname);
  await shot?.(asker, "program-add.png");
  await dialog.getByRole("button", { name: "Добавить" }).click();
  await expect(dialog.getByText("✅ Контакт добавлен!")).toBeVisible({ timeout: 30_000 });

  const other = accepter.page;
  await expect(other.getByTestId("request-banner")).toBeVisible({ timeout: 30_000 });
  await other.getByTestId("request-banner").click();
  const card = other.getByTestId("incoming-request");
  await expect(card.getByTestId("request-key")).toHaveText(requester.pk);
  await shot?.(other, "program-request.png");
  await card.getByRole("button", { name: "Принять" }).click();
  await expect(card).toHaveCount(0);
  // The requester's program stores the accepter when the answer comes, and the open page
  // shows them, under the name the requester gave, without a reload.
  const row = asker.locator(`[data-testid="contact-row"][data-key="${accepter.pk}"]`);
  await expect(row).toBeVisible({ timeout: 30_000 });
  await expect(row).toContainText(accepter.nickname);
}
