// Two real programs on the loopback relay: Alice makes an organisation with a team and a
// channel and invites Boris (through the page's own commands), then starts a meeting from the
// channel's meeting button; Boris opens the same channel and joins. Both rooms count two
// participants, the signalling travels through the programs and the relay until the two
// connections are up, and a chat line goes from one room to the other.
import type { Page } from "@playwright/test";
import { withMedia } from "../relay";
import { openTeam } from "../org-fixtures";
import { expect, newUser, openProgram, programsTest } from "./pages";

const test = programsTest(["alice", "boris"]);

type Obj = { id: string } & Record<string, unknown>;

const call = <T>(page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([c, a]) => window.__TARNIK__!.invoke(c as string, a as Record<string, unknown>) as Promise<T>,
    [cmd, args] as const);

async function openChannel(page: Page) {
  await page.getByTestId("navrail").getByRole("button", { name: "Мост", exact: true }).click();
  await expect(page.getByTestId("org-name")).toHaveText("Мост");
  const teamItem = page.getByTestId("org-team").filter({ hasText: "ПЛАНЁРКИ" });
  await openTeam(teamItem);
  await teamItem.getByTestId("org-channel").filter({ hasText: "утро" }).first().click();
}

const room = (page: Page) => page.getByTestId("meeting-room");

test("a meeting started in an organisation channel is joined from the other program", async ({ browser, run }, testInfo) => {
  const pages: Page[] = [];
  const problems: string[][] = [];
  for (const program of run.programs) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: "ru-RU" });
    const page = await context.newPage();
    await withMedia(page);
    problems.push(await openProgram(page, program));
    pages.push(page);
  }
  const [alice, boris] = pages;
  const alicePk = await newUser(alice, "alice");
  const borisPk = await newUser(boris, "boris");

  const org = await call<Obj>(alice, "server_create_org", { name: "Мост", description: "", avatarUrl: "" });
  const team = await call<Obj>(alice, "server_create_team", { orgId: org.id, name: "Планёрки", description: "", isPrivate: false });
  await call<Obj>(alice, "server_create_org_channel", {
    orgId: org.id, teamId: team.id, name: "утро", channelType: "text", isPrivate: false,
  });
  const invite = await call<{ token: string }>(alice, "server_create_org_invite", { orgId: org.id, role: "member", expiresIn: 3600 });
  await call(boris, "server_join_org", { token: invite.token });
  for (const p of pages) {
    await p.reload();
    await expect(p.locator('[data-screen="main"]')).toBeVisible();
  }

  await openChannel(alice);
  await alice.getByRole("button", { name: "Начать встречу" }).click();
  await expect(room(alice).getByTestId("meeting-count")).toHaveText("1 участник(а)", { timeout: 30_000 });

  await openChannel(boris);
  await boris.getByRole("button", { name: "📹 Войти (1)" }).click({ timeout: 30_000 });
  for (const p of pages) await expect(room(p).getByTestId("meeting-count")).toHaveText("2 участник(а)", { timeout: 30_000 });

  // The connections come up through the programs' signalling and each room plays the other.
  for (const [p, other] of [[alice, borisPk], [boris, alicePk]] as const) {
    const tile = room(p).locator(`[data-testid="meeting-remote-tile"][data-pk="${other}"]`);
    await expect(tile).toHaveAttribute("data-state", "connected", { timeout: 45_000 });
    await expect.poll(() => tile.locator("video").evaluate((v: HTMLVideoElement) => v.videoWidth), { timeout: 30_000 })
      .toBeGreaterThan(0);
  }

  // A chat line goes through the server's broadcast.
  await room(boris).getByTitle("Чат встречи").click();
  await room(boris).getByPlaceholder("Сообщение...").fill("Всем доброе утро");
  await room(boris).getByPlaceholder("Сообщение...").press("Enter");
  await room(alice).getByTitle("Чат встречи").click();
  await expect(room(alice).getByTestId("meeting-chat-line")).toContainText("Всем доброе утро", { timeout: 30_000 });
  await alice.screenshot({ path: testInfo.outputPath("program-meeting.png") });

  await room(alice).getByTitle("Завершить для всех").click();
  for (const p of pages) await expect(room(p)).toHaveCount(0, { timeout: 30_000 });
  for (const list of problems) expect(list).toEqual([]);
  for (const p of pages) await p.context().close();
});
