// An organisation channel of 2,000 messages: how fast choosing it in the column shows its
// newest messages, and what a message coming in changes on the page. A small channel with the
// same kinds of message is opened first: the window's first channel pays once for compiling
// the view and its first fonts, whatever its size. Prints figures; asserts
// the targets (the channel drawn within 150 ms of the click, median over every opening; an incoming
// message adds one row and touches none of the rows already drawn).
import { cpus, loadavg } from "node:os";
import type { Page } from "@playwright/test";
import { expect, test } from "../e2e/harness";
import { openMain } from "../e2e/frame-fixtures";
import { ANNA, BORIS, ME, openOrgChannel, seedOrg } from "../e2e/org-fixtures";

const RUNS = Number(process.env.TARNIK_BENCH_RUNS ?? 5);
const TOTAL = 2_000;
const INCOMING = 20;
const REOPENS = 4;

const opened: number[] = [];
const reopened: number[] = [];
const appended: number[] = [];
let worstTouched = 0;
let worstAdded = 0;
let incomingSeen = 0;

function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const med = s[Math.floor(s.length / 2)];
  return `min ${s[0].toFixed(1)} ms, median ${med.toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
}

// A busy channel, newest first as the server lists it: plain texts of varied length with
// some markdown, and now and then a card or reactions.
function history(total: number) {
  const words = "релиз сборка тесты ревью встреча задача готово проверил **срочно** `make` сегодня завтра".split(" ");
  return Array.from({ length: total }, (_, k) => {
    const i = total - k;
    const n = 3 + ((i * 7) % 25);
    let content = `${i}: ${Array.from({ length: n }, (_, j) => words[(i + j) % words.length]).join(" ")}`;
    if (i % 97 === 0) content = `[poll:Вопрос ${i}?|да|нет|позже]`;
    else if (i % 131 === 0) content = `[announce:Объявление ${i}]\n\n${content}`;
    else if (i % 149 === 0) content = `[kudos] @anna за ${i}`;
    const sender = i % 3 === 0 ? ME : i % 3 === 1 ? ANNA : BORIS;
    return {
      id: `m${i}`, channel_id: "ch1", sender_pk: sender,
      sender: { nickname: sender === ME ? "me" : sender === ANNA ? "anna" : "boris", avatar_url: "" },
      content, created_at: new Date(Date.UTC(2025, 2, 1) + i * 60_000).toISOString(),
      is_edited: i % 11 === 0, is_deleted: i % 53 === 0, reactions: i % 5 === 0 ? [{ emoji: "👍", count: 2, mine: false }] : [],
    };
  });
}

// From the click on the channel to the first frame with the newest message drawn at the end
// of the list.
function openTimed(page: Page, mark: string, newest: string) {
  return page.evaluate(({ mark, newest }) => new Promise<number>((resolve, reject) => {
    const button = document.querySelector<HTMLElement>(`[data-bench-channel="${mark}"]`);
    if (!button) return reject(new Error(`no channel ${mark}`));
    const start = performance.now();
    button.click();
    const check = () => {
      const list = document.querySelector<HTMLElement>('[data-testid="org-message-list"]');
      const row = list?.querySelector<HTMLElement>(`[data-msg-id="${newest}"]`);
      if (list && row) {
        const a = list.getBoundingClientRect();
        const b = row.getBoundingClientRect();
        if (b.bottom <= a.bottom + 1 && b.top >= a.top - 1) return resolve(performance.now() - start);
      }
      if (performance.now() - start > 10_000) return reject(new Error("the channel did not show"));
      requestAnimationFrame(check);
    };
    check();
  }), { mark, newest });
}

test.describe.configure({ mode: "serial" });

for (let run = 0; run < RUNS; run++) {
  test(`an organisation channel of ${TOTAL} messages, run ${run + 1}`, async ({ page, harness }) => {
    test.setTimeout(120_000);
    seedOrg(harness);
    const big = history(TOTAL);
    // The channel's history and the other channel's are answered inside the page.
    await page.addInitScript(({ big }) => {
      const w = window as unknown as { __TARNIK__: { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
      const t = w.__TARNIK__;
      const pass = t.invoke.bind(t);
      t.invoke = (cmd, args = {}) => {
        if (cmd !== "server_get_org_messages") return pass(cmd, args);
        if (args.channelId === "ch1") return Promise.resolve(big.map((m) => ({ ...m })));
        // The other channel holds a few of every kind (cards, reactions, markdown), so the
        // window's one-time costs (compiling the view, the first emoji and bold fonts) are
        // paid there, whatever the size of a channel.
        return Promise.resolve([
          { ...big[0], id: "other1", channel_id: String(args.channelId), content: "в другом канале" },
          ...big.filter((m) => /^\[(poll|announce|kudos)/.test(m.content)).slice(0, 6)
            .concat(big.slice(1, 12)).map((m) => ({ ...m, id: `other-${m.id}`, channel_id: String(args.channelId) })),
        ]);
      };
    }, { big });
    await openMain(page, harness);
    await openOrgChannel(page, "Acme", "Разработка", "объявления");
    await expect(page.locator('[data-msg-id="other1"]')).toBeVisible();
    for (const [name, mark] of [["общий", "big"], ["объявления", "small"]] as const) {
      await page.getByTestId("org-channel").filter({ has: page.locator(".org-channel-name").getByText(name, { exact: true }) })
        .first().evaluate((b, m) => b.setAttribute("data-bench-channel", m), mark);
    }
    await page.waitForTimeout(300);

    opened.push(await openTimed(page, "big", `m${TOTAL}`));
    // Away and back: the channel is drawn again from scratch each time.
    for (let i = 0; i < REOPENS; i++) {
      await page.locator('[data-bench-channel="small"]').click();
      await expect(page.locator('[data-msg-id="other1"]')).toBeVisible();
      await page.waitForTimeout(200);
      reopened.push(await openTimed(page, "big", `m${TOTAL}`));
    }

    // Incoming messages: each adds its row; no row already drawn is changed.
    const result = await page.evaluate(({ count, me }) => new Promise<{ times: number[]; touched: number; added: number }>((resolve, reject) => {
      const list = document.querySelector<HTMLElement>('[data-testid="org-message-list"]')!;
      const w = window as unknown as { __harness: { emit(e: string, p: unknown): void } };
      const times: number[] = [];
      let touched = 0;
      let added = 0;
      let n = 0;
      const one = () => {
        const before = new Set(list.querySelectorAll<HTMLElement>("[data-msg-id]"));
        const records: MutationRecord[] = [];
        const observer = new MutationObserver((rs) => records.push(...rs));
        observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
        const id = `in${++n}`;
        const start = performance.now();
        w.__harness.emit("org-message", {
          id, channel_id: "ch1", sender_pk: me, sender: { nickname: "anna", avatar_url: "" },
          content: `новое сообщение ${n} с **разметкой**`, created_at: new Date().toISOString(),
          is_edited: false, is_deleted: false, reactions: [],
        });
        const check = () => {
          if (!list.querySelector(`[data-msg-id="${id}"]`)) {
            if (performance.now() - start > 5_000) return reject(new Error("the message did not show"));
            return requestAnimationFrame(check);
          }
          times.push(performance.now() - start);
          // A frame more, for anything drawn after the row.
          requestAnimationFrame(() => {
            records.push(...observer.takeRecords());
            observer.disconnect();
            for (const r of records) {
              const target = r.target instanceof Element ? r.target : r.target.parentElement;
              const row = target?.closest<HTMLElement>("[data-msg-id]");
              if (row && before.has(row)) touched++;
              // Rows stand in blocks inside the list: a row put in or taken out anywhere in it.
              if (r.type === "childList" && !row) {
                for (const a of r.addedNodes) if (a instanceof HTMLElement && a.dataset.msgId) added++;
                for (const d of r.removedNodes) {
                  if (d instanceof HTMLElement && (d.dataset.msgId || d.querySelector("[data-msg-id]"))) touched++;
                }
              }
            }
            if (n < count) one();
            else resolve({ times, touched, added });
          });
        };
        requestAnimationFrame(check);
      };
      one();
    }), { count: INCOMING, me: ANNA });
    appended.push(...result.times);
    worstTouched = Math.max(worstTouched, result.touched);
    worstAdded = Math.max(worstAdded, result.added);
    incomingSeen += result.times.length;
    expect(result.added, "rows added for the incoming messages").toBe(INCOMING);
    expect(result.touched, "rows already drawn that changed").toBe(0);
  });
}

test.afterAll(() => {
  if (opened.length === 0) return;
  console.log(`org channel: opening a channel of ${TOTAL}        ${stats(opened)} (${opened.length} runs, the first time in each window)`);
  console.log(`org channel: opening it again             ${stats(reopened)}`);
  console.log(`org channel: an incoming message drawn     ${stats(appended)} (${appended.length} messages)`);
  console.log(`org channel: per incoming message, rows added ${worstAdded / INCOMING}, mutations inside rows already drawn ${worstTouched} (over ${incomingSeen} messages)`);
  console.log(`org channel: machine load average ${loadavg().map((x) => x.toFixed(1)).join(" / ")} on ${cpus().length} CPUs`);
  const all = [...opened, ...reopened].sort((a, b) => a - b);
  console.log(`org channel: every opening                 ${stats(all)} (${all.length} openings; target 150 ms)`);
  expect(all[Math.floor(all.length / 2)], "median time to show a channel of 2,000").toBeLessThanOrEqual(150);
  expect(worstTouched).toBe(0);
});
