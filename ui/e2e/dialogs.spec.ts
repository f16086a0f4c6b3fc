// The harness's answers to the webview's boxes, which every confirm-guarded view relies on.
import { test, expect } from "./harness";

test("confirms are answered as the test says, across reloads, and every box is recorded", async ({ page, harness }) => {
  await harness.answerConfirm(true);
  await harness.goto();
  expect(await page.evaluate(() => window.confirm("Удалить?"))).toBe(true);
  await harness.answerConfirm(false);
  expect(await page.evaluate(() => window.confirm("Выйти?"))).toBe(false);
  await page.evaluate(() => window.alert("Готово"));
  expect(await harness.dialogs()).toEqual([
    { type: "confirm", text: "Удалить?" },
    { type: "confirm", text: "Выйти?" },
    { type: "alert", text: "Готово" },
  ]);
  await page.reload();
  expect(await harness.dialogs()).toEqual([]);
  expect(await page.evaluate(() => window.confirm("Снова?"))).toBe(false);
});

test("without an answer the browser's own box shows, so page.on(\"dialog\") still sees it", async ({ page, harness }) => {
  const seen: string[] = [];
  page.on("dialog", (d) => {
    seen.push(`${d.type()}: ${d.message()}`);
    void d.accept();
  });
  await harness.goto();
  expect(await page.evaluate(() => window.confirm("Удалить?"))).toBe(true);
  await page.evaluate(() => window.alert("Готово"));
  expect(seen).toEqual(["confirm: Удалить?", "alert: Готово"]);
  expect(await harness.dialogs()).toHaveLength(2);
});
