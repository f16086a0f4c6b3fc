// The interface's five short sounds. None is a recording: each is synthesised on the spot in
// a fresh audio context that is closed shortly after, so no context outlives its sound.
// A sound that cannot be made is simply not heard.
//
// Sounds follow peers' events, which a peer can send in floods: the settings are read at most
// once per SETTINGS_FRESH_MS (however many sounds ask meanwhile), and at most
// MAX_LIVE_CONTEXTS contexts exist at once (a sound asked beyond that is not played).
import { readSettings } from "../api/settings";

export const SETTINGS_FRESH_MS = 1_000;
export const MAX_LIVE_CONTEXTS = 2;

let asked: { at: number; answer: Promise<boolean> } | null = null;

// Read fresh (within a second) before every sound, so that switching sounds off in the
// settings takes effect at once in every window.
export function soundsEnabled(): Promise<boolean> {
  const now = Date.now();
  if (asked !== null && now - asked.at >= 0 && now - asked.at < SETTINGS_FRESH_MS) return asked.answer;
  const answer = readSettings().then(
    (s) => s.notify_sounds,
    () => false,
  );
  asked = { at: now, answer };
  return answer;
}

// The next sound reads the settings again (after they were saved).
export function forgetSoundSetting(): void {
  asked = null;
}

let live = 0;

type Ctx = AudioContext;

function newContext(): Ctx | null {
  const w = window as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

function close(ctx: Ctx): void {
  live--;
  try {
    void ctx.close().catch(() => undefined);
  } catch {
    /* already gone */
  }
}

function osc(ctx: Ctx, type: OscillatorType, hz: number, t: number, out: AudioNode): OscillatorNode {
  const o = ctx.createOscillator();
  o.type = type;
  o.frequency.setValueAtTime(hz, t);
  o.connect(out);
  return o;
}

function outputGain(ctx: Ctx): GainNode {
  const g = ctx.createGain();
  g.connect(ctx.destination);
  return g;
}

async function play(draw: (ctx: Ctx, t: number) => number): Promise<void> {
  if (!(await soundsEnabled()) || live >= MAX_LIVE_CONTEXTS) return;
  let ctx: Ctx | null;
  try {
    ctx = newContext();
  } catch {
    return; // no audio device: the interface goes on silently
  }
  if (!ctx) return;
  live++;
  let closeAfter: number;
  try {
    closeAfter = draw(ctx, ctx.currentTime);
  } catch {
    // A graph that could not be drawn still holds a device: it goes at once.
    close(ctx);
    return;
  }
  const made = ctx;
  window.setTimeout(() => close(made), closeAfter);
}

export function playMessageChime(): Promise<void> {
  return play((ctx, t) => {
    const g = outputGain(ctx);
    g.gain.setValueAtTime(0, t);
    g.gain.linearRampToValueAtTime(0.25, t + 0.01);
    g.gain.exponentialRampToValueAtTime(0.001, t + 0.4);
    const low = osc(ctx, "sine", 880, t, g);
    const high = osc(ctx, "sine", 1320, t + 0.08, g);
    low.start(t);
    low.stop(t + 0.15);
    high.start(t + 0.08);
    high.stop(t + 0.4);
    return 600;
  });
}

export function playSendClick(): Promise<void> {
  return play((ctx, t) => {
    const g = outputGain(ctx);
    g.gain.setValueAtTime(0.12, t);
    g.gain.exponentialRampToValueAtTime(0.001, t + 0.09);
    const o = osc(ctx, "sine", 1100, t, g);
    o.frequency.exponentialRampToValueAtTime(500, t + 0.07);
    o.start(t);
    o.stop(t + 0.1);
    return 200;
  });
}

export function playContactOnline(): Promise<void> {
  return play((ctx, t) => {
    const g = outputGain(ctx);
    g.gain.setValueAtTime(0, t);
    g.gain.linearRampToValueAtTime(0.1, t + 0.02);
    g.gain.exponentialRampToValueAtTime(0.001, t + 0.35);
    const o = osc(ctx, "sine", 660, t, g);
    o.frequency.linearRampToValueAtTime(990, t + 0.2);
    o.start(t);
    o.stop(t + 0.4);
    return 600;
  });
}

export function playContactOffline(): Promise<void> {
  return play((ctx, t) => {
    const g = outputGain(ctx);
    g.gain.setValueAtTime(0, t);
    g.gain.linearRampToValueAtTime(0.07, t + 0.02);
    g.gain.exponentialRampToValueAtTime(0.001, t + 0.3);
    const o = osc(ctx, "sine", 660, t, g);
    o.frequency.linearRampToValueAtTime(440, t + 0.18);
    o.start(t);
    o.stop(t + 0.35);
    return 500;
  });
}

export function playNudgeBuzz(): Promise<void> {
  return play((ctx, t) => {
    const g = outputGain(ctx);
    g.gain.setValueAtTime(0, t);
    g.gain.linearRampToValueAtTime(0.18, t + 0.01);
    g.gain.setValueAtTime(0.18, t + 0.35);
    g.gain.exponentialRampToValueAtTime(0.001, t + 0.45);
    const saw = osc(ctx, "sawtooth", 110, t, g);
    const square = osc(ctx, "square", 87, t, g);
    // An 18 Hz wobble on the sawtooth's pitch gives the buzz its rattle.
    const depth = ctx.createGain();
    depth.gain.setValueAtTime(20, t);
    depth.connect(saw.frequency);
    const lfo = ctx.createOscillator();
    lfo.type = "sine";
    lfo.frequency.setValueAtTime(18, t);
    lfo.connect(depth);
    for (const o of [saw, square, lfo]) {
      o.start(t);
      o.stop(t + 0.45);
    }
    return 600;
  });
}
