// The harness: a fake page interface installed before the page loads, so that every view
// can be driven without the program.
//
//   test("…", async ({ page, harness }) => { … })
//
//   harness.handle(cmd, fn)       answer `cmd` with fn(args) (value, or a Promise); throwing a
//                                 string or an Error rejects the invoke with that text. The
//                                 name, fn's arguments and its answer are held to the command
//                                 catalogue (ui/api/commands.ts): an answer may leave parts
//                                 out, but a key the command's answer lacks fails the type check
//   harness.handleUnchecked(cmd, fn)  the same for an answer of the wrong shape on purpose
//   harness.fail(cmd, text)       make `cmd` fail with `text`
//   harness.hold(cmd)             calls of `cmd` wait until released (answers are worked out
//                                 at release time by the handler)
//   harness.release(cmd, n?)      let the first n (default all) held calls of `cmd` answer
//   harness.held(cmd)             how many calls of `cmd` are waiting
//   harness.calls(cmd?)           the call log: [{ cmd, args }] in call order
//   harness.waitForCall(cmd, p?)  the first call of `cmd` (matching p) once it has happened
//   harness.unhandled()           commands that had no handler (they failed)
//   harness.emit(event, payload)  deliver a native event to the page's listeners (a payload of
//                                 the event's shape, ui/api/events.ts); emitRaw(event, payload)
//                                 for one the page must refuse
//   harness.setHidden(flag)       make the document hidden / visible (visibilitychange)
//   harness.notifications         desktop notifications sent: [{ title, body }]
//   harness.opened                addresses handed to the system's opener
//   harness.clipboard()           texts the page wrote to the clipboard
//   harness.sounds()              sounds played, as the oscillators a fake AudioContext saw
//   harness.serve(cmd, value)     answer `cmd` with a fixed value from inside the page, without
//                                 a round trip to the test (large lists, benchmarks); still
//                                 logged; call before goto()
//   harness.goto(path?)           open the page (default "/"); the clock is the test's to
//                                 install before this (page.clock.install())
//   harness.answerConfirm(a)      answer the page's confirm boxes with a (true/false) without
//                                 showing them, from now on and after reloads; null goes back
//                                 to the browser's box (dismissed unless page.on("dialog"))
//   harness.dialogs()             the confirm and alert boxes the page asked for, in order:
//                                 [{ type: "confirm" | "alert", text }] (alerts still show)
//
// attachHarness(page) puts the same fake under a page the fixture did not make (a second user
// in a context of its own: relay.ts has the fixture and the relay between two such pages).
//
// Defaults answer what every page asks at start: no identity, empty settings and lists,
// no update. Unknown commands fail with "harness: no handler for <cmd>".
import { test as base, expect, type Page } from "@playwright/test";
import type { ArgsOf, CommandName, ResultOf } from "../api/commands";
import type { Transport } from "../api/core";
import type { EventName, Events } from "../api/events";
import type { Command, DeepPartial, FakeAnswer, FakeHandlers, Handler, StrayCheck } from "../common/testing/fakeAnswers";

export type { Command };

export { expect };

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface DialogRecord {
  type: "confirm" | "alert";
  text: string;
}

export interface SoundRecord {
  oscillators: { type: string; frequency: number; ramps: number[] }[];
}

// A fake receives the arguments as the catalogue names them and gives the answer, or a
// Promise of it; the shell's operations are not in the catalogue.
type ArgsFor<N extends Command> = N extends CommandName ? ArgsOf<N> : Record<string, unknown>;
type AnswerFor<N extends Command> = N extends CommandName ? FakeAnswer<N> | Promise<FakeAnswer<N>> : unknown;

interface Held {
  call: Call;
  resolve: () => void;
}

const DEFAULTS: FakeHandlers = {
  get_identity: () => ({ nickname: "", public_key: "", has_identity: false }),
  get_settings: () => ({}),
  get_contacts: () => [],
  get_chats: () => [],
  get_contact_requests: () => [],
  server_status: () => ({ connected: false, authenticated: false, public_key: null }),
  set_status: () => null,
  mark_read: () => null,
  get_reactions: () => [],
  // The rail asks for the user's organisations as soon as the user is known.
  server_get_orgs: () => [],
  set_tray_update_badge: () => null,
  "shell:app.version": () => "2.24.0",
  "shell:app.name": () => "Tarnik",
  "shell:updater.check": () => null,
  "shell:notification.notify": () => null,
  "shell:notification.is_permission_granted": () => true,
  "shell:shell.open": () => null,
  "shell:window.minimize": () => null,
  "shell:window.toggle_maximize": () => null,
  "shell:window.close": () => null,
  "shell:window.start_dragging": () => null,
  "shell:window.is_maximized": () => false,
  "shell:process.restart": () => null,
};

export class Harness {
  private handlers = new Map<string, Handler>(Object.entries(DEFAULTS) as [string, Handler][]);
  private holds = new Set<string>();
  private heldCalls: Held[] = [];
  private log: Call[] = [];
  private missing: string[] = [];
  readonly notifications: { title: string; body: string }[] = [];
  readonly opened: string[] = [];

  constructor(readonly page: Page) {}

  handle<N extends Command, A extends AnswerFor<N>>(cmd: N, fn: (args: ArgsFor<N>) => A,
    ..._check: N extends CommandName ? StrayCheck<A, ResultOf<N>> : []): void {
    this.handlers.set(cmd, fn as Handler);
  }

  // An answer of any shape, for tests of what the page does with a reply of the wrong kind.
  handleUnchecked(cmd: Command, fn: Handler): void {
    this.handlers.set(cmd, fn);
  }

  fail(cmd: Command, text: string): void {
    this.handlers.set(cmd, () => {
      throw text;
    });
  }

  hold(cmd: Command): void {
    this.holds.add(cmd);
  }

  async release(cmd: Command, n = Infinity): Promise<void> {
    const out: Held[] = [];
    this.heldCalls = this.heldCalls.filter((h) => {
      if (h.call.cmd === cmd && out.length < n) {
        out.push(h);
        return false;
      }
      return true;
    });
    if (out.length < n && n !== Infinity) this.holds.add(cmd);
    else if (n === Infinity) this.holds.delete(cmd);
    for (const h of out) h.resolve();
    // Let the page apply what it got: one task of the page's later, through a message port
    // rather than a timer, so that a test that paused Playwright's clock is not held up.
    await this.page.evaluate(() => new Promise<void>((r) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => r();
      channel.port2.postMessage(null);
    })).catch(() => undefined);
  }

  held(cmd: Command): number {
    return this.heldCalls.filter((h) => h.call.cmd === cmd).length;
  }

  calls(cmd?: Command): Call[] {
    return cmd === undefined ? [...this.log] : this.log.filter((c) => c.cmd === cmd);
  }

  async waitForCall(cmd: Command, pred: (args: Record<string, unknown>) => boolean = () => true,
    timeout = 5000): Promise<Call> {
    let found: Call | undefined;
    await expect
      .poll(() => (found = this.log.find((c) => c.cmd === cmd && pred(c.args))) !== undefined, {
        timeout,
        message: `waiting for a call of ${cmd}`,
      })
      .toBe(true);
    return found!;
  }

  unhandled(): string[] {
    return [...this.missing];
  }

  // A payload of the event's shape; `emitRaw` for one the page must refuse.
  async emit<N extends EventName>(event: N, payload?: DeepPartial<Events[N]> | null): Promise<void> {
    await this.emitRaw(event, payload);
  }

  async emitRaw(event: EventName, payload?: unknown): Promise<void> {
    await this.page.evaluate(([e, p]) => window.__harness!.emit(e as string, p), [event, payload ?? null] as const);
  }

  async setHidden(hidden: boolean): Promise<void> {
    await this.page.evaluate((h) => window.__harness!.setHidden(h), hidden);
  }

  clipboard(): Promise<string[]> {
    return this.page.evaluate(() => [...window.__harness!.clipboard]);
  }

  sounds(): Promise<SoundRecord[]> {
    return this.page.evaluate(() => JSON.parse(JSON.stringify(window.__harness!.sounds)) as SoundRecord[]);
  }

  async answerConfirm(answer: boolean | null): Promise<void> {
    await this.page.addInitScript((a) => {
      window.__harness!.confirmAnswer = a;
    }, answer);
    await this.page.evaluate((a) => {
      if (window.__harness) window.__harness.confirmAnswer = a;
    }, answer);
  }

  dialogs(): Promise<DialogRecord[]> {
    return this.page.evaluate(() => (window.__harness ? [...window.__harness.dialogs] : []));
  }

  async serve<N extends CommandName>(cmd: N, value: FakeAnswer<N>): Promise<void> {
    await this.page.addInitScript(([c, v]) => {
      const w = window as unknown as { __harnessServed?: Record<string, unknown> };
      (w.__harnessServed ??= {})[c as string] = v;
    }, [cmd, value] as const);
  }

  // Called through the page binding for answers served inside the page.
  logServed(cmd: string, args: Record<string, unknown>): void {
    this.log.push({ cmd, args });
  }

  async goto(path = "/"): Promise<void> {
    const base = process.env.TARNIK_PAGE_URL;
    if (!base) throw new Error("TARNIK_PAGE_URL is not set (the global set-up starts the page host)");
    const url = new URL(base);
    const target = new URL(path, url);
    for (const [k, v] of url.searchParams) if (!target.searchParams.has(k)) target.searchParams.set(k, v);
    await this.page.goto(target.toString());
  }

  // Called through the page binding.
  async answer(cmd: string, args: Record<string, unknown>): Promise<{ ok: boolean; value?: unknown; error?: string }> {
    const call = { cmd, args };
    this.log.push(call);
    if (cmd === "shell:notification.notify") {
      this.notifications.push({ title: String(args.title ?? ""), body: String(args.body ?? "") });
    }
    if (cmd === "shell:shell.open") this.opened.push(String(args.path ?? ""));
    if (this.holds.has(cmd)) {
      await new Promise<void>((resolve) => this.heldCalls.push({ call, resolve }));
    }
    const handler = this.handlers.get(cmd);
    if (!handler) {
      this.missing.push(cmd);
      return { ok: false, error: `harness: no handler for ${cmd}` };
    }
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (e) {
      return { ok: false, error: typeof e === "string" ? e : e instanceof Error ? e.message : String(e) };
    }
  }
}

declare global {
  interface Window {
    __harness?: {
      emit(event: string, payload: unknown): void;
      setHidden(hidden: boolean): void;
      clipboard: string[];
      sounds: SoundRecord[];
      dialogs: DialogRecord[];
      confirmAnswer: boolean | null;
    };
    __TARNIK__?: Transport;
    __harnessLogServed?: (cmd: string, args: unknown) => Promise<void>;
    __harnessInvoke?: (cmd: string, args: unknown) => Promise<{ ok: boolean; value?: unknown; error?: string }>;
  }
}

// Runs in the page before any of its scripts.
function installFake(): void {
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const clipboard: string[] = [];
  const sounds: SoundRecord[] = [];
  const dialogs: DialogRecord[] = [];
  let hidden = false;
  const chat = new URLSearchParams(location.search).get("chat");
  // As the program reads them: a byte-list argument given as a typed array is its list of numbers.
  const asJson = (args: unknown) =>
    JSON.parse(JSON.stringify(args ?? {}, (_k, v: unknown) => (ArrayBuffer.isView(v)
      ? Array.from(new Uint8Array(v.buffer, v.byteOffset, v.byteLength)) : v)));

  window.__TARNIK__ = {
    invoke(cmd: string, args?: Record<string, unknown>) {
      const served = (window as unknown as { __harnessServed?: Record<string, unknown> }).__harnessServed;
      if (served && Object.prototype.hasOwnProperty.call(served, cmd)) {
        const copy = asJson(args);
        void window.__harnessLogServed!(cmd, copy);
        return Promise.resolve(structuredClone(served[cmd]));
      }
      return window.__harnessInvoke!(cmd, asJson(args)).then((r) =>
        r.ok ? r.value : Promise.reject(r.error),
      );
    },
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (e: { event: string; payload: unknown }) => handler(e);
      set.add(entry);
      return () => {
        set!.delete(entry);
      };
    },
    label: chat ? `chat-${chat}` : "main",
  } as Transport;

  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => (hidden ? "hidden" : "visible"),
  });

  try {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: async (t: string) => {
          clipboard.push(String(t));
        },
        readText: async () => clipboard[clipboard.length - 1] ?? "",
      },
    });
  } catch {
    /* left as the browser has it */
  }

  // A recording stand-in for the audio graph: every context remembers its oscillators.
  class FakeParam {
    value = 0;
    ramps: number[] = [];
    setValueAtTime(v: number) {
      this.value = v;
      return this;
    }
    linearRampToValueAtTime(v: number) {
      this.ramps.push(v);
      return this;
    }
    exponentialRampToValueAtTime(v: number) {
      this.ramps.push(v);
      return this;
    }
    setTargetAtTime() {
      return this;
    }
    cancelScheduledValues() {
      return this;
    }
  }
  class FakeNode {
    connect(n: unknown) {
      return n;
    }
    disconnect() {}
  }
  class FakeOscillator extends FakeNode {
    type = "sine";
    frequency = new FakeParam();
    detune = new FakeParam();
    start() {}
    stop() {}
  }
  class FakeGain extends FakeNode {
    gain = new FakeParam();
  }
  class FakeAudioContext {
    currentTime = 0;
    state = "running";
    destination = new FakeNode();
    private record: SoundRecord = { oscillators: [] };
    private oscs: FakeOscillator[] = [];
    constructor() {
      sounds.push(this.record);
    }
    createOscillator() {
      const o = new FakeOscillator();
      this.oscs.push(o);
      // The record is filled lazily: type and frequency are set after creation.
      queueMicrotask(() => this.snapshot());
      return o;
    }
    createGain() {
      return new FakeGain();
    }
    private snapshot() {
      this.record.oscillators = this.oscs.map((o) => ({
        type: o.type,
        frequency: o.frequency.value,
        ramps: [...o.frequency.ramps],
      }));
    }
    resume() {
      return Promise.resolve();
    }
    close() {
      this.snapshot();
      this.state = "closed";
      return Promise.resolve();
    }
  }
  (window as unknown as Record<string, unknown>).AudioContext = FakeAudioContext;
  (window as unknown as Record<string, unknown>).webkitAudioContext = FakeAudioContext;

  // The boxes are recorded; a confirm is answered in the page when the test said how,
  // otherwise it goes to the browser like an alert does.
  const nativeConfirm = window.confirm.bind(window);
  const nativeAlert = window.alert.bind(window);
  window.confirm = (text?: string) => {
    dialogs.push({ type: "confirm", text: String(text ?? "") });
    const a = window.__harness!.confirmAnswer;
    return a === null ? nativeConfirm(text) : a;
  };
  window.alert = (text?: unknown) => {
    dialogs.push({ type: "alert", text: String(text ?? "") });
    nativeAlert(text as string);
  };

  window.__harness = {
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    setHidden(h) {
      hidden = h;
      document.dispatchEvent(new Event("visibilitychange"));
    },
    clipboard,
    sounds,
    dialogs,
    confirmAnswer: null,
  };
}

// Puts the fake page interface under one page (before its first goto); `errors` collects the
// page's errors and console errors. The fixture below does this for `page`; a test that needs
// a second user opens a page in a second context and attaches it here (see relay.ts).
export async function attachHarness(page: Page): Promise<{ harness: Harness; errors: string[] }> {
  const harness = new Harness(page);
  await page.exposeBinding("__harnessInvoke", (_src, cmd: string, args: Record<string, unknown>) =>
    harness.answer(cmd, args),
  );
  await page.exposeBinding("__harnessLogServed", (_src, cmd: string, args: Record<string, unknown>) =>
    harness.logServed(cmd, args),
  );
  await page.addInitScript(installFake);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  return { harness, errors };
}

export const test = base.extend<{ harness: Harness }>({
  harness: async ({ page }, use) => {
    const { harness, errors } = await attachHarness(page);
    await use(harness);
    // A view that throws or breaks the page's policy fails its test.
    expect(errors, "page errors").toEqual([]);
  },
});
