// How long the chat view takes to draw 50 messages full of markdown and links: a new page of
// the open chat replaces the one shown, and the time runs in the page from the moment the
// store has the rows of that page until all 50 bubbles are in the document and laid out (rows
// out of view are laid out by the engine as they come near it; until then they stand at a
// guessed height). The figure from the "new-message" event, store loads included, is printed
// too.
// Every command is answered inside the page, so the figures are the page's own work.
// Target: median under 50 ms.
import { test, expect } from "../e2e/harness";
import { ANNA, ME, chat, contact, message, signIn } from "../e2e/frame-fixtures";

const RUNS = Number(process.env.TARNIK_BENCH_RUNS ?? 9);
const N = 50;
const TARGET_MS = 50;

const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

// One message of the dialect's every feature, with three addresses and a picture address.
function markdownText(i: number): string {
  return [
    `## Заметка ${i}`,
    `**Важно:** *проверить* ~~старое~~ и \`код_${i}\` до вечера, см. https://docs.example/page/${i}?ref=chat`,
    `> цитата из https://news.example/${i} с **жирным**`,
    `> и вторая строка`,
    `1. пункт https://a.example/${i}`,
    `- пункт *курсив*`,
    "```ts",
    `const x${i} = "**не жирный**";`,
    "```",
    `картинка https://img.example/${i}.png и конец`,
  ].join("\n");
}

function page0(): ReturnType<typeof message>[] {
  return Array.from({ length: N }, (_, k) => ({
    ...message(k + 1, 1, k % 3 === 2 ? ME : ANNA, markdownText(k + 1)),
    timestamp: 1_700_000_000 + k * 60,
  }));
}

function stats(xs: number[]): { text: string; median: number } {
  const s = [...xs].sort((a, b) => a - b);
  const median = s[Math.floor(s.length / 2)];
  return { text: `min ${s[0].toFixed(1)} ms, median ${median.toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`, median };
}

test(`drawing ${N} messages of markdown and links`, async ({ page, harness }) => {
  test.setTimeout(120_000);
  const w = signIn(harness, { contacts: [contact(ANNA, "anna", "online", "Аня")], chats: [chat(1, ANNA)] });
  await page.route((url) => url.hostname !== "127.0.0.1", (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: PNG }));
  await harness.serve("get_contacts", w.contacts);
  await harness.serve("get_chats", w.chats);
  await harness.serve("get_messages", page0());
  await harness.serve("mark_read", null);
  await harness.serve("get_reactions", []);
  await harness.serve("fetch_link_preview", {
    url: "https://docs.example/", title: "Документация", description: "Описание страницы", image: null, site_name: "docs",
  });
  await harness.goto("/?chat=1");
  await expect(page.getByTestId("chat-view").getByTestId("message-bubble")).toHaveCount(N);

  const { drawing, total } = await page.evaluate(async ({ runs, n, texts }) => {
    const w = window as unknown as {
      __harnessServed: Record<string, unknown>;
      __harness: { emit(e: string, p: unknown): void };
      __TARNIK__: { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
    };
    // The moment the page has the new rows in hand: the rest is drawing them.
    let rowsAt = 0;
    const invoke = w.__TARNIK__.invoke.bind(w.__TARNIK__);
    w.__TARNIK__.invoke = (cmd, args) => {
      const p = invoke(cmd, args);
      return cmd === "get_messages" ? p.then((v) => ((rowsAt = performance.now()), v)) : p;
    };
    const root = document.querySelector('[data-testid="chat-view"]')!;
    const drawing: number[] = [];
    const total: number[] = [];
    const now = Math.floor(Date.now() / 1000);
    for (let run = 1; run <= runs + 1; run++) {
      // A page of new messages (new ids, so every bubble is drawn afresh), from the last hours.
      const rows = texts.map((text, k) => ({
        id: run * 1000 + k + 1, chat_id: 1, sender_key: k % 3 === 2 ? "ME" : "PEER", content: "{}", content_type: "text",
        timestamp: now - (n - k) * 60, status: k % 2 ? "read" : "sent", reply_to: null, edited_at: null,
        is_deleted: false, plaintext: text.replace(/\/(\d+)/g, `/${run}-$1`),
      }));
      w.__harnessServed.get_messages = rows;
      const first = rows[0].id;
      const last = rows[n - 1].id;
      const [d, t] = await new Promise<[number, number]>((resolve) => {
        const drawn = () => root.querySelector(`[data-msg-id="${first}"] [data-testid="message-text"]`) &&
          root.querySelector(`[data-msg-id="${last}"] [data-testid="message-text"]`);
        const start = performance.now();
        const obs = new MutationObserver(() => {
          if (!drawn()) return;
          obs.disconnect();
          // Style and layout of the new rows are part of drawing them.
          void (root as HTMLElement).offsetHeight;
          const end = performance.now();
          resolve([end - rowsAt, end - start]);
        });
        obs.observe(root, { childList: true, subtree: true });
        w.__harness.emit("new-message", { chat_id: 1, sender_pk: "PEER" });
      });
      // The first run warms the code paths up and is not counted.
      if (run > 1) {
        drawing.push(d);
        total.push(t);
      }
      // Let the previews and pictures of this page settle before the next one.
      await new Promise((r) => setTimeout(r, 300));
    }
    return { drawing, total };
  }, { runs: RUNS, n: N, texts: page0().map((m) => m.plaintext) });

  const all = stats(total);
  console.log(`markdown: event to drawn (store loads included) ${all.text}`);
  const s = stats(drawing);
  console.log(`markdown: ${N} messages drawn in ${s.text} (${drawing.length} runs, from the rows in hand to ` +
    `the bubbles laid out; target median under ${TARGET_MS} ms)`);

  // Every bubble really holds the dialect's elements.
  const bubble = page.getByTestId("chat-view").getByTestId("message-bubble").last();
  await expect(bubble.locator("[role=heading]")).toHaveCount(1);
  await expect(bubble.locator("a.md-link")).toHaveCount(3);
  await expect(bubble.locator("pre")).toHaveCount(1);
  expect(s.median).toBeLessThan(TARGET_MS);
});
