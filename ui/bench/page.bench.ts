// How fast the main page becomes usable for a user with 1,000 contacts and 1,000 chats, and
// how much script the first screen costs. Prints figures; asserts nothing about time.
import { gzipSync, brotliCompressSync } from "node:zlib";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../e2e/harness";
import { chat, contact, signIn } from "../e2e/frame-fixtures";

const RUNS = Number(process.env.TARNIK_BENCH_RUNS ?? 7);
const N = 1000;
const usable: number[] = [];
const sinceDomReady: number[] = [];
const opened: number[] = [];

function key(i: number): string {
  return `PK${String(i).padStart(6, "0")}${"x".repeat(36)}`;
}

function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const med = s[Math.floor(s.length / 2)];
  return `min ${s[0].toFixed(0)} ms, median ${med.toFixed(0)} ms, max ${s[s.length - 1].toFixed(0)} ms`;
}

test.describe.configure({ mode: "serial" });

for (let run = 0; run < RUNS; run++) {
  test(`main page with ${N} contacts and ${N} chats, run ${run + 1}`, async ({ page, harness }) => {
    const world = signIn(harness, {
      contacts: Array.from({ length: N }, (_, i) => contact(key(i), `user${i}`, i % 3 ? "offline" : "online")),
      chats: Array.from({ length: N }, (_, i) => chat(i + 1, key(i), i % 7)),
    });
    // Answered inside the page: the figure is the page's own work, not the test's channel.
    await harness.serve("get_contacts", world.contacts);
    await harness.serve("get_chats", world.chats);
    await harness.goto();
    // Usable: the main page is drawn with the chat list in view, and the next frame has been
    // produced, so the page is free to answer input (time since navigation start).
    await page.waitForFunction(() => {
      const w = window as unknown as { __usableAt?: number; __seen?: boolean };
      if (!w.__seen && document.querySelector('[data-screen="main"]') &&
          document.querySelectorAll('[aria-label="Контакты"] li').length > 0) {
        w.__seen = true;
        requestAnimationFrame(() => setTimeout(() => { w.__usableAt = performance.now(); }, 0));
      }
      return w.__usableAt !== undefined;
    }, null, { polling: "raf", timeout: 30_000 });
    const t = await page.evaluate(() => ({
      usable: (window as unknown as { __usableAt: number }).__usableAt,
      domReady: (performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming).domContentLoadedEventEnd,
    }));
    usable.push(t.usable);
    sinceDomReady.push(t.usable - t.domReady);
    // And it answers: a click on a chat of the list opens it.
    opened.push(await page.evaluate(() => new Promise<number>((resolve) => {
      const target = document.querySelectorAll<HTMLElement>('[aria-label="Контакты"] li [data-testid="contact-row"]')[10];
      const start = performance.now();
      target.click();
      const check = () => (target.getAttribute("aria-current") === "true"
        ? resolve(performance.now() - start) : requestAnimationFrame(check));
      check();
    })));
  });
}

test.afterAll(() => {
  console.log(`page: usable after navigation start ${stats(usable)} (${usable.length} runs, ${N} contacts, ${N} chats; target under 1000 ms)`);
  console.log(`page: usable after DOM ready ${stats(sinceDomReady)}`);
  console.log(`page: a chat opens in    ${stats(opened)}`);
  const dist = process.env.TARNIK_UI_DIST ?? join(process.cwd(), "dist");
  const html = readFileSync(join(dist, "index.html"), "utf8");
  for (const m of html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)) {
    const bytes = readFileSync(join(dist, m[1]));
    console.log(`page: initial ${m[1].endsWith(".js") ? "script" : "styles"} ${m[1]}: ${bytes.length} B, ` +
      `gzip ${gzipSync(bytes, { level: 9 }).length} B, brotli ${brotliCompressSync(bytes).length} B`);
  }
});
