// Memory of one large upload to a channel's files, page and program together: a real
// `tarnik --bridge` on the loopback relay, its page in Chromium, the file chosen in the
// channel's files panel. The figures are the peak resident memory of the page's renderer
// process and of the program above what each held before (Linux VmHWM after clearing the
// peak); the browser's own process is printed too. Target: page and program each under four
// times the file's size.
//
// The "as a list" runs are the old way, for comparison: the page writes the bytes as a list
// of numbers (a text frame, which the bridge refuses above 16 MiB); printed, not asserted.
//
//   TARNIK_PROGRAM=…/tarnik TARNIK_UI_DIST=/tmp/dist-x npx playwright test -c bench/playwright.config.ts org-upload
//   (TARNIK_UPLOAD_MB="90,60" the sizes; TARNIK_PAGE_INTERFACE=path a page interface script
//   served instead of the program's own)
import { readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test, type Browser, type Page } from "@playwright/test";
import { startPrograms, type ProgramRun } from "../../tests/e2e/programs.mjs";
import { openOrgChannel } from "../e2e/org-fixtures";
import { newUser, openProgram } from "../e2e/program/pages";

const MB = 1024 * 1024;
const SIZES = (process.env.TARNIK_UPLOAD_MB ?? "90,60").split(",").map((s) => Number(s) * MB);

function status(pid: number, key: "VmHWM" | "VmRSS"): number {
  const m = new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) * 1024 : NaN;
}

// Resets the peak so that VmHWM counts from now.
function clearPeak(pid: number): void {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
}

async function processes(browser: Browser): Promise<{ renderers: number[]; browserPid: number | undefined }> {
  const cdp = await browser.newBrowserCDPSession();
  const info = (await cdp.send("SystemInfo.getProcessInfo")) as { processInfo: { type: string; id: number }[] };
  await cdp.detach();
  return {
    renderers: info.processInfo.filter((p) => p.type === "renderer").map((p) => p.id),
    browserPid: info.processInfo.find((p) => p.type === "browser")?.id,
  };
}

const mb = (n: number) => `${(n / MB).toFixed(0)} MB`;

test.describe.configure({ mode: "serial" });

let run: ProgramRun;
let userMade = false;
test.beforeAll(async () => {
  run = await startPrograms(1, { names: ["bench"] });
});
test.afterAll(async () => {
  await run?.stop();
});

async function workspace(page: Page, name: string): Promise<{ orgId: string; channelId: string }> {
  return page.evaluate(async (name) => {
    const t = window.__TARNIK__!;
    const org = (await t.invoke("server_create_org", { name, slug: null, description: "", avatarUrl: "" })) as { id: string };
    const team = (await t.invoke("server_create_team", { orgId: org.id, name: "T", description: "", isPrivate: false })) as { id: string };
    const channel = (await t.invoke("server_create_org_channel",
      { orgId: org.id, teamId: team.id, name: "files", channelType: "text", isPrivate: false })) as { id: string };
    return { orgId: org.id, channelId: channel.id };
  }, name);
}

for (const size of SIZES) {
  for (const how of ["raw", "list"] as const) {
    test(`upload of ${mb(size)} (${how === "raw" ? "bytes as given" : "as a list of numbers"})`, async ({ page, browser }, testInfo) => {
      const program = run.programs[0];
      // A page interface script to serve instead of the one built into the program (to try a
      // change of it without building the program again).
      const pageInterface = process.env.TARNIK_PAGE_INTERFACE;
      if (pageInterface) {
        await page.route("**/__tarnik/page_interface.js*", (r) =>
          r.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body: readFileSync(pageInterface, "utf8") }));
      }
      await openProgram(page, program);
      if (!userMade) {
        await newUser(page, "bench");
        userMade = true;
      } else {
        await expect(page.locator('[data-screen="main"]')).toBeVisible();
      }
      const ids = await workspace(page, `Bench ${how} ${size / MB}`);
      const path = join(tmpdir(), `tarnik-upload-${size}.bin`);
      writeFileSync(path, Buffer.alloc(size, 0x5a));
      if (how === "raw") {
        // Through the files panel, as a user uploads.
        await page.reload();
        await expect(page.locator('[data-screen="main"]')).toBeVisible();
        await openOrgChannel(page, `Bench ${how} ${size / MB}`, "T", "files");
        await page.getByRole("tab", { name: "Файлы" }).click();
        await expect(page.getByText("Файлов ещё нет. Загрузите первый!")).toBeVisible();
      } else {
        await page.evaluate(() => {
          const input = document.createElement("input");
          input.type = "file";
          input.id = "bench-file";
          input.hidden = true;
          document.body.appendChild(input);
        });
        await page.setInputFiles("#bench-file", path);
      }

      const { renderers, browserPid } = await processes(browser);
      expect(renderers.length).toBeGreaterThan(0);
      const watched = [...renderers, program.pid, ...(browserPid ? [browserPid] : [])];
      const before = new Map<number, number>();
      for (const pid of watched) {
        clearPeak(pid);
        before.set(pid, status(pid, "VmRSS"));
      }

      let answer: { ok: boolean; size: number | null; error: string };
      if (how === "raw") {
        await page.getByTestId("org-files-chooser").setInputFiles(path);
        const row = page.getByTestId("org-file");
        const error = page.locator(".org-files-error");
        await expect(row.or(error)).toBeVisible({ timeout: 120_000 });
        answer = await row.count()
          ? { ok: true, size: size, error: "" }
          : { ok: false, size: null, error: (await error.textContent()) ?? "" };
        if (answer.ok) await expect(row.locator(".org-file-meta")).toContainText(`${(size / MB).toFixed(1)} МБ`);
      } else {
        answer = await page.evaluate(async (ids) => {
          const file = (document.getElementById("bench-file") as HTMLInputElement).files![0];
          const bytes = new Uint8Array(await file.arrayBuffer());
          try {
            const stored = await window.__TARNIK__!.invoke("server_upload_org_file", {
              ...ids, fileName: file.name, mimeType: "application/octet-stream", data: Array.from(bytes),
            }) as { size_bytes?: number } | null;
            return { ok: true, size: stored?.size_bytes ?? null, error: "" };
          } catch (e) {
            return { ok: false, size: null, error: String(e) };
          }
        }, ids);
      }
      rmSync(path, { force: true });

      const peak = (pid: number) => status(pid, "VmHWM") - before.get(pid)!;
      const pagePeak = Math.max(...renderers.map(peak));
      const programPeak = peak(program.pid);
      const browserPeak = browserPid ? peak(browserPid) : NaN;
      const line = `upload ${mb(size)} ${how}: page +${mb(pagePeak)} (${(pagePeak / size).toFixed(2)}x), ` +
        `program +${mb(programPeak)} (${(programPeak / size).toFixed(2)}x), browser process +${mb(browserPeak)}; ` +
        `answer ${answer.ok ? `stored ${answer.size} bytes` : answer.error}`;
      console.log(line);
      testInfo.annotations.push({ type: "figures", description: line });
      if (how === "raw") {
        // The loopback relay refuses bodies over 64 MiB ("Ошибка загрузки"); below that the
        // upload must succeed. Either way the bytes went all the way to the program.
        if (size <= 60 * MB) expect(answer).toEqual({ ok: true, size, error: "" });
        else expect(answer).toEqual({ ok: false, size: null, error: "Ошибка загрузки" });
        expect(pagePeak).toBeLessThan(4 * size);
        expect(programPeak).toBeLessThan(4 * size);
      }
    });
  }
}
