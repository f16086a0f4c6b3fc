// Updates: the check at start and every two minutes, the dialog, the download with its
// progress, the restart, the failures, and "Позже".
import { test, expect } from "./harness";
import { openMain, pauseClock, signIn } from "./frame-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;

const UPDATE = { version: "2.25.0", currentVersion: "2.24.0", notes: "Быстрее и надёжнее." };

test("an update found at start is offered, downloaded with progress and installed with a restart",
  async ({ page, harness }, testInfo) => {
    signIn(harness);
    harness.handle("shell:updater.check", () => UPDATE);
    harness.handle("shell:updater.download_and_install", () => null);
    harness.hold("shell:updater.download_and_install");
    await openMain(page, harness);

    const dialog = page.getByTestId("update-dialog");
    await expect(dialog).toBeVisible();
    await expect(dialog).toContainText("Доступно обновление");
    await expect(dialog).toContainText("Версия 2.25.0");
    await expect(dialog).toContainText("Быстрее и надёжнее.");
    await harness.waitForCall("set_tray_update_badge", (a) => a.version === "2.25.0");
    await expect.poll(() => harness.notifications).toEqual([
      { title: "🐻 Tarnik — доступно обновление", body: "Версия 2.25.0 готова к установке. Нажмите для обновления." },
    ]);
    await page.screenshot({ path: testInfo.outputPath("update-dialog-dark.png") });
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/update-dialog-dark.png` });

    await dialog.getByRole("button", { name: "Установить" }).click();
    await harness.waitForCall("shell:updater.download_and_install");
    const progress = page.getByTestId("update-progress");
    await expect(progress).toHaveText("Загрузка… 0%");
    await expect(dialog.getByRole("button", { name: "Позже" })).toBeDisabled();
    await expect(dialog.getByRole("button", { name: "Загрузка…" })).toBeDisabled();

    await harness.emit("updater://download", { event: "Started", contentLength: 1000 });
    await harness.emit("updater://download", { event: "Progress", chunkLength: 600 });
    await expect(progress).toHaveText("Загрузка… 60%");
    await harness.emit("updater://download", { event: "Progress", chunkLength: 399 });
    await expect(progress).toHaveText("Загрузка… 99%");
    await harness.emit("updater://download", { event: "Progress", chunkLength: 1 });
    await expect(progress).toHaveText("Загрузка… 99%");
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/update-progress-dark.png` });
    expect(harness.calls("shell:process.restart")).toEqual([]);
    await harness.emit("updater://download", { event: "Finished" });
    await expect(progress).toHaveText("Загрузка… 100%");

    await harness.release("shell:updater.download_and_install");
    await harness.waitForCall("shell:process.restart");
    await expect(page.getByTestId("toast")).toHaveCount(0);
  });

test("a download of unknown size shows the running bar until it ends", async ({ page, harness }) => {
  signIn(harness);
  harness.handle("shell:updater.check", () => UPDATE);
  harness.hold("shell:updater.download_and_install");
  await openMain(page, harness);
  await page.getByTestId("update-dialog").getByRole("button", { name: "Установить" }).click();
  await harness.waitForCall("shell:updater.download_and_install");
  await harness.emit("updater://download", { event: "Started", contentLength: null });
  await harness.emit("updater://download", { event: "Progress", chunkLength: 4096 });
  const progress = page.getByTestId("update-progress");
  await expect(progress).toHaveText("Загрузка…");
  await expect(progress.locator(".update-progress-indeterminate")).toHaveCount(1);
  await harness.emit("updater://download", { event: "Finished" });
  await expect(progress).toHaveText("Загрузка… 100%");
});

test.describe("failed installations", () => {
  test("an ordinary failure shows its text and returns to the dialog with the buttons enabled",
    async ({ page, harness }, testInfo) => {
      signIn(harness);
      harness.handle("shell:updater.check", () => UPDATE);
      harness.fail("shell:updater.download_and_install", `signature mismatch: ${"x".repeat(300)}`);
      await openMain(page, harness);
      const dialog = page.getByTestId("update-dialog");
      await dialog.getByRole("button", { name: "Установить" }).click();

      const toast = page.getByTestId("toast");
      await expect(toast).toContainText("Ошибка обновления");
      const body = await toast.locator(".toast-body").textContent();
      expect(body).toBe(`signature mismatch: ${"x".repeat(300)}`.slice(0, 200));
      await expect(toast).toHaveClass(/toast-error/);
      // The toast stands above the dialog's dim layer: it is what a click at its middle hits.
      const onTop = await toast.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      });
      expect(onTop).toBe(true);
      await page.screenshot({ path: testInfo.outputPath("update-failure-toast.png") });
      await expect(dialog.getByRole("button", { name: "Установить" })).toBeEnabled();
      await expect(dialog.getByRole("button", { name: "Позже" })).toBeEnabled();
      await expect(page.getByTestId("update-progress")).toHaveCount(0);
      expect(harness.calls("shell:process.restart")).toEqual([]);
      expect(harness.calls("fix_update_permissions")).toEqual([]);

      // It can be tried again.
      await dialog.getByRole("button", { name: "Установить" }).click();
      await expect(toast).toHaveCount(2);
    });

  test("a refused write is handed to the repair step; when that fails the user is sent to the download page",
    async ({ page, harness }) => {
      signIn(harness);
      harness.handle("shell:updater.check", () => UPDATE);
      harness.fail("shell:updater.download_and_install", "failed to replace the binary: Permission denied (os error 13)");
      harness.fail("fix_update_permissions", "Только для Linux");
      await openMain(page, harness);
      const dialog = page.getByTestId("update-dialog");
      await dialog.getByRole("button", { name: "Установить" }).click();

      const toast = page.getByTestId("toast");
      await expect(toast).toContainText("Нет прав для обновления");
      await expect(toast).toContainText(
        "Приложение запущено из системной папки. Скачайте AppImage вручную с https://tarnik.app/download");
      expect(harness.calls("fix_update_permissions")).toHaveLength(1);
      await expect(dialog.getByRole("button", { name: "Установить" })).toBeEnabled();
    });

  test("when the repair step saves the update elsewhere, the user is told where", async ({ page, harness }) => {
    signIn(harness);
    harness.handle("shell:updater.check", () => UPDATE);
    harness.fail("shell:updater.download_and_install", "no permission to write");
    // A path as the answer: the page's reading of it. The program's repair step answers null
    // (it makes the program's own folder writable again), which this toast does not fit.
    harness.handleUnchecked("fix_update_permissions", () => "/home/user/Tarnik.AppImage");
    await openMain(page, harness);
    const dialog = page.getByTestId("update-dialog");
    await dialog.getByRole("button", { name: "Установить" }).click();
    const toast = page.getByTestId("toast");
    await expect(toast).toContainText("Обновление установлено");
    await expect(toast).toContainText("Сохранено в /home/user/Tarnik.AppImage. Запустите приложение оттуда.");
    await expect(dialog.getByRole("button", { name: "Установить" })).toBeEnabled();
  });
});

test("«Позже» keeps that version away across the two-minute checks; a newer one is offered again",
  async ({ page, harness }) => {
    await page.clock.install();
    signIn(harness);
    let offered = UPDATE;
    harness.handle("shell:updater.check", () => offered);
    await openMain(page, harness);
    const dialog = page.getByTestId("update-dialog");
    await expect(dialog).toBeVisible();

    await dialog.getByRole("button", { name: "Позже" }).click();
    await expect(dialog).toHaveCount(0);
    const checks = harness.calls("shell:updater.check").length;

    await page.clock.runFor(120_000);
    await expect.poll(() => harness.calls("shell:updater.check").length).toBeGreaterThan(checks);
    await harness.emit("update-available-tray", "2.25.0");
    await page.clock.runFor(120_000);
    await expect(dialog).toHaveCount(0);
    // One announcement only: the version put off is not announced again.
    expect(harness.calls("set_tray_update_badge")).toHaveLength(1);
    expect(harness.notifications).toHaveLength(1);

    offered = { version: "2.26.0", currentVersion: "2.24.0", notes: "" };
    await page.clock.runFor(120_000);
    await expect(dialog).toBeVisible();
    await expect(dialog).toContainText("Версия 2.26.0");
    await expect(dialog).toContainText("Новая версия готова к установке.");
  });

test("no update, or a failed check, shows nothing and checks again in two minutes", async ({ page, harness }) => {
  await page.clock.install();
  signIn(harness);
  harness.fail("shell:updater.check", "network unreachable");
  await openMain(page, harness);
  await harness.waitForCall("shell:updater.check");
  await pauseClock(page);
  await page.clock.runFor(100_000);
  expect(harness.calls("shell:updater.check")).toHaveLength(1);
  await page.clock.runFor(20_000);
  await expect.poll(() => harness.calls("shell:updater.check").length).toBe(2);
  await expect(page.getByTestId("update-dialog")).toHaveCount(0);
  await expect(page.getByTestId("toast")).toHaveCount(0);
});
