// How fast the settings screen opens: from the click on "Настройки" to the screen drawn
// (the next frame after it is in the page), timed inside the page.
//   first opening: a user who clicks once the main page has settled (its idle time has
//                  fetched the screen's script); the target, median under 100 ms
//   right after start: a click the moment the main page is drawn, before anything was
//                  fetched (the script's request is part of the figure); printed only
//   later opening: again after "Назад"
import { expect, test } from "../e2e/harness";
import { signIn } from "../e2e/frame-fixtures";

const RUNS = Number(process.env.TARNIK_BENCH_RUNS ?? 7);
const TARGET_MS = 100;
const NAME = "Медведь";
const first: number[] = [];
const filled: number[] = [];
const immediate: number[] = [];
const later: number[] = [];

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  return `min ${s[0].toFixed(1)} ms, median ${median(xs).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
}

// Clicks the rail's settings button and resolves with the times (ms since the click) when
// the screen was drawn and when its fields held the stored settings.
function openSettings(name: string): Promise<{ drawn: number; filled: number }> {
  return new Promise((resolve, reject) => {
    const button = document.querySelector<HTMLButtonElement>('nav[aria-label="Разделы"] button[aria-label="Настройки"]') ??
      document.querySelector<HTMLButtonElement>('button[aria-label="Настройки"]');
    if (!button) {
      reject(new Error("no settings button"));
      return;
    }
    let drawn = -1;
    const start = performance.now();
    const afterPaint = (then: (t: number) => void) =>
      requestAnimationFrame(() => setTimeout(() => then(performance.now() - start), 0));
    const watch = new MutationObserver(() => {
      if (drawn < 0 && document.querySelector('[data-screen="settings"]')) {
        drawn = 0;
        watch.disconnect();
        afterPaint((t) => {
          drawn = t;
          waitFilled();
        });
      }
    });
    const waitFilled = () => {
      const field = document.querySelector<HTMLInputElement>('input[placeholder="Ваше имя"]');
      if (field?.value === name) afterPaint((t) => resolve({ drawn, filled: t }));
      else requestAnimationFrame(waitFilled);
    };
    watch.observe(document.body, { childList: true, subtree: true });
    button.click();
  });
}

test.describe.configure({ mode: "serial" });

const SETTINGS = { nickname: NAME, theme: "dark", theme_skin: "terminal", notify_sounds: true, custom_id: "bear" };

for (let run = 0; run < RUNS; run++) {
  test(`settings screen opens, run ${run + 1}`, async ({ page, harness }) => {
    signIn(harness, { settings: SETTINGS });
    // Answered inside the page: the figure is the page's own work, not the test's channel.
    await harness.serve("get_settings", SETTINGS);
    await harness.serve("server_totp_status", { enabled: false });
    await harness.goto();
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
    // Settled: the screen's script has arrived and the page has had an idle moment since
    // (to run it), as for a user who looks at the main page before clicking.
    await page.waitForFunction(() => performance.getEntriesByType("resource")
      .some((e) => /\/SettingsScreen-[^/]*\.js$/.test(e.name) && (e as PerformanceResourceTiming).responseEnd > 0));
    await page.evaluate(() => new Promise((r) => requestIdleCallback(r, { timeout: 2000 })));

    const t = await page.evaluate(openSettings, NAME);
    first.push(t.drawn);
    filled.push(t.filled);

    await page.getByRole("button", { name: "Назад" }).click();
    await expect(page.locator('[data-screen="main"]')).toBeVisible();
    later.push((await page.evaluate(openSettings, NAME)).drawn);
  });

  test(`settings screen opens right after start, run ${run + 1}`, async ({ page, harness }) => {
    signIn(harness, { settings: SETTINGS });
    await harness.serve("get_settings", SETTINGS);
    await harness.serve("server_totp_status", { enabled: false });
    await harness.goto();
    await page.waitForFunction(() => document.querySelector('[data-screen="main"]') !== null, null, { polling: "raf" });
    immediate.push((await page.evaluate(openSettings, NAME)).drawn);
  });
}

test.afterAll(() => {
  console.log(`settings: first opening drawn in      ${stats(first)} (${first.length} runs; target median under ${TARGET_MS} ms)`);
  console.log(`settings: first opening filled in     ${stats(filled)}`);
  console.log(`settings: later opening drawn in      ${stats(later)}`);
  console.log(`settings: right after start drawn in  ${stats(immediate)} (script fetched on the click)`);
  expect(median(first), "median time from the click to the settings screen drawn").toBeLessThan(TARGET_MS);
});
