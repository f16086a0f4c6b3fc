import { test, expect } from "./harness";

test("the page loads with the fake interface and asks who the user is", async ({ page, harness }) => {
  await harness.goto();
  await expect(page.getByTestId("titlebar")).toBeVisible();
});
