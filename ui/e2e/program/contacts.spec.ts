// Two real programs on the loopback relay become each other's contacts through the page:
// Boris adds Alice from her invitation text, Alice accepts on the request card, and both
// profiles then show the same safety number.
import type { Page } from "@playwright/test";
import { becomeContacts, expect, newUser, openProgram, programsTest } from "./pages";

const test = programsTest(["alice", "boris"]);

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

    // Boris pastes Alice's invitation; Alice accepts on the request card.
    await becomeContacts({ page: borisPage, pk: borisPk, nickname: "Борис" },
      { page: alicePage, pk: alicePk, nickname: "Алиса" },
      (shotPage, name) => shotPage.screenshot({ path: testInfo.outputPath(name) }));

    const aliceSees = await safetyNumberOf(alicePage, borisPk);
    const borisSees = await safetyNumberOf(borisPage, alicePk);
    expect(aliceSees).toBe(borisSees);
    await alicePage.screenshot({ path: testInfo.outputPath("program-profile-alice.png") });
    await borisPage.screenshot({ path: testInfo.outputPath("program-profile-boris.png") });
    await borisContext.close();
    expect(aliceProblems).toEqual([]);
    expect(borisProblems).toEqual([]);
  });
