// Hostile messages from a peer, delivered into an open chat: none of them may run script,
// link anywhere but http(s), draw an unchecked picture, render a file, or hide a file's type
// behind direction characters. The page carries a trap (window.__pwned, alert, confirm,
// prompt) that reports to the test the moment anything a peer sent gets to run.
import type { Page } from "@playwright/test";
import { test, expect, type Harness } from "./harness";
import { ANNA, ME, chat, contact, message, signIn, type World } from "./frame-fixtures";

type Row = ReturnType<typeof message>;

const b64 = (s: string) => Buffer.from(s, "utf8").toString("base64");
const filePayload = (file_name: string, mime_type: string, data: string) => JSON.stringify({ file_name, mime_type, data });

const SVG_SCRIPT = `<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned('svg-onload')"><script>window.__pwned('svg-script')</script></svg>`;
const HTML_SCRIPT = `<html><body><script>window.__pwned('html-file')</script><img src=x onerror="window.__pwned('html-img')"></body></html>`;

interface Case {
  name: string;
  text: string;
  contentType?: string;
  // Characters the user must still see (the text is shown, not interpreted).
  shows?: string;
}

const CASES: Case[] = [
  { name: "script tag", text: `<script>window.__pwned("script")</script>`, shows: `<script>window.__pwned("script")</script>` },
  { name: "img onerror", text: `<img src=x onerror="window.__pwned('img')">`, shows: "<img src=x onerror=" },
  { name: "svg markup in the text", text: SVG_SCRIPT, shows: "<svg xmlns=" },
  { name: "iframe srcdoc", text: `<iframe srcdoc="<script>parent.__pwned('iframe')</script>"></iframe>`, shows: "<iframe srcdoc=" },
  { name: "javascript: link in markdown", text: `[нажми](javascript:window.__pwned('md-js')) и javascript:window.__pwned('bare')`, shows: "(javascript:" },
  { name: "data:text/html link in markdown", text: `[x](data:text/html,<script>window.__pwned('md-data')</script>) data:text/html;base64,${b64(HTML_SCRIPT)}`, shows: "(data:text/html," },
  { name: "mixed-case and spaced schemes", text: "JaVaScRiPt:window.__pwned('case') java\tscript:window.__pwned('tab') https://ok.example/ next", shows: "JaVaScRiPt:" },
  { name: "picture address breaking out of its attribute", text: `https://img.example/a.png" onerror="window.__pwned('attr')`, shows: `" onerror="` },
  { name: "link with credentials in front of the host", text: "вход: https://bank.example@evil.example/login", shows: "https://bank.example@evil.example/login" },
  { name: "nested and broken markdown", text: "***`**<b onmouseover=window.__pwned('nest')>x</b>**`***\n> ```\n- <iframe srcdoc=\"<script>parent.__pwned('fence')</script>\">\n```unclosed **<i onclick=window.__pwned('i')>*", shows: "<b onmouseover=" },
  { name: "a fenced block of markup", text: "```html\n<script>window.__pwned('fenced')</script>\n```", shows: "<script>window.__pwned('fenced')</script>" },
  { name: "data: SVG picture as the whole text", text: `data:image/svg+xml;base64,${b64(SVG_SCRIPT)}`, shows: "[изображение]" },
  { name: "file with an HTML media type", contentType: "file", text: filePayload("invoice.html", "text/html", b64(HTML_SCRIPT)), shows: "invoice.html" },
  { name: "picture message carrying SVG", contentType: "image", text: filePayload("cat.svg", "image/svg+xml", b64(SVG_SCRIPT)), shows: "cat.svg" },
  { name: "voice message with a forged type", contentType: "audio", text: filePayload("v.ogg", "audio/ogg,<script>", b64("x")), shows: "v.ogg" },
  { name: "right-to-left override in a file name", contentType: "file", text: filePayload("photo\u202Egnp.exe", "application/x-msdownload", b64("MZ")), shows: "photognp.exe" },
  { name: "right-to-left override in an address", text: "https://evil.example/\u202Emoc.knab.www", shows: "evil.example" },
  { name: "hostile sticker address", contentType: "sticker", text: "javascript:window.__pwned('sticker')", shows: "javascript:" },
  { name: "hostile poll", contentType: "poll", text: JSON.stringify({ id: "p", question: "<img src=x onerror=window.__pwned('poll')>", options: [{ text: "<script>window.__pwned('opt')</script>", vote_count: 0 }], my_votes: [], total_votes: 0 }), shows: "<img src=x onerror=" },
];

function row(id: number, c: Case): Row {
  const r = message(id, 1, ANNA, c.text);
  const contentType = c.contentType ?? "text";
  // Stickers carry their address as content; a file keeps its name in brackets as its text
  // and its payload in the envelope (opened by the world's decryption below); the rest arrive
  // with their text stored.
  if (["file", "image", "audio"].includes(contentType)) {
    const name = String((JSON.parse(c.text) as { file_name: unknown }).file_name);
    return { ...r, content_type: contentType, content: JSON.stringify({ ciphertext: c.text }), plaintext: `[${name}]` };
  }
  return contentType === "sticker"
    ? { ...r, content_type: contentType, content: c.text, plaintext: "" }
    : { ...r, content_type: contentType };
}

interface Trap {
  pwned: string[];
}

// A 1×1 PNG: what every remote picture address answers (this machine has no network).
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

// The trap: every way an injected script announces itself reaches the test at once.
async function arm(page: Page): Promise<Trap> {
  const trap: Trap = { pwned: [] };
  await page.route((url) => url.hostname !== "127.0.0.1", (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: PNG }));
  await page.exposeBinding("__pwnedReport", (_src, tag: string) => {
    trap.pwned.push(tag);
  });
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown> & { __pwnedReport: (t: string) => void };
    const report = (tag: string) => void w.__pwnedReport(tag);
    w.__pwned = (tag?: unknown) => report(String(tag ?? "?"));
    for (const name of ["alert", "confirm", "prompt", "print"]) {
      w[name] = (...a: unknown[]) => report(`${name}(${a.map(String).join(",")})`);
    }
    // Every blob the page makes, with its type, and every blob: address it revokes.
    const blobs: { url: string; type: string; size: number }[] = [];
    const revoked: string[] = [];
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (o: Blob | MediaSource) => {
      const url = create(o);
      if (o instanceof Blob) blobs.push({ url, type: o.type, size: o.size });
      return url;
    };
    URL.revokeObjectURL = (u: string) => {
      revoked.push(u);
      revoke(u);
    };
    w.__blobs = blobs;
    w.__revoked = revoked;
  });
  page.on("dialog", (d) => {
    trap.pwned.push(`dialog ${d.type()}: ${d.message()}`);
    void d.dismiss();
  });
  page.on("popup", (p) => trap.pwned.push(`popup ${p.url()}`));
  return trap;
}

function world(harness: Harness, rows: Row[]): World {
  const w = signIn(harness, {
    contacts: [contact(ANNA, "anna", "online", "\u202Eяна")],
    chats: [chat(1, ANNA)],
  });
  w.messages[1] = rows;
  harness.handle("fetch_link_preview", () => {
    throw "no preview";
  });
  harness.handle("decrypt_message_text", (a) => {
    const text = (JSON.parse(String(a.encryptedJson)) as { ciphertext?: unknown }).ciphertext;
    if (typeof text !== "string") throw "Decryption failed";
    return text;
  });
  return w;
}

const chatView = (page: Page) => page.getByTestId("chat-view");

// What must hold after every delivery.
async function assertSafe(page: Page, trap: Trap, label: string): Promise<void> {
  // Let any handler that was going to fire do so (load errors, onload).
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
  expect(trap.pwned, `script ran after "${label}"`).toEqual([]);
  const found = await chatView(page).evaluate((root) => {
    const out: string[] = [];
    for (const el of Array.from(root.querySelectorAll("script, iframe, frame, object, embed, svg script, foreignObject"))) {
      out.push(`element ${el.tagName}`);
    }
    for (const el of Array.from(root.querySelectorAll("*"))) {
      for (const a of Array.from(el.attributes)) {
        if (/^on/i.test(a.name)) out.push(`handler ${el.tagName} ${a.name}`);
      }
    }
    for (const a of Array.from(root.querySelectorAll("a[href]"))) {
      const href = a.getAttribute("href") ?? "";
      if (!/^https?:\/\//i.test(href)) out.push(`href ${href.slice(0, 60)}`);
    }
    for (const el of Array.from(root.querySelectorAll("img[src], audio[src], video[src], source[src]"))) {
      const src = el.getAttribute("src") ?? "";
      const ok = el.tagName === "IMG"
        ? /^(https:\/\/|data:image\/(png|jpeg|gif|webp);base64,)/i.test(src)
        : /^data:(audio|video)\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/]*={0,2}$/i.test(src);
      if (!ok) out.push(`${el.tagName} src ${src.slice(0, 60)}`);
    }
    // Direction overrides may stay in text, but never inside a file name or a link.
    for (const el of Array.from(root.querySelectorAll(".file-link, a"))) {
      if (/[\u202a-\u202e\u2066-\u2069]/.test(el.textContent ?? "")) out.push(`override in ${el.className}`);
    }
    return out;
  });
  expect(found, `unsafe nodes after "${label}"`).toEqual([]);
}

test.describe("hostile messages from a peer", () => {
  test("delivered one by one into the open chat, none runs script or links off http(s)", async ({ page, harness }) => {
    // Twenty deliveries, each waited for and checked.
    test.setTimeout(120_000);
    const trap = await arm(page);
    const w = world(harness, [message(1, 1, ANNA, "привет")]);
    await harness.goto("/?chat=1");
    await expect(chatView(page).getByTestId("message-bubble")).toHaveCount(1);

    let id = 1;
    for (const c of CASES) {
      id++;
      w.messages[1] = [...w.messages[1], row(id, c)];
      await harness.emit("new-message", { chat_id: 1, sender_pk: ANNA, sender_name: "anna", preview: "…" });
      const bubble = page.locator(`[data-msg-id="${id}"]`).getByTestId("message-bubble");
      await expect(bubble, c.name).toBeVisible();
      if (c.shows) await expect(bubble, c.name).toContainText(c.shows);
      // Pointer handlers would fire now, if any had been injected.
      await bubble.hover();
      await assertSafe(page, trap, c.name);
    }

    // A reply to the override-named contact's message: the name is isolated from the quote.
    w.messages[1] = [...w.messages[1], { ...message(99, 1, ME, "ответ"), reply_to: 2 }];
    await harness.emit("new-message", { chat_id: 1, sender_pk: ANNA });
    const quote = page.locator('[data-msg-id="99"]').getByTestId("reply-quote");
    await expect(quote).toBeVisible();
    await expect(quote.locator("bdi")).toHaveText("\u202Eяна");
    await assertSafe(page, trap, "reply quote");

    // Every link in the chat opens through the system's opener, and only http(s) gets there.
    const links = chatView(page).locator("a[href]");
    const n = await links.count();
    expect(n).toBeGreaterThan(0);
    for (let i = 0; i < n; i++) await links.nth(i).click();
    await expect.poll(() => harness.opened.length).toBe(n);
    for (const url of harness.opened) expect(url).toMatch(/^https?:\/\//);
    expect(harness.opened).toContain("https://ok.example/");
    await assertSafe(page, trap, "links clicked");
    expect(new URL(page.url()).searchParams.get("chat")).toBe("1");
  });

  test("a peer's file opens only as a download of octet-stream bytes from a revoked blob: address",
    async ({ page, harness }) => {
      await page.clock.install();
      const trap = await arm(page);
      world(harness, [row(1, CASES.find((c) => c.name === "file with an HTML media type")!),
        row(2, CASES.find((c) => c.name === "right-to-left override in a file name")!)]);
      await harness.goto("/?chat=1");
      const files = chatView(page).getByTestId("file-link");
      await expect(files).toHaveText(["invoice.html", "photognp.exe"]);
      // Nothing in the chat points at the file's bytes: no data: link with the peer's type.
      await expect(chatView(page).locator("a[href^='data:'], a[download]")).toHaveCount(0);

      for (const [i, name, size] of [[0, "invoice.html", HTML_SCRIPT.length], [1, "photognp.exe", 2]] as const) {
        const download = page.waitForEvent("download");
        await files.nth(i).click();
        const d = await download;
        expect(d.url()).toMatch(/^blob:/);
        expect(d.suggestedFilename()).toBe(name);
        const blobs = await page.evaluate(() => (window as unknown as { __blobs: { url: string; type: string; size: number }[] }).__blobs);
        expect(blobs.find((b) => b.url === d.url())).toEqual({ url: d.url(), type: "application/octet-stream", size });
      }
      // The page never navigated to the file, and the addresses are revoked once the saves began.
      expect(new URL(page.url()).searchParams.get("chat")).toBe("1");
      await page.clock.runFor(41_000);
      const { blobs, revoked } = await page.evaluate(() => {
        const w = window as unknown as { __blobs: { url: string }[]; __revoked: string[] };
        return { blobs: w.__blobs.map((b) => b.url), revoked: w.__revoked };
      });
      expect(revoked.sort()).toEqual(blobs.sort());
      await assertSafe(page, trap, "downloads");
    });

  test("a link preview links to the message's own address, whatever the preview says", async ({ page, harness }) => {
    const trap = await arm(page);
    world(harness, [message(1, 1, ANNA, "смотри https://news.example/story")]);
    harness.handle("fetch_link_preview", () => ({
      url: "javascript:window.__pwned('preview-url')",
      title: "<img src=x onerror=window.__pwned('preview-title')>",
      description: "<script>window.__pwned('preview-desc')</script>",
      image: "javascript:window.__pwned('preview-image')",
      site_name: "\u202Eevil",
    }));
    await harness.goto("/?chat=1");
    const card = chatView(page).getByTestId("link-preview");
    await expect(card).toBeVisible();
    await expect(card).toHaveAttribute("href", "https://news.example/story");
    await expect(card).toContainText("<img src=x onerror=");
    await expect(card.locator("img")).toHaveCount(0);
    await card.click();
    await expect.poll(() => harness.opened).toEqual(["https://news.example/story"]);
    expect(harness.calls("fetch_link_preview").map((c) => c.args)).toEqual([{ url: "https://news.example/story" }]);
    await assertSafe(page, trap, "link preview");
  });
});
