// A chat of 10,000 messages: how fast opening it shows the latest page, how fast an older page
// is drawn, and whether paging back moves what the user is reading. Prints figures; asserts
// the targets (the latest 50 drawn within 100 ms of the click, median over the runs; an older
// page drawn with a median of at most 50 ms and a 95th percentile of at most 100 ms; no page
// moves the message in view by more than 1 px). The window's very first chat view is timed apart: it pays once for
// compiling the view's code and laying out its first fonts, whatever the size of the chat.
import { cpus, loadavg } from "node:os";
import { test, expect } from "../e2e/harness";
import { chat, contact, signIn } from "../e2e/frame-fixtures";

const RUNS = Number(process.env.TARNIK_BENCH_RUNS ?? 5);
const TOTAL = 10_000;
const PAGE = 50;
// Pages scrolled back in each run (the whole history would be TOTAL / PAGE).
const PAGES_BACK = Number(process.env.TARNIK_BENCH_PAGES ?? 60);
const ANNA = "ANNAKEY111111111111111111111111111111111111";
const ME = "MEKEY0000000000000000000000000000000000000";

const cold: number[] = [];
const opened: number[] = [];
const reopened: number[] = [];
const pageLoads: number[] = [];
let worstShift = 0;
let pagesMeasured = 0;

function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const med = s[Math.floor(s.length / 2)];
  const p95 = s[Math.min(s.length - 1, Math.floor(s.length * 0.95))];
  return `min ${s[0].toFixed(1)} ms, median ${med.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
}

// Answers get_messages inside the page from a generated history, as the program pages it:
// the newest `limit` rows older than `before`. Texts vary in length so rows differ in height.
function serveHistory(opts: { total: number; me: string; peer: string }): void {
  const words = "привет как дела сегодня встреча в десять не забудь документы хорошо договорились".split(" ");
  const rows = Array.from({ length: opts.total }, (_, i) => {
    const id = i + 1;
    const n = 2 + ((id * 7) % 23);
    const text = Array.from({ length: n }, (_, k) => words[(id + k) % words.length]).join(" ");
    return {
      id, chat_id: 1, sender_key: id % 3 === 0 ? opts.me : opts.peer, content: "{}", content_type: "text",
      timestamp: 1_700_000_000 + id * 30, status: "read", reply_to: null, edited_at: null, is_deleted: false,
      plaintext: `${id}: ${text}`,
    };
  });
  const w = window as unknown as { __TARNIK__: { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
  const transport = w.__TARNIK__;
  const pass = transport.invoke.bind(transport);
  transport.invoke = (cmd, args = {}) => {
    if (cmd !== "get_messages") return pass(cmd, args);
    // Any other chat holds one message.
    if (Number(args.chatId) !== 1) return Promise.resolve([{ ...rows[0], id: 1, chat_id: Number(args.chatId), plaintext: "привет от boris" }]);
    const limit = Number(args.limit ?? 50);
    const before = args.before === undefined || args.before === null ? Infinity : Number(args.before);
    let end = rows.length;
    if (before !== Infinity) {
      let lo = 0;
      let hi = rows.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (rows[mid].timestamp < before) lo = mid + 1;
        else hi = mid;
      }
      end = lo;
    }
    return Promise.resolve(rows.slice(Math.max(0, end - limit), end).map((r) => ({ ...r })));
  };
}

test.describe.configure({ mode: "serial" });

for (let run = 0; run < RUNS; run++) {
  test(`a chat of ${TOTAL} messages, run ${run + 1}`, async ({ page, harness }) => {
    test.setTimeout(300_000);
    signIn(harness, {
      contacts: [contact(ANNA, "anna", "online", "Аня"), contact("BORISKEY", "boris", "away")],
      chats: [chat(1, ANNA, 0, { last_message: "…" }), chat(2, "BORISKEY")],
    });
    harness.handle("get_messages", () => []);
    await page.addInitScript(serveHistory, { total: TOTAL, me: ME, peer: ANNA });
    await harness.goto();
    // The contact rows to click, marked for the in-page timing.
    for (const [name, mark] of [[/^(Аня|anna)/, "anna"], [/^boris/, "boris"]] as const) {
      const row = page.getByRole("list", { name: "Контакты" }).getByRole("button", { name });
      await expect(row).toBeVisible();
      await row.evaluate((b, m) => b.setAttribute("data-bench-contact", m), mark);
    }

    // Opening: from the click on the contact to the first frame that shows the newest page
    // with its texts and the newest message in view.
    const openOnce = (name: string, chatId: number, rows: number) => page.evaluate(({ name, chatId, rows: want }) => new Promise<number>((resolve, reject) => {
      const button = document.querySelector<HTMLButtonElement>(`[data-bench-contact="${name}"]`);
      if (!button) return reject(new Error(`no contact ${name}`));
      const start = performance.now();
      button.click();
      const check = () => {
        const list = document.querySelector<HTMLElement>(`[data-testid="chat-view"][data-chat-id="${chatId}"] [data-testid="message-list"]`);
        const rows = list?.querySelectorAll<HTMLElement>("[data-msg-id]") ?? [];
        const last = rows[rows.length - 1];
        if (list && rows.length === want && last?.textContent?.includes(chatId === 1 ? "10000:" : "boris")) {
          const a = list.getBoundingClientRect();
          const b = last.getBoundingClientRect();
          if (b.bottom <= a.bottom + 1 && b.top >= a.top) return resolve(performance.now() - start);
        }
        if (performance.now() - start > 10_000) return reject(new Error("the chat did not show"));
        requestAnimationFrame(check);
      };
      check();
    }), { name, chatId, rows });

    // The page fetches the chat view while the user looks at the list.
    await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /\/ChatView-[^/]*\.js$/.test(e.name)));
    await page.waitForTimeout(1000);
    // The window's first chat view pays once for compiling its code and its first font
    // sizes, whatever the chat: a small chat takes that, and is timed on its own.
    cold.push(await openOnce("boris", 2, 1));
    // Then the large chat, opened for the first time in this window.
    opened.push(await openOnce("anna", 1, PAGE));
    // Away and back: the chat is opened again from scratch.
    await page.locator('[data-bench-contact="boris"]').click();
    await expect(page.locator('[data-testid="chat-view"][data-chat-id="2"]')).toBeVisible();
    reopened.push(await openOnce("anna", 1, PAGE));

    // A user reads a moment before scrolling back.
    await page.waitForTimeout(300);

    // Paging back: bring the top into view as a user's scroll would, then follow the message
    // that was at the top on every frame until the older page is in and settled.
    const result = await page.evaluate(({ pages, page }) => new Promise<{ shifts: number[]; loads: number[] }>((resolve, reject) => {
      const list = document.querySelector<HTMLElement>('[data-testid="message-list"]')!;
      const shifts: number[] = [];
      const loads: number[] = [];
      let done = 0;
      const firstVisible = () => {
        const top = list.getBoundingClientRect().top;
        for (const r of list.querySelectorAll<HTMLElement>("[data-msg-id]")) {
          if (r.getBoundingClientRect().bottom > top + 1) return r;
        }
        return null;
      };
      const step = () => {
        const count = list.querySelectorAll("[data-msg-id]").length;
        list.scrollTop = 0;
        const anchor = firstVisible();
        if (!anchor) return reject(new Error("nothing in view"));
        const boxTop = list.getBoundingClientRect().top;
        const was = anchor.getBoundingClientRect().top - boxTop;
        const start = performance.now();
        let worst = 0;
        let settled = -1;
        const watch = () => {
          const now = anchor.getBoundingClientRect().top - list.getBoundingClientRect().top;
          worst = Math.max(worst, Math.abs(now - was));
          const n = list.querySelectorAll("[data-msg-id]").length;
          if (n >= count + page && settled < 0) {
            settled = 0;
            loads.push(performance.now() - start);
          }
          if (settled >= 0 && ++settled > 3) {
            shifts.push(worst);
            if (++done >= pages) return resolve({ shifts, loads });
            // The user scrolls on from where the page left them.
            return requestAnimationFrame(step);
          }
          if (performance.now() - start > 10_000) return reject(new Error(`page ${done + 1} did not load`));
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      };
      step();
    }), { pages: PAGES_BACK, page: PAGE });

    pageLoads.push(...result.loads);
    pagesMeasured += result.shifts.length;
    worstShift = Math.max(worstShift, ...result.shifts);
    // Every message once, in order, with nothing lost at the page seams.
    const ids = await page.locator('[data-testid="message-list"] [data-msg-id]').evaluateAll((els) =>
      els.map((e) => Number((e as HTMLElement).dataset.msgId)));
    expect(ids).toEqual(Array.from({ length: PAGE * (PAGES_BACK + 1) }, (_, i) => TOTAL - PAGE * (PAGES_BACK + 1) + 1 + i));
    expect(Math.max(...result.shifts), "reading position moved while paging back").toBeLessThanOrEqual(1);
  });
}

test.afterAll(() => {
  if (opened.length === 0) return;
  console.log(`chat: the window's first chat view (small chat) ${stats(cold)}`);
  console.log(`chat: opening a chat of ${TOTAL}          ${stats(opened)} (${opened.length} runs; target 100 ms)`);
  console.log(`chat: opening it again                  ${stats(reopened)}`);
  console.log(`chat: an older page of ${PAGE} drawn        ${stats(pageLoads)} (${pageLoads.length} pages; target median 50 ms, p95 100 ms)`);
  console.log(`chat: reading position moved by at most ${worstShift.toFixed(2)} px over ${pagesMeasured} pages (target ≤ 1 px)`);
  console.log(`chat: machine load average ${loadavg().map((x) => x.toFixed(1)).join(" / ")} on ${cpus().length} CPUs`);
  const med = [...opened].sort((a, b) => a - b)[Math.floor(opened.length / 2)];
  expect(med, "median time to show the latest 50").toBeLessThanOrEqual(100);
  const pages = [...pageLoads].sort((a, b) => a - b);
  expect(pages[Math.floor(pages.length / 2)], "median time to draw an older page").toBeLessThanOrEqual(50);
  expect(pages[Math.min(pages.length - 1, Math.floor(pages.length * 0.95))], "p95 time to draw an older page")
    .toBeLessThanOrEqual(100);
  expect(worstShift).toBeLessThanOrEqual(1);
});
