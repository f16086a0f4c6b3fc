// The browser side of the voice message tests: one user's bridge page in Debian's Chromium.
//
//   node voice_page.mjs listen URL PEER_PK   waits in the chat with PEER_PK for a voice message
//                                            and plays it: its player must reach "playing", know
//                                            its duration and sound above silence
//   node voice_page.mjs record URL PEER_PK   records a voice message in that chat from
//                                            Chromium's stand-in microphone and sends it
//
// It prints one line "@@voice-page " + JSON: what it measured, or {"error": text}. The
// caller's deadline is the one that counts; the bounds here only keep a stuck page from
// hanging for ever.
import { launchChromium } from "./chromium.mjs";

const [mode, url, peerPk] = process.argv.slice(2);
const BOUND_MS = 100000;

function report(outcome) {
  process.stdout.write(`@@voice-page ${JSON.stringify(outcome)}\n`);
}

async function openChat(page) {
  await page.goto(url);
  await page.locator('[data-screen="main"]').waitFor({ timeout: BOUND_MS });
  await page.locator(`[data-testid="contact-row"][data-key="${peerPk}"]`).click({ timeout: BOUND_MS });
  await page.locator('[data-testid="chat-header"]').waitFor({ timeout: BOUND_MS });
}

// Plays the newest voice message of the chat through a WebAudio analyser and reports the
// player's state once it has played a while, with the loudest level it heard.
async function listen(page) {
  const audio = page.locator('[data-testid="bubble-audio"]').last();
  await audio.waitFor({ state: "attached", timeout: BOUND_MS });
  return audio.evaluate(async (element, bound) => {
    const type = (element.getAttribute("src") || "").slice(0, 40).split(";")[0];
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    context.createMediaElementSource(element).connect(analyser);
    analyser.connect(context.destination);
    await context.resume();
    let playing = false;
    element.addEventListener("playing", () => { playing = true; });
    let failure = null;
    element.addEventListener("error", () => {
      failure = element.error ? element.error.message || `code ${element.error.code}` : "error";
    });
    await element.play();
    const samples = new Float32Array(analyser.fftSize);
    let loudestDb = -1000;
    const end = Date.now() + bound;
    for (;;) {
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const v of samples) sum += v * v;
      // Seen playing: by its event, or by the player moving on while not paused.
      if (!element.paused && element.currentTime > 0) playing = true;
      const rms = Math.sqrt(sum / samples.length);
      if (rms > 0) loudestDb = Math.max(loudestDb, 20 * Math.log10(rms));
      const state = { type, playing, paused: element.paused, readyState: element.readyState,
        duration: element.duration, currentTime: element.currentTime, ended: element.ended, loudestDb };
      // The whole recording must play: a player may start well and fail half-way.
      if (failure) return { error: `the player failed: ${failure} (so far ${JSON.stringify(state)})` };
      if (element.ended || Date.now() > end) return state;
      await new Promise((r) => setTimeout(r, 20));
    }
  }, BOUND_MS);
}

// Records about two seconds from the stand-in microphone and sends them.
async function record(page) {
  const button = page.locator('[data-testid="voice-button"]');
  await button.click({ timeout: BOUND_MS });
  await page.waitForFunction(() => {
    const b = document.querySelector('[data-testid="voice-button"]');
    const m = /\((\d+)/.exec((b && b.title) || "");
    return m && Number(m[1]) >= 2;
  }, null, { timeout: BOUND_MS });
  await button.click();
  await page.waitForFunction(() => {
    const b = document.querySelector('[data-testid="voice-button"]');
    return b && !/\(/.test(b.title);
  }, null, { timeout: BOUND_MS });
  // Sent once the chat shows it among the user's own rows (the sender sees the file's name).
  // The peer's voice message in the chat reads the same until its bubble has opened it: a
  // wait for any such name could end before this one was sent, and the browser, closed
  // then, would take the recording with it.
  await page.locator('[data-testid="bubble-row"].own').filter({ hasText: /voice_\d+\.\w+/ }).last()
    .waitFor({ timeout: BOUND_MS });
  return {};
}

const browser = await launchChromium([
  "--autoplay-policy=no-user-gesture-required",
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
]);
try {
  const page = await (await browser.newContext({ permissions: ["microphone"] })).newPage();
  await openChat(page);
  if (mode === "listen") report(await listen(page));
  else if (mode === "record") report(await record(page));
  else report({ error: `no mode "${mode}"` });
} catch (e) {
  report({ error: String((e && e.message) || e) });
} finally {
  await browser.close();
}
