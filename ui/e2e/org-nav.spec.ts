// The organisation rail, column, dialogs, people directory and member card. Organisations are
// seeded with ./org-fixtures (read its header to reuse it).
import type { Page } from "@playwright/test";
import { test, expect } from "./harness";
import { openMain } from "./frame-fixtures";
import { openOrgChannel, org, railOrg, seedOrg } from "./org-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;

async function shot(page: Page, name: string, outputPath: (n: string) => string): Promise<void> {
  await page.screenshot({ path: outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

test("the rail lists the organisations; choosing one shows its column and a channel opens", async ({ page, harness }, testInfo) => {
  seedOrg(harness, { orgs: [org("org1", "Acme"), org("org2", "ab", { role: "member" })] });
  await openMain(page, harness);
  await expect(railOrg(page, "Acme")).toHaveText("AC");
  await expect(railOrg(page, "ab")).toHaveText("AB");
  await openOrgChannel(page, "Acme", "Разработка", "общий");
  expect(harness.calls("server_get_org_channels").map((c) => c.args)).toEqual([{ orgId: "org1", teamId: "team1" }]);
  await expect(railOrg(page, "Acme")).toHaveAttribute("aria-current", "true");
  await shot(page, "org-rail-sidebar", (n) => testInfo.outputPath(n));
});
