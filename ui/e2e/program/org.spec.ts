// Two real programs on the loopback relay share an organisation through the page: Alice
// creates it and makes an invitation token in its people directory; Boris joins with the
// token; both then see the organisation on the rail and each other among its members.
import type { Page } from "@playwright/test";
import { expect, newUser, openProgram, programsTest } from "./pages";

const test = programsTest(["alice", "boris"]);
const SHOTS = process.env.TARNIK_SHOT_DIR;

async function shot(page: Page, name: string, outputPath: (n: string) => string): Promise<void> {
  await page.screenshot({ path: outputPath(name) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}` });
}

test("an organisation made by one user is joined by another with its invitation token",
  async ({ browser, page, run }, testInfo) => {
    const alice = page;
    const aliceProblems = await openProgram(alice, run.programs[0]);
    const alicePk = await newUser(alice, "Алиса");

    const borisContext = await browser.newContext();
    const boris = await borisContext.newPage();
    const borisProblems = await openProgram(boris, run.programs[1]);
    const borisPk = await newUser(boris, "Борис");

    // Alice creates the organisation; it is chosen at once and she is its owner.
    await alice.getByRole("button", { name: "Создать или вступить в организацию" }).click();
    const create = alice.getByRole("dialog", { name: "Организация" });
    await create.getByPlaceholder("Название организации").fill("Совет");
    await create.getByRole("button", { name: "Создать", exact: true }).click();
    await expect(create).toHaveCount(0, { timeout: 30_000 });
    await expect(alice.getByTestId("org-name")).toHaveText("Совет");
    await expect(alice.getByTestId("org-role")).toHaveText("owner");
    await expect(alice.getByTestId("rail-org")).toHaveText(["СО"]);

    // She makes a token in the directory.
    await alice.getByTestId("org-sidebar").getByRole("button", { name: "Участники" }).click();
    const alicePeople = alice.getByTestId("org-people");
    // The relay lists members by key; it knows no nicknames, so a row is named by its key.
    const row = (people: typeof alicePeople, pk: string) => people.locator(`[data-testid="org-member"][data-key="${pk}"]`);
    await expect(alicePeople.getByTestId("org-member")).toHaveCount(1, { timeout: 30_000 });
    await expect(row(alicePeople, alicePk).getByTestId("member-name")).toHaveText(/ \(вы\)$/);
    await expect(row(alicePeople, alicePk).getByTestId("role-badge")).toHaveText("Владелец");
    await alicePeople.getByRole("button", { name: "+ Пригласить" }).click();
    await alicePeople.getByTestId("invite-panel").getByRole("button", { name: "Создать" }).click();
    const tokenField = alicePeople.getByTestId("invite-token");
    await expect(tokenField).toHaveValue(/\S/, { timeout: 30_000 });
    const token = await tokenField.inputValue();
    await shot(alice, "program-org-invite.png", (n) => testInfo.outputPath(n));

    // Boris joins with it.
    await boris.getByRole("button", { name: "Создать или вступить в организацию" }).click();
    const join = boris.getByRole("dialog", { name: "Организация" });
    await join.getByRole("tab", { name: "Вступить" }).click();
    await join.getByPlaceholder("Токен приглашения").fill(token);
    await join.getByRole("button", { name: "Вступить", exact: true }).click();
    await expect(join).toHaveCount(0, { timeout: 30_000 });
    await expect(boris.getByTestId("org-name")).toHaveText("Совет");
    await expect(boris.getByTestId("org-role")).toHaveText("member");
    await boris.getByTestId("org-sidebar").getByRole("button", { name: "Участники" }).click();
    const borisPeople = boris.getByTestId("org-people");
    const borisRows = borisPeople.getByTestId("org-member");
    await expect(borisRows).toHaveCount(2, { timeout: 30_000 });
    await expect(row(borisPeople, alicePk).getByTestId("role-badge")).toHaveText("Владелец");
    await expect(row(borisPeople, alicePk).getByTestId("member-name")).not.toHaveText(/\(вы\)/);
    await expect(row(borisPeople, borisPk).getByTestId("member-name")).toHaveText(/ \(вы\)$/);
    await expect(row(borisPeople, borisPk).getByTestId("role-badge")).toHaveText("Участник");
    await expect(borisPeople.getByRole("button", { name: "+ Пригласить" })).toHaveCount(0);
    await shot(boris, "program-org-joined.png", (n) => testInfo.outputPath(n));

    // Alice chooses the organisation again and sees Boris among its members.
    await alice.getByTestId("rail-org").click();
    await expect(row(alicePeople, borisPk)).toBeVisible({ timeout: 30_000 });
    await expect(row(alicePeople, borisPk).getByTestId("role-badge")).toHaveText("Участник");

    // After a reload both programs list the organisation from the server.
    for (const p of [alice, boris]) {
      await p.reload();
      await expect(p.getByTestId("rail-org")).toHaveText(["СО"], { timeout: 30_000 });
    }

    await borisContext.close();
    expect(aliceProblems).toEqual([]);
    expect(borisProblems).toEqual([]);
  });
