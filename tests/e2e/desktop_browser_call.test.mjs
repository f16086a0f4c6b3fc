// Calls between the real program's desktop window (its own call engine, from GStreamer's test
// sources) and the real program's bridge page in Chromium (the browser's WebRTC, from its fake
// camera and microphone), through the loopback relay. Each side must receive the other's
// pictures and sound above silence, whichever side calls; a hang-up closes both windows. Then
// a meeting of two desktop windows and the page, where each receives both others.
//
// Users are made through bridge pages first (Alice and Boris, who later use desktop windows,
// and Vera, who stays in the browser); Vera's organisation has a channel all three are in.
// The desktop users' programs then stop and their data directories and keyrings open in
// desktop windows (desktop.mjs).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startProgram, startRelay } from "./programs.mjs";
import { launchChromium } from "./chromium.mjs";
import { startDesktopWindow } from "./desktop.mjs";

const ARRIVAL_MS = 60000;
const root = mkdtempSync(path.join(tmpdir(), "tarnik-desktop-browser-"));
const dirsOf = (name) => ({ dataDir: path.join(root, name, "data"), homeDir: path.join(root, name, "home") });

let relay;
let browser;
const programs = [];
const windows = [];
const contexts = [];

const alice = { nickname: "Алиса", ...dirsOf("alice") };
const boris = { nickname: "Борис", ...dirsOf("boris") };
const vera = { nickname: "Вера" };
let veraProblems;

before(async () => {
  relay = await startRelay();
  browser = await launchChromium(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
    "--autoplay-policy=no-user-gesture-required"]);
  const veraProgram = await startProgram(relay, { name: "vera" });
  programs.push(veraProgram);
  const opened = await openPage(veraProgram);
  vera.page = opened.page;
  veraProblems = opened.problems;
  vera.pk = await newUser(vera.page, vera.nickname);
  const org = await invoke(vera.page, "server_create_org", { name: "Мост", description: "", avatarUrl: "" });
  const team = await invoke(vera.page, "server_create_team",
    { orgId: org.id, name: "Планёрки", description: "", isPrivate: false });
  await invoke(vera.page, "server_create_org_channel",
    { orgId: org.id, teamId: team.id, name: "утро", channelType: "text", isPrivate: false });
  for (const user of [alice, boris]) {
    const program = await startProgram(relay, { name: user === alice ? "alice" : "boris", dataDir: user.dataDir, homeDir: user.homeDir });
    const { page } = await openPage(program);
    user.page = page;
    user.pk = await newUser(page, user.nickname);
    const invite = await invoke(vera.page, "server_create_org_invite", { orgId: org.id, role: "member", expiresIn: 3600 });
    await invoke(page, "server_join_org", { token: invite.token });
    if (user === alice) await becomeContacts(alice, vera);
    await page.context().close();
    assert.equal(await program.stop(), 0);
  }
  await vera.page.reload();
  await vera.page.waitForSelector('[data-screen="main"]', { timeout: ARRIVAL_MS });
});

after(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await browser?.close();
  for (const w of windows) await w.stop();
  for (const p of programs) await p.stop();
  await relay?.stop();
  rmSync(root, { recursive: true, force: true });
});

async function until(what, condition, timeoutMs = ARRIVAL_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await condition();
    if (last && last.ok) return last;
    if (Date.now() > end) throw new Error(`never came: ${what} (last ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// A bridge page of a program in a browser context of its own, with the camera and microphone
// granted and every connection limited to host candidates (the relay is the only server
// here). Its connections are kept, so the test can read what they received.
async function openPage(program) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: "ru-RU" });
  contexts.push(context);
  await context.grantPermissions(["camera", "microphone"], { origin: program.origin });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.addInitScript(() => {
    const Native = window.RTCPeerConnection;
    if (!Native) return;
    window.__connections = [];
    window.RTCPeerConnection = class extends Native {
      constructor(config) {
        super({ ...(config || {}), iceServers: [] });
        window.__connections.push(this);
      }
    };
  });
  await page.goto(program.url);
  await page.waitForFunction(() => window.__TARNIK__ !== undefined);
  return { page, problems };
}

const invoke = (page, command, args = {}) =>
  page.evaluate(([c, a]) => window.__TARNIK__.invoke(c, a), [command, args]);

async function newUser(page, nickname) {
  const { public_key: pk } = await invoke(page, "create_identity", { nickname });
  await page.reload();
  await page.waitForSelector('[data-screen="main"]', { timeout: ARRIVAL_MS });
  await until(`${nickname}'s link to the relay`, async () => ({ ok: (await invoke(page, "server_status")).connected }));
  return pk;
}

// `from` asks, `to` accepts, as the pages' contact commands do it.
async function becomeContacts(from, to) {
  const heard = to.page.evaluate((pk) => new Promise((resolve) => {
    window.__TARNIK__.listen("contact-request", (e) => { if (e.payload.sender_pk === pk) resolve(); });
  }), from.pk);
  const accepted = from.page.evaluate((pk) => new Promise((resolve) => {
    window.__TARNIK__.listen("contact-accepted", (e) => { if (e.payload.pk === pk) resolve(); });
  }), to.pk);
  await invoke(from.page, "send_contact_request", { recipientPk: to.pk, nickname: to.nickname });
  await heard;
  await invoke(to.page, "accept_contact_request", { publicKey: from.pk, nickname: from.nickname });
  await invoke(to.page, "server_accept_contact", { fromPk: from.pk });
  await accepted;
  await invoke(from.page, "add_contact", { publicKey: to.pk, nickname: to.nickname });
}

// What the page's connections have received: decoded pictures, their size, the loudest sound
// (0..1 of full scale), and the call window's player's picture size.
const received = (page) => page.evaluate(async () => {
  let frames = 0;
  let width = 0;
  let level = 0;
  for (const pc of window.__connections || []) {
    if (pc.connectionState === "closed") continue;
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type !== "inbound-rtp") return;
      if (s.kind === "video") {
        frames += s.framesDecoded || 0;
        width = Math.max(width, s.frameWidth || 0);
      } else if (s.kind === "audio") {
        level = Math.max(level, s.audioLevel || 0);
      }
    });
  }
  window.__loudest = Math.max(window.__loudest || 0, level);
  const video = document.querySelector('[data-testid="call-remote-video"]');
  const src = video && video.srcObject;
  const pcs = (window.__connections || []).filter((pc) => pc.connectionState !== "closed");
  return {
    frames, width, loudest: window.__loudest, videoWidth: video ? video.videoWidth : -1,
    // What the player holds, for a failure's report.
    player: video ? [video.readyState, video.paused, video.networkState].join(",") : "none",
    tracks: src ? src.getTracks().map((t) => `${t.kind}:${t.readyState}:${t.muted}`).join(",") : "none",
    received: pcs.map((pc) => pc.getReceivers().map((r) => `${r.track.kind}:${src ? src.getTracks().includes(r.track) : "-"}`).join(",")),
  };
});

const phase = (page) => page.evaluate(() => {
  const w = document.querySelector('[data-testid="call-window"]');
  return w ? w.getAttribute("data-phase") : "none";
});

async function callButton(page, name) {
  await page.getByTestId("call-window").getByRole("button", { name, exact: true }).click({ timeout: ARRIVAL_MS });
}

// The page has the desktop side's pictures, playing, and its sound (a 440 Hz tone at 0.3
// of full scale: far above silence).
async function pageReceives(page) {
  await page.evaluate(() => { window.__loudest = 0; });
  return until("the desktop window's pictures and sound in the page", async () => {
    const r = await received(page);
    return { ...r, ok: r.frames >= 10 && r.width > 0 && r.videoWidth > 0 && r.loudest > 0.01 };
  });
}

// The desktop window has the page's pictures, playing in its call window, and its sound.
async function windowReceives(win) {
  return win.step({ op: "media", frames: 10, db: -50 });
}

// A call left open by a failed test is ended from the page (the peer's window closes on its
// hang-up), so that the next test starts from a page without a call over it.
async function endPageCall(page) {
  const current = await phase(page);
  if (current === "none") return;
  await callButton(page, current === "incoming" ? "Отклонить" : "Завершить");
  await until("the page's call window closing", async () => ({ ok: (await phase(page)) === "none" }));
}

test("a desktop window and a browser page call each other, see and hear each other, and a hang-up closes both",
  async (t) => {
    t.after(() => endPageCall(vera.page));
    const win = await startDesktopWindow(relay, { name: "alice", dataDir: alice.dataDir, homeDir: alice.homeDir });
    windows.push(win);
    const ready = await win.step({ op: "ready" });
    assert.equal(ready.engine, "object", "the window's own engine has no WebRTC: the program's carries the call");
    const page = vera.page;

    // The desktop window calls; the page answers.
    await win.step({ op: "open_chat", pk: vera.pk });
    await win.step({ op: "header", name: "Видеозвонок" });
    await win.step({ op: "phase", phase: "outgoing" });
    await until("the call ringing in the page", async () => ({ ok: (await phase(page)) === "incoming" }));
    await callButton(page, "Принять");
    await win.step({ op: "phase", phase: "active" });
    await until("the page's call active", async () => ({ ok: (await phase(page)) === "active" }));
    await windowReceives(win);
    await pageReceives(page);
    await win.step({ op: "press", name: "Завершить" });
    await win.step({ op: "closed" });
    await until("the page's call window closing", async () => ({ ok: (await phase(page)) === "none" }));

    // The page calls; the desktop window answers.
    await win.step({ op: "media_clear" });
    await page.locator(`[data-testid="contact-row"][data-key="${alice.pk}"]`).click({ timeout: ARRIVAL_MS });
    await page.getByTestId("chat-header").getByRole("button", { name: "Видеозвонок" }).click({ timeout: ARRIVAL_MS });
    const ringing = await win.step({ op: "phase", phase: "incoming" });
    assert.equal(ringing.name, vera.nickname);
    await win.step({ op: "press", name: "Принять" });
    await win.step({ op: "phase", phase: "active" });
    await until("the page's call active", async () => ({ ok: (await phase(page)) === "active" }));
    await windowReceives(win);
    await pageReceives(page);
    await callButton(page, "Завершить");
    await win.step({ op: "closed" });
    await until("the page's call window closing", async () => ({ ok: (await phase(page)) === "none" }));
    assert.deepEqual(veraProblems, []);
  });

// What each of the page's open connections has received: decoded pictures and the loudest
// sound so far (0..1 of full scale).
const perConnection = (page) => page.evaluate(async () => {
  window.__loudestOf ||= new WeakMap();
  const out = [];
  for (const pc of window.__connections || []) {
    if (pc.connectionState === "closed") continue;
    const report = await pc.getStats();
    let frames = 0;
    let level = 0;
    report.forEach((s) => {
      if (s.type !== "inbound-rtp") return;
      if (s.kind === "video") frames += s.framesDecoded || 0;
      else if (s.kind === "audio") level = Math.max(level, s.audioLevel || 0);
    });
    window.__loudestOf.set(pc, Math.max(window.__loudestOf.get(pc) || 0, level));
    out.push({
      state: pc.connectionState, frames, loudest: window.__loudestOf.get(pc),
      // For a failure's report: who offered, and what each transceiver carries.
      offered: pc.localDescription ? pc.localDescription.type === "offer" : null,
      transceivers: pc.getTransceivers().map((t) => `${t.receiver.track.kind}:${t.mid}:${t.currentDirection}`).join(","),
    });
  }
  return out;
});

test("a meeting of two desktop windows and a browser page: each sees and hears both others", async () => {
  const page = vera.page;
  const aliceWindow = windows[0] ?? await startDesktopWindow(relay, { name: "alice", ...dirsOf("alice") });
  if (!windows.length) windows.push(aliceWindow);
  await aliceWindow.step({ op: "ready" });
  const borisWindow = await startDesktopWindow(relay, { name: "boris", dataDir: boris.dataDir, homeDir: boris.homeDir });
  windows.push(borisWindow);
  await borisWindow.step({ op: "ready" });

  const room = page.getByTestId("meeting-room");
  await page.locator('[data-testid="rail-org"][aria-label="Мост"]').click({ timeout: ARRIVAL_MS });
  const team = page.getByTestId("org-team").filter({ hasText: "ПЛАНЁРКИ" });
  await team.waitFor({ timeout: ARRIVAL_MS });
  const toggle = team.getByRole("button", { expanded: false });
  if (await toggle.count()) await toggle.click();
  await team.getByTestId("org-channel").filter({ hasText: "утро" }).first().click({ timeout: ARRIVAL_MS });
  await page.getByRole("button", { name: "Начать встречу" }).click({ timeout: ARRIVAL_MS });
  await room.getByTestId("meeting-count").filter({ hasText: "1 участник(а)" }).waitFor({ timeout: ARRIVAL_MS });

  for (const win of [aliceWindow, borisWindow]) {
    await win.step({ op: "open_channel", org: "Мост", channel: "утро" });
    await win.step({ op: "click", selector: 'button[title="Присоединиться к встрече"]' });
  }
  for (const win of [aliceWindow, borisWindow]) {
    await win.step({ op: "wait", selector: '[data-testid="meeting-count"]', text: "3 участник(а)" });
  }
  await room.getByTestId("meeting-count").filter({ hasText: "3 участник(а)" }).waitFor({ timeout: ARRIVAL_MS });

  const others = { alice: [boris.pk, vera.pk], boris: [alice.pk, vera.pk] };
  for (const win of [aliceWindow, borisWindow]) {
    await win.step({ op: "meeting", peers: others[win.name], frames: 10, db: -50 });
  }
  await until("both desktop windows' pictures and sound in the page", async () => {
    const each = await perConnection(page);
    const tiles = await page.evaluate((pks) => pks.map((pk) => {
      const tile = document.querySelector(`[data-testid="meeting-remote-tile"][data-pk="${pk}"]`);
      const video = tile && tile.querySelector("video");
      return {
        state: tile ? tile.getAttribute("data-state") : "none", videoWidth: video ? video.videoWidth : -1,
        player: video ? [video.readyState, video.paused, video.muted].join(",") : "none",
        tracks: video && video.srcObject ? video.srcObject.getTracks().map((t) => t.kind).join(",") : "none",
      };
    }), [alice.pk, boris.pk]);
    const live = each.filter((c) => c.frames >= 10 && c.loudest > 0.01);
    return { each, tiles, ok: live.length >= 2 && tiles.every((t) => t.state === "connected" && t.videoWidth > 0) };
  });

  await room.getByTitle("Завершить для всех").click();
  await room.waitFor({ state: "detached", timeout: ARRIVAL_MS });
  for (const win of [aliceWindow, borisWindow]) {
    await win.step({ op: "gone", selector: '[data-testid="meeting-room"]' });
  }
  assert.deepEqual(veraProblems, []);
});
