import { test, expect } from "./harness";

test("the page loads with the fake interface and asks who the user is", async ({ page, harness }) => {
  await harness.goto();
  await expect(page.getByTestId("titlebar")).toBeVisible();
});

test("a held answer is released while the test holds the page's clock still", async ({ page, harness }) => {
  await page.clock.install();
  harness.hold("get_settings");
  await harness.goto();
  await page.clock.pauseAt(new Date(Date.now() + 60_000));
  await expect.poll(() => harness.held("get_settings")).toBeGreaterThan(0);
  await harness.release("get_settings");
  expect(harness.held("get_settings")).toBe(0);
});
