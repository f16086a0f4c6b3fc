// The entry page in Chromium through the browser bridge: first-frame theme from the boot
// script, the stored theme, skins against high contrast, and the page working under its
// content security policy.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import readline from "node:readline";
import { mkdirSync } from "node:fs";
import { launchChromium } from "./chromium.mjs";


let host;
let url;
let browser;

before(async () => {
  host = spawn(process.env.TARNIK_ASSET_HOST, [], { stdio: ["ignore", "pipe", "inherit"] });
  url = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: host.stdout });
    lines.on("line", (l) => l.startsWith("bridge: ") && resolve(l.slice(8).trim()));
    host.on("exit", (code) => reject(new Error("asset host exited " + code)));
    setTimeout(() => reject(new Error("no bridge line")), 20000);
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  host?.kill("SIGTERM");
});

async function open(colorScheme, init) {
  const context = await browser.newContext({ colorScheme });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  // What the boot script painted, read before the stylesheet or the main script can change it.
  await context.addInitScript(() => {
    document.addEventListener("readystatechange", () => {
      if (document.readyState === "interactive" && !window.__firstLook) {
        const r = document.documentElement;
        window.__firstLook = { theme: r.dataset.theme, background: r.style.background, color: r.style.color };
      }
    });
  });
  await page.goto(url);
  await page.waitForSelector('[data-testid="titlebar"]');
  // The interface applies the settings' theme and skin once they arrive, and then stores the
  // scheme: until then it may still repaint what a test sets or reads.
  await page.waitForFunction(() => localStorage.getItem("tarnik_theme") !== null);
  return { page, context, problems };
}

const vars = (page, names) =>
  page.evaluate((ns) => {
    const s = getComputedStyle(document.documentElement);
    return Object.fromEntries(ns.map((n) => [n, s.getPropertyValue(n).trim().toUpperCase()]));
  }, names);

test("dark system scheme: the first frame is dark", async () => {
  const { page, context, problems } = await open("dark");
  const first = await page.evaluate(() => window.__firstLook);
  assert.equal(first.theme, "dark");
  assert.equal(first.background, "rgb(26, 26, 26)");
  assert.equal(first.color, "rgb(224, 224, 224)");
  const body = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(body, "rgb(26, 26, 26)");
  // The interface started through the bridge's page interface: with no identity to be found it
  // shows onboarding.
  await page.waitForSelector('[data-screen="onboarding"]');
  assert.equal(await page.title(), "Tarnik");
  assert.deepEqual(problems, [], "no script refused by the content security policy, no errors");
  if (process.env.TARNIK_ARTIFACT_DIR) {
    mkdirSync(process.env.TARNIK_ARTIFACT_DIR, { recursive: true });
    await page.screenshot({ path: process.env.TARNIK_ARTIFACT_DIR + "/theme-dark.png" });
  }
  await context.close();
});

// The stored scheme paints the first frame; once running, the interface follows the settings
// and, where they name no theme, the system (and stores that for the next start).
test("stored light theme paints the first frame on a dark system", async () => {
  const { page, context } = await open("dark", () => localStorage.setItem("tarnik_theme", "light"));
  const first = await page.evaluate(() => window.__firstLook);
  assert.equal(first.theme, "light");
  assert.equal(first.background, "rgb(244, 255, 247)");
  await context.close();
});

test("no stored theme on a light system: light", async () => {
  const { page, context } = await open("light");
  assert.equal((await page.evaluate(() => window.__firstLook)).theme, "light");
  assert.deepEqual(await vars(page, ["--bg-primary", "--accent"]), { "--bg-primary": "#F4FFF7", "--accent": "#1E9B50" });
  assert.equal(await page.evaluate(() => localStorage.getItem("tarnik_theme")), "light");
  await context.close();
});

test("a skin outweighs the theme and high contrast; high contrast still styles primary buttons", async () => {
  const { page, context } = await open("dark");
  await page.evaluate(() => {
    const r = document.documentElement;
    r.setAttribute("data-theme", "light");
    r.setAttribute("data-theme-skin", "matrix");
    r.setAttribute("data-contrast", "high");
    const b = document.createElement("button");
    b.className = "btn-primary";
    b.id = "probe";
    b.textContent = "ok";
    document.body.append(b);
  });
  assert.deepEqual(await vars(page, ["--bg-primary", "--text-primary", "--bg-chat"]), {
    "--bg-primary": "#000000", "--text-primary": "#00FF41", "--bg-chat": "#000000",
  });
  const button = await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById("probe"));
    return [s.backgroundColor, s.color, s.fontWeight, s.textShadow];
  });
  assert.deepEqual(button, ["rgb(0, 255, 136)", "rgb(0, 0, 0)", "700", "none"]);
  // Without the skin, high contrast replaces the theme's values.
  await page.evaluate(() => document.documentElement.removeAttribute("data-theme-skin"));
  assert.deepEqual(await vars(page, ["--text-primary", "--bg-chat"]), { "--text-primary": "#FFFFFF", "--bg-chat": "#FAFFFC" });
  await context.close();
});

test("the bundled monospace fonts load from our own origin", async () => {
  const { page, context } = await open("dark");
  const loaded = await page.evaluate(async () => {
    await document.fonts.load('14px "Share Tech Mono"');
    await document.fonts.load('14px "VT323"');
    return [document.fonts.check('14px "Share Tech Mono"'), document.fonts.check('14px "VT323"')];
  });
  assert.deepEqual(loaded, [true, true]);
  await context.close();
});
