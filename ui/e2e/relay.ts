// Two (or more) harness pages talking to each other, for calls and meetings: a relay turns
// one page's signalling commands into the native events of the page they are addressed to,
// as the server would, and can drop, delay, hold and reorder what passes.
//
//   import { test, expect, Relay, CALL_ROUTES, withMedia } from "./relay";
//
//   test("…", async ({ page, harness, second }) => {
//     await withMedia(page); await withMedia(second.page);        // camera, mic, no STUN
//     const relay = new Relay(CALL_ROUTES);
//     relay.join(harness, "KEY_A");                                // each page and its key
//     relay.join(second.harness, "KEY_B");
//     await harness.goto(); await second.harness.goto();
//     …
//   });
//
// `second` is a page in a context of its own (its own storage, its own harness, media
// allowed), set up like `page`; its page errors fail the test too.
//
// Routes: { command, event, payload(args, fromKey), to?(args), reply?(args) } — a call of
// `command` on one page becomes `event` with payload(args, senderKey) on the page whose key
// is to(args) (default args.toPk); the command answers reply(args) (default null) at once,
// as the program does once the frame is written. CALL_ROUTES maps the call commands the way
// the server relays them: send_call_invite → "call-invite" { from_pk, call_type, data },
// send_call_answer → "call-answer", send_call_ice → "call-ice" (data = the candidate),
// send_call_hangup → "call-hangup" { from_pk, reason }. A meeting test writes its own table,
// e.g. { command: "server_send_meeting_signal", event: "org-meeting-signal", payload: … }.
//
// Interfering (a match is a predicate on the message or a partial { command, event, from,
// to }; `times` limits how many messages a rule takes, default all):
//   relay.drop(match, times?)         lose them
//   relay.delay(match, ms, times?)    deliver them ms later (later messages overtake them)
//   relay.hold(match, times?)         keep them back until release()
//   relay.release(order?)             deliver the held ones, in order(held) (default as sent;
//                                     (ms) => ms.reverse() reorders them)
//   relay.messages(match?)            every message so far with its fate
//   relay.waitFor(match, timeout?)    the first message matching, once it has been sent
//   relay.settled()                   resolves when nothing is in flight (held ones aside)
// Messages to one page are delivered one after another in the order they were sent, except
// those a rule delays or holds.
//
// Media helpers (before goto): withMedia(page) grants camera and microphone (the browser's
// fake devices, see playwright.config.ts) and drops the ICE servers every peer connection is
// given, so only host candidates are used (no STUN to wait for); refuseMedia(page) makes
// getUserMedia fail as a refused permission; stubScreenCapture(page) answers getDisplayMedia
// with a moving canvas's stream.
import type { Page } from "@playwright/test";
import type { CommandName } from "../api/commands";
import type { EventName } from "../api/events";
import { attachHarness, expect, test as base, type Harness } from "./harness";

export { expect };

export interface SecondPage {
  page: Page;
  harness: Harness;
}

export const test = base.extend<{ second: SecondPage }>({
  second: async ({ browser }, use, testInfo) => {
    const { locale, timezoneId, viewport, colorScheme } = testInfo.project.use;
    const context = await browser.newContext({ locale, timezoneId, viewport, colorScheme });
    const page = await context.newPage();
    const { harness, errors } = await attachHarness(page);
    await use({ page, harness });
    await context.close();
    expect(errors, "page errors of the second page").toEqual([]);
  },
});

export type Fate = "delivered" | "dropped" | "delayed" | "held" | "unroutable" | "in flight";

export interface Message {
  seq: number;
  command: CommandName;
  event: EventName;
  from: string;
  to: string;
  args: Record<string, unknown>;
  payload: unknown;
  fate: Fate;
}

export interface Route {
  command: CommandName;
  event: EventName;
  payload: (args: Record<string, unknown>, fromKey: string) => unknown;
  to?: (args: Record<string, unknown>) => string;
  reply?: (args: Record<string, unknown>) => unknown;
}

export type Match = Partial<Pick<Message, "command" | "event" | "from" | "to">> | ((m: Message) => boolean);

export const CALL_ROUTES: Route[] = [
  {
    command: "send_call_invite",
    event: "call-invite",
    payload: (a, from) => ({ call_type: a.callType, data: a.offer, from_pk: from }),
  },
  { command: "send_call_answer", event: "call-answer", payload: (a, from) => ({ data: a.answer, from_pk: from }) },
  { command: "send_call_ice", event: "call-ice", payload: (a, from) => ({ data: a.candidate, from_pk: from }) },
  { command: "send_call_hangup", event: "call-hangup", payload: (a, from) => ({ reason: a.reason, from_pk: from }) },
];

interface Rule {
  match: (m: Message) => boolean;
  action: "drop" | "hold" | number;
  left: number;
}

function matcher(match: Match | undefined): (m: Message) => boolean {
  if (match === undefined) return () => true;
  if (typeof match === "function") return match;
  return (m) => Object.entries(match).every(([k, v]) => m[k as keyof Message] === v);
}

export class Relay {
  private peers = new Map<string, Harness>();
  private log: Message[] = [];
  private rules: Rule[] = [];
  private heldBack: Message[] = [];
  // Per receiving key: the chain its deliveries run on, so they arrive in order.
  private chains = new Map<string, Promise<void>>();
  private pending = new Set<Promise<void>>();

  constructor(private readonly routes: Route[]) {}

  // Routes the page's signalling commands through this relay; `key` is the page's own key
  // (the sender key its peers see, and the address others reach it by).
  join(harness: Harness, key: string): void {
    this.peers.set(key, harness);
    for (const route of this.routes) {
      // Any command of the routes: the payloads below are built from its arguments by name.
      harness.handleUnchecked(route.command, (args) => {
        this.send(route, key, args);
        return route.reply ? route.reply(args) : null;
      });
    }
  }

  drop(match: Match, times = Infinity): void {
    this.rules.push({ match: matcher(match), action: "drop", left: times });
  }

  delay(match: Match, ms: number, times = Infinity): void {
    this.rules.push({ match: matcher(match), action: ms, left: times });
  }

  hold(match: Match, times = Infinity): void {
    this.rules.push({ match: matcher(match), action: "hold", left: times });
  }

  async release(order: (held: Message[]) => Message[] = (ms) => ms): Promise<void> {
    const held = this.heldBack;
    this.heldBack = [];
    for (const m of order([...held])) this.deliver(m);
    await this.settled();
  }

  messages(match?: Match): Message[] {
    const ok = matcher(match);
    return this.log.filter(ok);
  }

  async waitFor(match: Match, timeout = 10_000): Promise<Message> {
    const ok = matcher(match);
    let found: Message | undefined;
    await expect
      .poll(() => (found = this.log.find(ok)) !== undefined, { timeout, message: "waiting for a relayed message" })
      .toBe(true);
    return found!;
  }

  async settled(): Promise<void> {
    while (this.pending.size > 0) await Promise.allSettled([...this.pending]);
  }

  private send(route: Route, from: string, args: Record<string, unknown>): void {
    const to = route.to ? route.to(args) : String(args.toPk ?? "");
    const m: Message = {
      seq: this.log.length + 1,
      command: route.command,
      event: route.event,
      from,
      to,
      args,
      payload: route.payload(args, from),
      fate: "in flight",
    };
    this.log.push(m);
    if (!this.peers.has(to)) {
      m.fate = "unroutable";
      return;
    }
    const rule = this.rules.find((r) => r.left > 0 && r.match(m));
    if (rule) rule.left -= 1;
    if (rule?.action === "drop") {
      m.fate = "dropped";
    } else if (rule?.action === "hold") {
      m.fate = "held";
      this.heldBack.push(m);
    } else if (typeof rule?.action === "number") {
      m.fate = "delayed";
      this.track(new Promise<void>((r) => setTimeout(r, rule.action as number)).then(() => this.deliver(m)));
    } else {
      this.deliver(m);
    }
  }

  private deliver(m: Message): void {
    const target = this.peers.get(m.to)!;
    const prev = this.chains.get(m.to) ?? Promise.resolve();
    const next = prev.then(async () => {
      // A page that has closed or navigated away simply misses the event.
      await target.emitRaw(m.event, m.payload).catch(() => undefined);
      m.fate = "delivered";
    });
    this.chains.set(m.to, next);
    this.track(next);
  }

  private track(p: Promise<void>): void {
    this.pending.add(p);
    void p.finally(() => this.pending.delete(p));
  }
}

// Camera and microphone allowed, and peer connections without ICE servers.
export async function withMedia(page: Page): Promise<void> {
  await page.context().grantPermissions(["camera", "microphone"]);
  await page.addInitScript(() => {
    const Native = window.RTCPeerConnection;
    if (!Native) return;
    class HostOnly extends Native {
      constructor(config?: RTCConfiguration) {
        super({ ...(config ?? {}), iceServers: [] });
      }
    }
    window.RTCPeerConnection = HostOnly;
  });
}

// getUserMedia fails as it does when the user or the system refuses the devices.
export async function refuseMedia(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const devices = navigator.mediaDevices;
    if (!devices) return;
    devices.getUserMedia = () => Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
  });
}

// getDisplayMedia gives a video track of a canvas that keeps changing colour, so the far side
// receives frames; the drawing stops when the track is stopped.
export async function stubScreenCapture(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const devices = navigator.mediaDevices;
    if (!devices) return;
    devices.getDisplayMedia = async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 640;
      canvas.height = 360;
      const g = canvas.getContext("2d")!;
      const stream = canvas.captureStream(15);
      const [track] = stream.getVideoTracks();
      let hue = 0;
      const draw = () => {
        if (track.readyState === "ended") {
          clearInterval(timer);
          return;
        }
        hue = (hue + 7) % 360;
        g.fillStyle = `hsl(${hue} 60% 40%)`;
        g.fillRect(0, 0, canvas.width, canvas.height);
      };
      const timer = setInterval(draw, 66);
      draw();
      return stream;
    };
  });
}
