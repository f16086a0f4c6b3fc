// Two real programs on the loopback relay, after they became contacts: a text, a file, a
// sticker and a reply go from Alice to Boris and from Boris to Alice, each sent the way a
// user sends it (the composer's keys, the paper clip, a file dropped on the chat, the
// sticker picker, the message menu's "Ответить"), and each conversation reads alike on both
// sides, message by message.
import type { Page, Route } from "@playwright/test";
import { becomeContacts, expect, newUser, openProgram, programsTest, type User } from "./pages";

const test = programsTest(["alice", "boris"]);

// The relay's sticker packs point at a CDN that this machine cannot reach; the browser gets a
// small picture for each of them instead, so that the bubbles draw and no load fails.
const CDN = "https://cdn.example";

async function fakeCdn(page: Page): Promise<void> {
  await page.route(`${CDN}/**`, (route: Route) => {
    const path = new URL(route.request().url()).pathname;
    const hue = path.includes("dogs") ? 30 : 200;
    const label = path.replace(/^\/|\.webp$/g, "").replace(/^pack-/, "");
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120" viewBox="0 0 120 120">`
      + `<rect x="4" y="4" width="112" height="112" rx="24" fill="hsl(${hue},70%,55%)"/>`
      + `<text x="60" y="66" font-family="sans-serif" font-size="16" text-anchor="middle" fill="#fff">${label}</text></svg>`;
    return route.fulfill({ status: 200, body: svg, contentType: "image/svg+xml" });
  });
}

// One bubble as a reader sees it: whose it is, what it draws, and what it says.
interface Seen {
  own: boolean;
  kind: string;
  // the text, the file's name, or the sticker's address
  body: string;
  // the quoted text of a reply, or null
  quote: string | null;
}

async function transcript(page: Page): Promise<Seen[]> {
  return page.getByTestId("message-bubble").evaluateAll((bubbles) => bubbles.map((b) => {
    const kind = [...b.classList].find((c) => c.startsWith("kind-"))?.slice(5) ?? "";
    const text = (sel: string) => b.querySelector(sel)?.textContent?.trim() ?? "";
    const body = kind === "sticker" ? b.querySelector("img")?.getAttribute("src") ?? ""
      : kind === "file" ? text(".file-link-name")
        : text('[data-testid="message-text"]');
    const quote = b.querySelector('[data-testid="reply-quote"] .bubble-reply-text')?.textContent ?? null;
    return { own: b.classList.contains("own"), kind, body, quote };
  }));
}

function bubble(page: Page, text: string) {
  return page.getByTestId("message-bubble").filter({ hasText: text });
}

function contactRow(page: Page, peer: User) {
  return page.locator(`[data-testid="contact-row"][data-key="${peer.pk}"]`);
}

// The contact's row in the sidebar opens the chat, headed with the name the row shows.
async function openChatWith(page: Page, peer: User): Promise<void> {
  const row = contactRow(page, peer);
  const name = ((await row.locator(".sb-row-name").textContent()) ?? "").trim();
  await row.click();
  await expect(row).toHaveAttribute("aria-current", "true");
  await expect(page.getByTestId("chat-title")).toHaveText(name);
}

async function sendText(page: Page, text: string): Promise<void> {
  const input = page.getByTestId("composer-input");
  await input.fill(text);
  await input.press("Enter");
  await expect(input).toHaveValue("");
}

// The paper clip and the system's file chooser.
async function attachFile(page: Page, name: string, content: string): Promise<void> {
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "Прикрепить файл" }).click();
  await (await chooser).setFiles({ name, mimeType: "text/plain", buffer: Buffer.from(content) });
}

// A file dragged from the desktop over the open chat and let go there.
async function dropFile(page: Page, name: string, content: string): Promise<void> {
  const view = page.getByTestId("chat-view");
  const transfer = await page.evaluateHandle(([n, c]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([c], n, { type: "application/pdf" }));
    return dt;
  }, [name, content] as const);
  await view.dispatchEvent("dragenter", { dataTransfer: transfer });
  await view.dispatchEvent("dragover", { dataTransfer: transfer });
  await expect(page.getByTestId("file-drop-overlay")).toContainText("Перетащите файл для отправки");
  await view.dispatchEvent("drop", { dataTransfer: transfer });
  await expect(page.getByTestId("file-drop-overlay")).toHaveCount(0);
}

async function sendSticker(page: Page, pack: string, emoji: string): Promise<void> {
  await page.getByRole("button", { name: "Стикеры" }).click();
  const picker = page.getByTestId("sticker-picker");
  const tab = picker.getByRole("tab", { name: pack });
  await expect(tab, "the relay's packs are in the picker").toBeVisible();
  await tab.click();
  await picker.getByRole("button", { name: emoji }).click();
  await expect(picker).toHaveCount(0);
}

async function replyTo(page: Page, quoted: string, text: string): Promise<void> {
  await bubble(page, quoted).click({ button: "right" });
  await page.getByTestId("message-menu").getByRole("menuitem", { name: "Ответить" }).click();
  const bar = page.getByTestId("reply-bar");
  await expect(bar).toContainText("↩ Ответ на:");
  await expect(bar).toContainText(quoted);
  // The composer takes the focus: the answer is typed straight into it.
  await expect(page.getByTestId("composer-input")).toBeFocused();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
  await expect(bar).toHaveCount(0);
}

const ARRIVAL = { timeout: 30_000 };

test("a text, a file, a sticker and a reply travel both ways and read alike on both sides",
  async ({ browser, page, run }, testInfo) => {
    test.setTimeout(240_000);
    const alicePage = page;
    await fakeCdn(alicePage);
    const aliceProblems = await openProgram(alicePage, run.programs[0]);
    const alice: User = { page: alicePage, pk: await newUser(alicePage, "Алиса"), nickname: "Алиса" };

    const borisContext = await browser.newContext();
    const borisPage = await borisContext.newPage();
    await fakeCdn(borisPage);
    const borisProblems = await openProgram(borisPage, run.programs[1]);
    const boris: User = { page: borisPage, pk: await newUser(borisPage, "Борис"), nickname: "Борис" };

    await becomeContacts(boris, alice);
    await expect(contactRow(alicePage, boris)).toBeVisible(ARRIVAL);
    await expect(contactRow(borisPage, alice)).toBeVisible(ARRIVAL);

    // Texts. Alice writes first, from a contact she has no chat with yet; Boris opens the
    // chat from his list once the message is there, and answers in it.
    await openChatWith(alicePage, boris);
    await expect(alicePage.getByTestId("chat-empty")).toBeVisible();
    await sendText(alicePage, "Привет, Борис!");
    await expect(bubble(alicePage, "Привет, Борис!")).toBeVisible();
    await expect(contactRow(borisPage, alice)).toContainText("Привет, Борис!", ARRIVAL);
    await openChatWith(borisPage, alice);
    await expect(bubble(borisPage, "Привет, Борис!")).toBeVisible();
    await sendText(borisPage, "Привет, Алиса! Как дела?");
    await expect(bubble(alicePage, "Привет, Алиса! Как дела?")).toBeVisible(ARRIVAL);

    // Files: Alice through the paper clip, Boris by dropping one on the chat.
    await attachFile(alicePage, "notes-alice.txt", "Список дел на завтра\n");
    await expect(bubble(borisPage, "notes-alice.txt")).toBeVisible(ARRIVAL);
    await dropFile(borisPage, "plan-boris.pdf", "%PDF-1.4 plan");
    await expect(bubble(alicePage, "plan-boris.pdf")).toBeVisible(ARRIVAL);

    // Stickers from the relay's packs.
    const cat = `${CDN}/pack-cats/0.webp`;
    const dog = `${CDN}/pack-dogs/0.webp`;
    await sendSticker(alicePage, "Коты", "😺");
    await expect(borisPage.locator(`img.bubble-sticker[src="${cat}"]`)).toBeVisible(ARRIVAL);
    await sendSticker(borisPage, "Собаки", "🐶");
    await expect(alicePage.locator(`img.bubble-sticker[src="${dog}"]`)).toBeVisible(ARRIVAL);

    // Replies through the message menu, each to the other's first text.
    await replyTo(alicePage, "Привет, Алиса! Как дела?", "Всё хорошо, спасибо");
    await expect(bubble(borisPage, "Всё хорошо, спасибо")).toBeVisible(ARRIVAL);
    await replyTo(borisPage, "Привет, Борис!", "Рад слышать");
    await expect(bubble(alicePage, "Рад слышать")).toBeVisible(ARRIVAL);

    await alicePage.mouse.move(0, 0);
    await borisPage.mouse.move(0, 0);
    await alicePage.screenshot({ path: testInfo.outputPath("program-chat-alice.png") });
    await borisPage.screenshot({ path: testInfo.outputPath("program-chat-boris.png") });

    // What each reads, in order. Two things differ by side, because of what travels: a file
    // is a file to its receiver, while its sender keeps only the name and reads it as
    // "📎 name" (the envelope is sealed to the peer); and a reply's quote is the sender's own
    // link, as the message carries only its text.
    const sideOf = (me: "alice" | "boris"): Seen[] => {
      const mine = (who: "alice" | "boris") => who === me;
      const file = (who: "alice" | "boris", name: string): Seen =>
        ({ own: mine(who), kind: mine(who) ? "text" : "file", body: mine(who) ? `📎 ${name}` : name, quote: null });
      const reply = (who: "alice" | "boris", body: string, quoted: string): Seen =>
        ({ own: mine(who), kind: "text", body, quote: mine(who) ? quoted : null });
      return [
        { own: mine("alice"), kind: "text", body: "Привет, Борис!", quote: null },
        { own: mine("boris"), kind: "text", body: "Привет, Алиса! Как дела?", quote: null },
        file("alice", "notes-alice.txt"),
        file("boris", "plan-boris.pdf"),
        { own: mine("alice"), kind: "sticker", body: cat, quote: null },
        { own: mine("boris"), kind: "sticker", body: dog, quote: null },
        reply("alice", "Всё хорошо, спасибо", "Привет, Алиса! Как дела?"),
        reply("boris", "Рад слышать", "Привет, Борис!"),
      ];
    };
    expect.soft(await transcript(alicePage), "Alice's chat").toEqual(sideOf("alice"));
    expect.soft(await transcript(borisPage), "Boris's chat").toEqual(sideOf("boris"));

    await borisContext.close();
    expect(aliceProblems).toEqual([]);
    expect(borisProblems).toEqual([]);
  });
