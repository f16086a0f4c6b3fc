// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  forgetSoundSetting, MAX_LIVE_CONTEXTS, playContactOffline, playContactOnline, playMessageChime, playNudgeBuzz,
  playSendClick, SETTINGS_FRESH_MS, soundsEnabled,
} from "./sounds";

// A recording audio graph: what each sound built, when it starts and stops, and when its
// context is closed.
type Call = [string, number, number];

class Param {
  calls: Call[] = [];
  setValueAtTime(v: number, t: number) { this.calls.push(["set", v, t]); }
  linearRampToValueAtTime(v: number, t: number) { this.calls.push(["lin", v, t]); }
  exponentialRampToValueAtTime(v: number, t: number) { this.calls.push(["exp", v, t]); }
}
class Node {
  targets: unknown[] = [];
  connect(n: unknown) { this.targets.push(n); return n; }
}
class Osc extends Node {
  type = "sine";
  frequency = new Param();
  starts: number[] = [];
  stops: number[] = [];
  start(t: number) { this.starts.push(t); }
  stop(t: number) { this.stops.push(t); }
}
class Gain extends Node {
  gain = new Param();
}
class Ctx {
  static made: Ctx[] = [];
  currentTime = 10;
  destination = new Node();
  oscs: Osc[] = [];
  gains: Gain[] = [];
  closedAt: number | null = null;
  constructor() { Ctx.made.push(this); }
  createOscillator() { const o = new Osc(); this.oscs.push(o); return o; }
  createGain() { const g = new Gain(); this.gains.push(g); return g; }
  close() { this.closedAt = Date.now(); return Promise.resolve(); }
}

let settings: () => unknown;
let settingsReads = 0;

beforeEach(() => {
  Ctx.made = [];
  settingsReads = 0;
  forgetSoundSetting();
  settings = () => ({ notify_sounds: true });
  vi.useFakeTimers({ now: 0 });
  (window as unknown as Record<string, unknown>).AudioContext = Ctx;
  window.__TARNIK__ = {
    invoke: (cmd: string) => {
      if (cmd !== "get_settings") return Promise.reject("no");
      settingsReads++;
      return Promise.resolve().then(settings);
    },
    listen: () => () => undefined,
  };
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__TARNIK__;
  delete (window as unknown as Record<string, unknown>).AudioContext;
});

// Times relative to the context's start.
const rel = (calls: Call[]) => calls.map(([k, v, t]) => [k, v, +(t - 10).toFixed(3)]);
const osc = (o: Osc) => ({
  type: o.type,
  freq: rel(o.frequency.calls),
  start: o.starts.map((t) => +(t - 10).toFixed(3)),
  stop: o.stops.map((t) => +(t - 10).toFixed(3)),
});

async function played(fn: () => Promise<void>): Promise<Ctx> {
  await fn();
  expect(Ctx.made).toHaveLength(1);
  return Ctx.made[0];
}

describe("the five sounds", () => {
  it("message chime: two sines, one envelope, closed after 600 ms", async () => {
    const c = await played(playMessageChime);
    expect(c.oscs.map(osc)).toEqual([
      { type: "sine", freq: [["set", 880, 0]], start: [0], stop: [0.15] },
      { type: "sine", freq: [["set", 1320, 0.08]], start: [0.08], stop: [0.4] },
    ]);
    expect(rel(c.gains[0].gain.calls)).toEqual([["set", 0, 0], ["lin", 0.25, 0.01], ["exp", 0.001, 0.4]]);
    expect(c.oscs.every((o) => o.targets[0] === c.gains[0])).toBe(true);
    expect(c.gains[0].targets).toEqual([c.destination]);
    vi.advanceTimersByTime(599);
    expect(c.closedAt).toBeNull();
    vi.advanceTimersByTime(1);
    expect(c.closedAt).toBe(600);
  });

  it.each([
    ["send click", playSendClick, [["set", 1100, 0], ["exp", 500, 0.07]], [0.1],
      [["set", 0.12, 0], ["exp", 0.001, 0.09]], 200],
    ["contact online", playContactOnline, [["set", 660, 0], ["lin", 990, 0.2]], [0.4],
      [["set", 0, 0], ["lin", 0.1, 0.02], ["exp", 0.001, 0.35]], 600],
    ["contact offline", playContactOffline, [["set", 660, 0], ["lin", 440, 0.18]], [0.35],
      [["set", 0, 0], ["lin", 0.07, 0.02], ["exp", 0.001, 0.3]], 500],
  ] as const)("%s: one sweeping sine", async (_name, fn, freq, stop, env, closeMs) => {
    const c = await played(fn);
    expect(c.oscs.map(osc)).toEqual([{ type: "sine", freq, start: [0], stop }]);
    expect(rel(c.gains[0].gain.calls)).toEqual(env);
    vi.advanceTimersByTime(closeMs - 1);
    expect(c.closedAt).toBeNull();
    vi.advanceTimersByTime(1);
    expect(c.closedAt).toBe(closeMs);
  });

  it("nudge buzz: sawtooth wobbled by an 18 Hz sine, square, held envelope", async () => {
    const c = await played(playNudgeBuzz);
    const [saw, square, lfo] = c.oscs;
    expect([saw, square, lfo].map(osc)).toEqual([
      { type: "sawtooth", freq: [["set", 110, 0]], start: [0], stop: [0.45] },
      { type: "square", freq: [["set", 87, 0]], start: [0], stop: [0.45] },
      { type: "sine", freq: [["set", 18, 0]], start: [0], stop: [0.45] },
    ]);
    const [out, depth] = c.gains;
    expect(rel(out.gain.calls)).toEqual([["set", 0, 0], ["lin", 0.18, 0.01], ["set", 0.18, 0.35], ["exp", 0.001, 0.45]]);
    expect(rel(depth.gain.calls)).toEqual([["set", 20, 0]]);
    expect(lfo.targets).toEqual([depth]);
    expect(depth.targets).toEqual([saw.frequency]);
    expect(saw.targets).toEqual([out]);
    expect(square.targets).toEqual([out]);
    vi.advanceTimersByTime(600);
    expect(c.closedAt).toBe(600);
  });
});

describe("the settings gate", () => {
  const all = [playMessageChime, playSendClick, playContactOnline, playContactOffline, playNudgeBuzz];

  it.each([
    ["notify_sounds false", () => ({ notify_sounds: false })],
    ["settings unreadable", () => { throw "db locked"; }],
  ])("%s: no sound at all", async (_n, s) => {
    settings = s;
    for (const fn of all) await fn();
    expect(Ctx.made).toEqual([]);
  });

  it.each([
    [{ notify_sounds: true }, true],
    [{}, true],
    [{ notify_sounds: "false" }, true],
    [null, true],
    [{ notify_sounds: false }, false],
  ])("settings %j → enabled %s", async (s, on) => {
    settings = () => s;
    expect(await soundsEnabled()).toBe(on);
  });

  it("reads the settings fresh before every sound, at most once a second", async () => {
    await playMessageChime();
    settings = () => ({ notify_sounds: false });
    vi.advanceTimersByTime(SETTINGS_FRESH_MS);
    await playMessageChime();
    expect(Ctx.made).toHaveLength(1);
    expect(settingsReads).toBe(2);
  });

  it("a flood of sounds reads the settings once and keeps the live contexts bounded", async () => {
    await Promise.all(Array.from({ length: 50 }, () => playMessageChime()));
    expect(settingsReads).toBe(1);
    expect(Ctx.made).toHaveLength(MAX_LIVE_CONTEXTS);
    // Once they are closed, the next sound plays again.
    vi.advanceTimersByTime(SETTINGS_FRESH_MS);
    expect(Ctx.made.every((c) => c.closedAt !== null)).toBe(true);
    await playNudgeBuzz();
    expect(Ctx.made).toHaveLength(MAX_LIVE_CONTEXTS + 1);
  });

  it("a context whose sound cannot be drawn is closed at once", async () => {
    (window as unknown as Record<string, unknown>).AudioContext = class extends Ctx {
      override createOscillator(): Osc { throw new Error("unsupported"); }
    };
    for (let i = 0; i < 5; i++) await playMessageChime();
    expect(Ctx.made).toHaveLength(5);
    expect(Ctx.made.every((c) => c.closedAt !== null)).toBe(true);
  });

  it("a broken audio graph stays silent and does not throw", async () => {
    (window as unknown as Record<string, unknown>).AudioContext = class {
      constructor() { throw new Error("no audio device"); }
    };
    await expect(playNudgeBuzz()).resolves.toBeUndefined();
    delete (window as unknown as Record<string, unknown>).AudioContext;
    await expect(playMessageChime()).resolves.toBeUndefined();
  });
});
