// How fast the contact list of a user with 5,000 contacts takes in a search: from the moment
// the delayed message search fires (typing has paused) to the next frame drawn with its hits,
// measured in the page. Also prints the keystroke itself (input to the next frame), where the
// contact filter runs. Target: a median under 50 ms after the search fires.
import { test, expect } from "../e2e/harness";
import { chat, contact, signIn, type World } from "../e2e/frame-fixtures";

const N = 5000;
const HITS = 60;
const RUNS = Number(process.env.TARNIK_BENCH_RUNS ?? 15);
const TARGET_MS = 50;

function key(i: number): string {
  return `PK${String(i).padStart(6, "0")}${"x".repeat(36)}`;
}

function stats(xs: number[]): { text: string; median: number } {
  const s = [...xs].sort((a, b) => a - b);
  const median = s[Math.floor(s.length / 2)];
  return { text: `min ${s[0].toFixed(1)} ms, median ${median.toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`, median };
}

interface Probe {
  searchToFrame: number[];
  inputToFrame: number[];
}

test(`the contact list with ${N} contacts redraws a search within ${TARGET_MS} ms`, async ({ page, harness }) => {
  test.setTimeout(180_000);
  const contacts = Array.from({ length: N }, (_, i) => ({
    ...contact(key(i), `user${i}`, i % 3 ? "offline" : "online"),
    is_favorite: i % 50 === 0,
    local_folder: i % 4 === 0 ? `Папка ${i % 12}` : null,
  }));
  const chats = Array.from({ length: N }, (_, i) => chat(i + 1, key(i), i % 7, {
    last_message: `сообщение ${i}`, last_message_time: 1_700_000_000 + i,
  }));
  const hits = Array.from({ length: HITS }, (_, i) => ({
    msg_id: i + 1, chat_id: (i % N) + 1, sender_key: key(i), plaintext: `найдено в сообщении ${i}`,
    timestamp: 1_700_000_000 + i, content_type: "text", chat_type: "direct", peer_key: key(i), group_id: null,
  }));
  // Favourites and folders are part of the work: the fixture's contact type has neither.
  signIn(harness, { contacts: contacts as unknown as World["contacts"], chats });
  // Answered inside the page: the figures are the page's own work, not the test's channel.
  await harness.serve("get_contacts", contacts);
  await harness.serve("get_chats", chats);
  await harness.serve("search_messages", hits);

  // The probe: the search command is invoked from the delayed search's timer, so its call marks
  // the moment the delay ran out; the frame that shows the grown list (its hits appended) ends
  // the measurement once that frame has been drawn.
  await page.addInitScript((hitCount) => {
    const probe: { searchToFrame: number[]; inputToFrame: number[] } = { searchToFrame: [], inputToFrame: [] };
    (window as unknown as { __probe: typeof probe }).__probe = probe;
    const rows = () => document.querySelector<HTMLElement>('[aria-label="Контакты"]');
    const afterFrame = (done: () => void) => requestAnimationFrame(() => setTimeout(done, 0));
    const t = window.__TARNIK__!;
    const invoke = t.invoke.bind(t);
    t.invoke = ((cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "search_messages") {
        const start = performance.now();
        const list = rows();
        const rowPx = parseFloat(list?.querySelector("li")?.style.height ?? "0");
        const want = parseFloat(list?.style.height ?? "0") + hitCount * rowPx;
        const check = () => {
          if (parseFloat(rows()?.style.height ?? "0") === want) {
            afterFrame(() => probe.searchToFrame.push(performance.now() - start));
          } else {
            requestAnimationFrame(check);
          }
        };
        requestAnimationFrame(check);
      }
      return invoke(cmd, args);
    }) as typeof t.invoke;
    document.addEventListener("input", (e) => {
      if ((e.target as HTMLElement | null)?.getAttribute?.("data-testid") !== "sidebar-search") return;
      const start = performance.now();
      afterFrame(() => probe.inputToFrame.push(performance.now() - start));
    }, true);
  }, HITS);

  await harness.goto();
  await expect(page.getByTestId("contact-row").first()).toBeVisible({ timeout: 30_000 });
  const box = page.getByTestId("sidebar-search");

  for (let run = 0; run < RUNS; run++) {
    await box.fill("");
    await expect(page.getByTestId("search-hit")).toHaveCount(0);
    const done = await page.evaluate(() => (window as unknown as { __probe: Probe }).__probe.searchToFrame.length);
    // A different text each run, so the filter keeps different contacts every time.
    await box.pressSequentially(`user${(run % 9) + 1}`);
    await page.waitForFunction((n) => (window as unknown as { __probe: Probe }).__probe.searchToFrame.length > n, done,
      { timeout: 10_000 });
  }

  const probe = await page.evaluate(() => (window as unknown as { __probe: Probe }).__probe);
  const search = stats(probe.searchToFrame);
  const input = stats(probe.inputToFrame);
  console.log(`sidebar: ${N} contacts, search fired -> next frame with ${HITS} hits: ${search.text} (${probe.searchToFrame.length} runs; target median under ${TARGET_MS} ms)`);
  console.log(`sidebar: ${N} contacts, keystroke -> next frame (filter): ${input.text} (${probe.inputToFrame.length} keystrokes)`);
  expect(search.median).toBeLessThan(TARGET_MS);
});
