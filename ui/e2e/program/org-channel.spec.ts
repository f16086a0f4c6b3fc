// Two real programs on the loopback relay: Alice makes an organisation with a team and a
// channel and invites Boris (through the page's own commands); both open the channel. A
// message Alice types arrives in Boris's channel view, his answer (a reply) in hers, and a
// poll she sends is voted on by Boris and counted on her side.
import type { Page } from "@playwright/test";
import { openTeam } from "../org-fixtures";
import { expect, newUser, openPrograms, programsTest } from "./pages";

const test = programsTest(["alice", "boris"]);
const SHOTS = process.env.TARNIK_SHOT_DIR;

type Obj = { id: string } & Record<string, unknown>;

const call = <T>(page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([c, a]) => window.__TARNIK__!.invoke(c as string, a as Record<string, unknown>) as Promise<T>,
    [cmd, args] as const);

async function openChannel(page: Page): Promise<void> {
  await page.getByTestId("navrail").getByRole("button", { name: "Кедр", exact: true }).click();
  await expect(page.getByTestId("org-name")).toHaveText("Кедр");
  const teamItem = page.getByTestId("org-team").filter({ hasText: "РАЗРАБОТКА" });
  await openTeam(teamItem);
  await teamItem.getByTestId("org-channel").filter({ hasText: "общий" }).first().click();
  await expect(page.getByTestId("org-channel-view")).toBeVisible();
}

const composer = (page: Page) => page.getByTestId("org-composer");
const rows = (page: Page) => page.getByTestId("org-message");

async function send(page: Page, text: string): Promise<void> {
  await composer(page).fill(text);
  await composer(page).press("Enter");
  await expect(composer(page)).toHaveValue("");
}

test("a channel message from one program appears in the other's channel view", async ({ browser, run }, testInfo) => {
  const { pages, problems } = await openPrograms(browser, run);
  const [alice, boris] = pages;
  await newUser(alice, "alice");
  await newUser(boris, "boris");

  const org = await call<Obj>(alice, "server_create_org", { name: "Кедр", description: "", avatarUrl: "" });
  const team = await call<Obj>(alice, "server_create_team", { orgId: org.id, name: "Разработка", description: "", isPrivate: false });
  await call<Obj>(alice, "server_create_org_channel", {
    orgId: org.id, teamId: team.id, name: "общий", channelType: "text", isPrivate: false,
  });
  const invite = await call<{ token: string }>(alice, "server_create_org_invite", { orgId: org.id, role: "member", expiresIn: 3600 });
  await call(boris, "server_join_org", { token: invite.token });
  for (const p of pages) {
    await p.reload();
    await expect(p.locator('[data-screen="main"]')).toBeVisible();
    await openChannel(p);
    await expect(p.getByText("Нет сообщений. Начните переписку!")).toBeVisible({ timeout: 30_000 });
  }

  // Alice writes; Boris sees it arrive without reopening the channel, markdown drawn and
  // markup shown as text.
  await send(alice, "Привет, **команда**! <b>не жирный</b>");
  await expect(rows(alice)).toHaveCount(1, { timeout: 30_000 });
  const got = rows(boris).filter({ hasText: "Привет, команда!" });
  await expect(got).toHaveCount(1, { timeout: 30_000 });
  await expect(got.locator("strong")).toHaveText("команда");
  await expect(got).toContainText("<b>не жирный</b>");

  // Boris answers as a reply; it reaches Alice.
  await got.hover();
  await got.getByRole("button", { name: "Ответить" }).click();
  await expect(boris.getByTestId("reply-bar")).toBeVisible();
  await send(boris, "И тебе привет");
  await expect(boris.getByTestId("reply-bar")).toHaveCount(0);
  await expect(rows(alice).filter({ hasText: "И тебе привет" })).toHaveCount(1, { timeout: 30_000 });

  // A poll from Alice, a vote from Boris, counted on Alice's side.
  await composer(alice).fill(" Когда релиз? | Сегодня | Завтра");
  await composer(alice).press("Home");
  await composer(alice).pressSequentially("/poll");
  await composer(alice).press("Enter");
  await alice.getByTestId("org-poll-dialog").getByRole("button", { name: "Создать" }).click();
  const borisPoll = rows(boris).filter({ has: boris.getByTestId("poll-card") });
  await expect(borisPoll).toHaveCount(1, { timeout: 30_000 });
  await expect(borisPoll).toContainText("Когда релиз?");
  await borisPoll.getByTestId("poll-option").nth(1).click();
  await expect(borisPoll.getByTestId("poll-option").nth(1)).toContainText("✓ Завтра", { timeout: 30_000 });
  const alicePoll = rows(alice).filter({ has: alice.getByTestId("poll-card") });
  await expect(alicePoll.getByTestId("poll-footer")).toHaveText("1 голос", { timeout: 30_000 });
  await expect(alicePoll.getByTestId("poll-option").nth(1)).toContainText("100%");

  await alice.screenshot({ path: testInfo.outputPath("program-org-channel.png") });
  if (SHOTS) await alice.screenshot({ path: `${SHOTS}/program-org-channel.png` });
  for (const list of problems) expect(list).toEqual([]);
  for (const p of pages) await p.context().close();
});
