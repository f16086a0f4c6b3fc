// Two real programs on the loopback relay share an organisation's calendar: Alice makes an
// event in the form, Boris sees it arrive, accepts it, Alice sees his answer, and her delete
// takes it off Boris's month.
import type { Page } from "@playwright/test";
import { expect, newUser, openPrograms, programsTest } from "./pages";

const test = programsTest(["alice", "boris"]);

type Obj = { id: string } & Record<string, unknown>;

const call = <T>(page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([c, a]) => window.__TARNIK__!.invoke(c as string, a as Record<string, unknown>) as Promise<T>,
    [cmd, args] as const);

async function openCalendar(page: Page) {
  await page.getByTestId("navrail").getByRole("button", { name: "Мост", exact: true }).click();
  await expect(page.getByTestId("org-name")).toHaveText("Мост");
  await page.getByTestId("org-sidebar").getByRole("button", { name: /Календарь/ }).click();
  await expect(page.getByTestId("org-calendar")).toBeVisible();
}

const todayCell = (page: Page) => page.getByTestId("cal-day").filter({ has: page.locator(".cal-today") });

test("an event made by one member reaches the other, who answers; the delete reaches them too", async ({ browser, run }, testInfo) => {
  const { pages, problems } = await openPrograms(browser, run);
  const [alice, boris] = pages;
  await newUser(alice, "alice");
  const borisPk = await newUser(boris, "boris");

  const org = await call<Obj>(alice, "server_create_org", { name: "Мост", description: "", avatarUrl: "" });
  const invite = await call<{ token: string }>(alice, "server_create_org_invite", { orgId: org.id, role: "member", expiresIn: 3600 });
  await call(boris, "server_join_org", { token: invite.token });
  for (const p of pages) {
    await p.reload();
    await expect(p.locator('[data-screen="main"]')).toBeVisible();
    await openCalendar(p);
  }

  await alice.getByRole("button", { name: "+ Событие" }).click();
  const form = alice.getByTestId("cal-new-dialog");
  await form.getByPlaceholder("Название *").fill("Ретро <b>спринта</b>");
  await form.getByPlaceholder("📍 Место").fill("Зал 2");
  await form.getByLabel("Время начала").fill("15:00");
  await form.getByLabel("Время окончания").fill("16:00");
  // The relay keeps no nicknames for new users: the member shows by the start of the key.
  await form.getByLabel(`${borisPk.slice(0, 14)}…`).check();
  await form.getByRole("button", { name: "Создать" }).click();
  await expect(form).toBeHidden({ timeout: 30_000 });

  // Both months show it on today's cell at the local time typed.
  for (const p of pages) {
    await expect(todayCell(p).getByTestId("cal-chip")).toHaveText("15:00 Ретро <b>спринта</b>", { timeout: 30_000 });
  }

  await todayCell(boris).getByTestId("cal-chip").click();
  const borisDialog = boris.getByTestId("cal-event-dialog");
  await expect(borisDialog).toContainText("🕐 15:00 – 16:00");
  await expect(borisDialog).toContainText("📍 Зал 2");
  await expect(borisDialog.getByRole("button", { name: "🗑 Удалить" })).toHaveCount(0);
  await borisDialog.getByRole("button", { name: "✅ Принять" }).click();
  await expect(borisDialog).toBeHidden({ timeout: 30_000 });

  // Alice's copy learns Boris's answer from the server's event.
  const line = (p: Page) => p.getByTestId("cal-event-dialog").locator(".cal-attendee").filter({ hasText: borisPk.slice(0, 14) });
  await expect.poll(async () => {
    await todayCell(alice).getByTestId("cal-chip").click();
    const text = await line(alice).textContent().catch(() => null);
    await alice.getByTestId("cal-event-dialog").getByRole("button", { name: "Закрыть" }).click();
    return text;
  }, { timeout: 30_000 }).toBe(`✅${borisPk.slice(0, 14)}…`);

  await todayCell(alice).getByTestId("cal-chip").click();
  await expect(alice.getByTestId("cal-event-dialog")).toContainText("Ваш статус: ✅ Принято");
  await alice.screenshot({ path: testInfo.outputPath("program-calendar.png") });
  alice.once("dialog", (d) => void d.accept());
  await alice.getByTestId("cal-event-dialog").getByRole("button", { name: "🗑 Удалить" }).click();
  await expect(alice.getByTestId("cal-event-dialog")).toBeHidden({ timeout: 30_000 });
  for (const p of pages) await expect(todayCell(p).getByTestId("cal-chip")).toHaveCount(0, { timeout: 30_000 });

  for (const list of problems) expect(list).toEqual([]);
  for (const p of pages) await p.context().close();
});
