// The channel's files panel in the organisation channel view: the size check before a file
// is read, the upload and its failure, delete behind the user's consent, links through the
// link rule, and names from other members shown as text.
import { closeSync, openSync, ftruncateSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test, type Harness } from "./harness";
import { openMain } from "./frame-fixtures";
import { ANNA, BORIS, ME, member, openOrgChannel, seedOrg } from "./org-fixtures";

type File = Record<string, unknown> & { id: string };

function file(id: string, name: string, extra: Record<string, unknown> = {}): File {
  return {
    id, channel_id: "ch1", original_name: name, mime_type: "application/pdf", size_bytes: 1536,
    uploader_pk: ANNA, uploader_name: "anna", url: `https://files.example/${id}`, created_at: "2026-12-01T10:00:00Z",
    ...extra,
  };
}

// Counts the page's reads of file contents, to tell a refused file was never read.
async function countReads(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as { __reads: number };
    w.__reads = 0;
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function (this: Blob) {
      w.__reads++;
      return read.call(this);
    };
  });
}
const reads = (page: Page) => page.evaluate(() => (window as unknown as { __reads: number }).__reads);

async function openFiles(page: Page, harness: Harness, files: File[], role = "owner") {
  const world = seedOrg(harness);
  world.members.org1 = [member(ME, "me", role), member(ANNA, "anna", "admin"), member(BORIS, "boris", "member")];
  harness.handle("server_list_channel_files", () => files);
  await page.emulateMedia({ colorScheme: "dark" });
  await countReads(page);
  await openMain(page, harness);
  await openOrgChannel(page, "Acme", "Разработка", "общий");
  await page.getByRole("tab", { name: "Файлы" }).click();
  await expect(page.getByTestId("org-files")).toBeVisible();
  expect((await harness.waitForCall("server_list_channel_files")).args)
    .toEqual({ orgId: "org1", channelId: "ch1", limit: 50, offset: 0 });
}

const rows = (page: Page) => page.getByTestId("org-file");
const names = (page: Page) => page.locator(".org-file-name");

test("a file over 100 MB is refused before it is read; a small one is uploaded and shown first", async ({ page, harness }, testInfo) => {
  await openFiles(page, harness, [file("f1", "Договор.pdf")]);
  let stored = 0;
  harness.handle("server_upload_org_file", (a) => file(`up${++stored}`, String(a.fileName), {
    mime_type: a.mimeType, size_bytes: (a.data as number[]).length, uploader_pk: ME, uploader_name: "me",
  }));

  // A sparse file one byte over the limit: nothing is read and nothing is sent.
  const big = join(tmpdir(), `tarnik-too-big-${process.pid}.bin`);
  const fd = openSync(big, "w");
  ftruncateSync(fd, 100 * 1024 * 1024 + 1);
  closeSync(fd);
  try {
    await page.getByTestId("org-files-chooser").setInputFiles(big);
    await expect(page.getByRole("alert")).toHaveText("Файл слишком большой (максимум 100 МБ)");
  } finally {
    rmSync(big, { force: true });
  }
  expect(await reads(page)).toBe(0);
  expect(harness.calls("server_upload_org_file")).toHaveLength(0);

  // A small file goes as its bytes, with the system's type; the error line clears.
  await page.getByTestId("org-files-chooser").setInputFiles({
    name: "заметки.txt", mimeType: "text/plain", buffer: Buffer.from([0, 1, 137, 255]),
  });
  const call = await harness.waitForCall("server_upload_org_file");
  expect(call.args).toEqual({ orgId: "org1", channelId: "ch1", fileName: "заметки.txt", mimeType: "text/plain", data: [0, 1, 137, 255] });
  await expect(page.getByRole("alert")).toHaveCount(0);
  await expect(names(page)).toHaveText(["заметки.txt", "Договор.pdf"]);
  await expect(rows(page).first().locator(".org-file-meta")).toHaveText(/^4 Б · me · /);
  await expect(rows(page).first().locator(".org-file-icon")).toHaveText("📃");
  expect(await reads(page)).toBe(1);

  // The event for the same upload replaces the entry instead of adding a second one.
  await harness.emit("org-file-uploaded", file("up1", "заметки.txt", { uploader_name: "me", channel_id: "ch1" }));
  await expect(names(page)).toHaveText(["заметки.txt", "Договор.pdf"]);

  // The same file can be chosen again (the chooser was reset).
  await page.getByTestId("org-files-chooser").setInputFiles({
    name: "заметки.txt", mimeType: "text/plain", buffer: Buffer.from([1]),
  });
  await expect.poll(() => harness.calls("server_upload_org_file").length).toBe(2);
  await page.screenshot({ path: testInfo.outputPath("org-files.png") });
});

test("a failed upload shows 'Ошибка загрузки' and the button is ready again", async ({ page, harness }) => {
  await openFiles(page, harness, []);
  await expect(page.getByText("Файлов ещё нет. Загрузите первый!")).toBeVisible();
  harness.hold("server_upload_org_file");
  harness.fail("server_upload_org_file", "Upload failed: 500");
  await page.getByTestId("org-files-chooser").setInputFiles({ name: "a.bin", mimeType: "", buffer: Buffer.from([7]) });
  await expect(page.getByRole("button", { name: "Загрузка…" })).toBeDisabled();
  await harness.release("server_upload_org_file");
  await expect(page.getByRole("alert")).toHaveText("Ошибка загрузки");
  await expect(page.getByRole("button", { name: "+ Загрузить файл" })).toBeEnabled();
  expect(harness.calls("server_upload_org_file")[0].args.mimeType).toBe("application/octet-stream");
});

test("delete asks first; a member deletes only their own files", async ({ page, harness }) => {
  await openFiles(page, harness, [file("mine", "мой.pdf", { uploader_pk: ME }), file("theirs", "чужой.pdf")], "member");
  harness.handle("server_delete_org_file", () => null);
  await expect(rows(page).filter({ hasText: "чужой.pdf" }).getByTitle("Удалить файл")).toHaveCount(0);
  const del = rows(page).filter({ hasText: "мой.pdf" }).getByTitle("Удалить файл");

  await harness.answerConfirm(false);
  await del.click();
  expect(harness.calls("server_delete_org_file")).toHaveLength(0);
  await harness.answerConfirm(true);
  await del.click();
  expect((await harness.waitForCall("server_delete_org_file")).args).toEqual({ orgId: "org1", channelId: "ch1", fileId: "mine" });
  await expect(names(page)).toHaveText(["чужой.pdf"]);
  expect(await harness.dialogs()).toEqual([
    { type: "confirm", text: "Удалить файл «мой.pdf»?" },
    { type: "confirm", text: "Удалить файл «мой.pdf»?" },
  ]);
  // Another member's delete reaches the list through its event.
  await harness.emit("org-file-deleted", { file_id: "theirs", channel_id: "ch1" });
  await expect(page.getByText("Файлов ещё нет. Загрузите первый!")).toBeVisible();
});

test("links open through the system opener; other addresses and hostile names stay text", async ({ page, harness }) => {
  await openFiles(page, harness, [
    file("ok", "отчёт.pdf"),
    file("js", "скрипт.html", { url: "javascript:alert(1)", mime_type: "text/html" }),
    file("x", "<img src=x onerror=alert(1)>\u202Egnp.exe", { mime_type: "application/x-msdownload" }),
  ]);
  const link = rows(page).filter({ hasText: "отчёт.pdf" }).getByRole("link");
  await expect(link).toHaveAttribute("href", "https://files.example/ok");
  await expect(link).toHaveAttribute("rel", "noopener noreferrer");
  await link.click();
  await expect.poll(() => harness.opened).toEqual(["https://files.example/ok"]);
  await expect(rows(page).filter({ hasText: "скрипт.html" }).getByRole("link")).toHaveCount(0);

  const hostile = rows(page).filter({ hasText: "<img src=x onerror=alert(1)>" });
  await expect(hostile.locator(".org-file-name")).toHaveText("<img src=x onerror=alert(1)>\uFFFDgnp.exe");
  await expect(page.getByTestId("org-files").locator("img")).toHaveCount(0);

  await page.getByPlaceholder("Поиск по имени...").fill("  PDF ");
  await expect(names(page)).toHaveText(["отчёт.pdf"]);
  await page.getByPlaceholder("Поиск по имени...").fill("нет такого");
  await expect(page.getByText("Ничего не найдено.")).toBeVisible();
});
