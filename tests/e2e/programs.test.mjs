// Two real programs on one fake relay, each driven through its own bridge page in Chromium:
// the module that the interface's browser tests build on (programs.mjs), and the one page
// policy as Chromium enforces it on the real page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPrograms } from "./programs.mjs";
import { launchChromium } from "./chromium.mjs";


let run;
let browser;

before(async () => {
  run = await startPrograms(2, { names: ["alice", "bob"] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  const codes = run ? await Promise.all(run.programs.map((p) => p.stop())) : [];
  await run?.stop();
  assert.deepEqual(codes, [0, 0], "both programs ended cleanly on SIGTERM");
});

async function openPage(program) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const violations = [];
  page.on("console", (m) => m.text().includes("Content Security Policy") && violations.push(m.text()));
  const response = await page.goto(program.url);
  await page.waitForFunction(() => window.__TARNIK__ !== undefined);
  return { context, page, response, violations };
}

test("each program answers a command through its own bridge page", async () => {
  assert.equal(run.programs.length, 2);
  assert.notEqual(run.programs[0].url, run.programs[1].url);
  assert.notEqual(run.programs[0].dataDir, run.programs[1].dataDir);
  const identities = [];
  for (const program of run.programs) {
    const { context, page } = await openPage(program);
    identities.push(await page.evaluate(() => window.__TARNIK__.invoke("get_identity")));
    await context.close();
  }
  for (const identity of identities) {
    assert.deepEqual(identity, { nickname: "", public_key: "", has_identity: false });
  }
});

test("the two programs are users of the same relay", async () => {
  const [alice, bob] = run.programs;
  const a = await openPage(alice);
  const b = await openPage(bob);
  const made = await Promise.all([
    a.page.evaluate(() => window.__TARNIK__.invoke("create_identity", { nickname: "Алиса" })),
    b.page.evaluate(() => window.__TARNIK__.invoke("create_identity", { nickname: "Боб" })),
  ]);
  assert.notEqual(made[0].public_key, made[1].public_key);
  // Bob's page hears Alice's contact request through the relay.
  const heard = b.page.evaluate(() => new Promise((resolve) => {
    window.__TARNIK__.listen("contact-request", (e) => resolve(e.payload.sender_pk));
  }));
  const linked = async (page) => {
    for (let i = 0; i < 200; i++) {
      const status = await page.evaluate(() => window.__TARNIK__.invoke("server_status"));
      if (status.connected) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  };
  assert.ok(await linked(a.page), "alice's link came up");
  assert.ok(await linked(b.page), "bob's link came up");
  await a.page.evaluate((pk) => window.__TARNIK__.invoke("send_contact_request", { recipientPk: pk, nickname: "Боб" }),
    made[1].public_key);
  assert.equal(await heard, made[0].public_key);
  await a.context.close();
  await b.context.close();
});

test("the page policy is the desktop window's plus the IPC socket, and Chromium holds the page to it", async () => {
  const program = run.programs[0];
  const { context, page, response, violations } = await openPage(program);
  const csp = response.headers()["content-security-policy"];
  assert.match(csp, /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/=]+'; style-src 'self'; /);
  assert.ok(csp.includes(`; connect-src 'self' ws://${new URL(program.url).host}; object-src 'none';`), csp);
  assert.ok(!csp.includes("unsafe-inline") && !csp.includes("unsafe-eval") && !csp.includes("nonce-"), csp);
  const probe = await page.evaluate(async () => {
    const refused = [];
    document.addEventListener("securitypolicyviolation", (e) => refused.push(e.effectiveDirective));
    // Style properties through the CSSOM, as React sets them: admitted.
    const el = document.createElement("div");
    document.body.append(el);
    el.style.width = "41px";
    el.style.setProperty("height", "13px");
    // An inline style element and an injected inline script: refused.
    const marked = document.createElement("span");
    marked.id = "policy-probe";
    document.body.append(marked);
    const style = document.createElement("style");
    style.textContent = "#policy-probe { letter-spacing: 9px; }";
    document.head.append(style);
    const script = document.createElement("script");
    script.textContent = "window.__injected = true;";
    document.head.append(script);
    await new Promise((r) => setTimeout(r, 200));
    const computed = getComputedStyle(el);
    return {
      width: computed.width, height: computed.height,
      spacing: getComputedStyle(marked).letterSpacing,
      injected: window.__injected === true,
      refused: refused.sort(),
    };
  });
  assert.deepEqual(probe, {
    width: "41px", height: "13px", spacing: "normal", injected: false, refused: ["script-src-elem", "style-src-elem"],
  });
  // The page interface came from our origin as a file, and no script of the page itself
  // was refused on the way.
  assert.ok(violations.length === 2, violations.join("\n"));
  await context.close();
});
