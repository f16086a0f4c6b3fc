// A video call between two real programs on the loopback relay: Alice calls Boris from
// their chat, Boris's window rings through the program's "call-invite", he accepts, and both
// windows become active. The offer, the answer, the candidates and the hang-up travel through
// both programs and the relay; the media flow between the two browser pages directly.
import type { Page } from "@playwright/test";
import { withMedia } from "../relay";
import { becomeContacts, expect, newUser, openProgram, programsTest, type User } from "./pages";

const test = programsTest(["alice", "boris"]);

const ARRIVAL = { timeout: 30_000 };

const callWindow = (page: Page) => page.getByTestId("call-window");
const button = (page: Page, name: string) => callWindow(page).getByRole("button", { name, exact: true });
const videoWidth = (page: Page) =>
  page.getByTestId("call-remote-video").evaluate((v) => (v as HTMLVideoElement).videoWidth);
const seconds = async (page: Page) => {
  const [m, s] = ((await page.getByTestId("call-status").textContent()) ?? "").split(":").map(Number);
  return m * 60 + s;
};

test("Alice calls Boris, Boris accepts, both calls run; Alice hangs up and both windows close",
  async ({ browser, page, run }, testInfo) => {
    test.setTimeout(180_000);
    await withMedia(page);
    const aliceProblems = await openProgram(page, run.programs[0]);
    const alice: User = { page, pk: await newUser(page, "Алиса"), nickname: "Алиса" };

    const borisContext = await browser.newContext();
    const borisPage = await borisContext.newPage();
    await withMedia(borisPage);
    const borisProblems = await openProgram(borisPage, run.programs[1]);
    const boris: User = { page: borisPage, pk: await newUser(borisPage, "Борис"), nickname: "Борис" };

    await becomeContacts(boris, alice);
    const row = page.locator(`[data-testid="contact-row"][data-key="${boris.pk}"]`);
    await expect(row).toBeVisible(ARRIVAL);
    // The window names the peer as the chat does.
    const name = ((await row.locator(".sb-row-name").textContent()) ?? "").trim();
    await row.click();
    await expect(page.getByTestId("chat-title")).toHaveText(name);
    await page.getByTestId("chat-header").getByRole("button", { name: "Видеозвонок" }).click();
    await expect(callWindow(page)).toHaveAttribute("data-phase", "outgoing");
    await expect(page.getByTestId("call-name")).toHaveText(name);

    await expect(callWindow(borisPage)).toHaveAttribute("data-phase", "incoming", ARRIVAL);
    await expect(borisPage.getByTestId("call-name")).toHaveText("Алиса");
    await expect(borisPage.getByTestId("call-status")).toHaveText("📹 Видеозвонок");
    await borisPage.screenshot({ path: testInfo.outputPath("program-call-incoming.png") });

    await button(borisPage, "Принять").click();
    await expect(callWindow(borisPage)).toHaveAttribute("data-phase", "active");
    await expect(callWindow(page)).toHaveAttribute("data-phase", "active", ARRIVAL);
    await expect.poll(() => seconds(page), ARRIVAL).toBeGreaterThan(0);
    await expect.poll(() => seconds(borisPage), ARRIVAL).toBeGreaterThan(0);
    // The candidates Boris sent after accepting were enough for the pictures to come through.
    await expect.poll(() => videoWidth(borisPage), ARRIVAL).toBeGreaterThan(0);
    await expect.poll(() => videoWidth(page), ARRIVAL).toBeGreaterThan(0);
    await page.screenshot({ path: testInfo.outputPath("program-call-active.png") });

    await button(page, "Завершить").click();
    await expect(page.getByTestId("call-status")).toHaveText("Звонок завершён");
    await expect(callWindow(page)).toHaveCount(0);
    await expect(callWindow(borisPage)).toHaveCount(0, ARRIVAL);

    expect(aliceProblems).toEqual([]);
    expect(borisProblems).toEqual([]);
    await borisContext.close();
  });
