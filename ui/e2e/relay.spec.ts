// The relay and the media stand-ins that the call and meeting tests stand on.
import type { Page } from "@playwright/test";
import { CALL_ROUTES, Relay, expect, refuseMedia, stubScreenCapture, test, withMedia } from "./relay";

const A = "KEY_A";
const B = "KEY_B";

// Records every call event the page receives, in order, as "event:marker".
async function record(page: Page): Promise<void> {
  await page.waitForFunction(() => window.__TARNIK__ !== undefined);
  await page.evaluate(() => {
    const w = window as unknown as { __got: string[] };
    w.__got = [];
    for (const e of ["call-invite", "call-answer", "call-ice", "call-hangup"]) {
      window.__TARNIK__!.listen(e, (ev) => {
        const p = ev.payload as { from_pk: string; data?: { n?: number }; reason?: string; call_type?: string };
        w.__got.push(`${e}:${p.from_pk}:${p.data?.n ?? p.reason ?? ""}${p.call_type ? ":" + p.call_type : ""}`);
      });
    }
  });
}

const got = (page: Page) => page.evaluate(() => (window as unknown as { __got: string[] }).__got);
const send = (page: Page, cmd: string, args: Record<string, unknown>) =>
  page.evaluate(([c, a]) => window.__TARNIK__!.invoke(c as string, a as Record<string, unknown>), [cmd, args] as const);

test("commands of one page arrive as the other page's events, with the sender's key and in order",
  async ({ page, harness, second }) => {
    const relay = new Relay(CALL_ROUTES);
    relay.join(harness, A);
    relay.join(second.harness, B);
    await harness.goto();
    await second.harness.goto();
    await record(page);
    await record(second.page);

    expect(await send(page, "send_call_invite", { toPk: B, callType: "video", offer: { n: 1 } })).toBeNull();
    for (let n = 2; n <= 6; n++) await send(page, "send_call_ice", { toPk: B, candidate: { n } });
    await send(second.page, "send_call_answer", { toPk: A, answer: { n: 7 } });
    await send(second.page, "send_call_hangup", { toPk: A, reason: "hangup" });
    await send(page, "send_call_ice", { toPk: "NOBODY", candidate: { n: 8 } });
    await relay.settled();

    expect(await got(second.page)).toEqual([
      "call-invite:KEY_A:1:video", "call-ice:KEY_A:2", "call-ice:KEY_A:3", "call-ice:KEY_A:4",
      "call-ice:KEY_A:5", "call-ice:KEY_A:6",
    ]);
    expect(await got(page)).toEqual(["call-answer:KEY_B:7", "call-hangup:KEY_B:hangup"]);
    expect(relay.messages({ to: "NOBODY" }).map((m) => m.fate)).toEqual(["unroutable"]);
    expect(relay.messages({ from: A, to: B }).every((m) => m.fate === "delivered")).toBe(true);
  });

test("drop, delay, hold and release in reverse change what arrives and when", async ({ page, harness, second }) => {
  const relay = new Relay(CALL_ROUTES);
  relay.join(harness, A);
  relay.join(second.harness, B);
  await harness.goto();
  await second.harness.goto();
  await record(second.page);

  relay.drop((m) => (m.args.candidate as { n: number } | undefined)?.n === 1);
  relay.delay({ command: "send_call_invite" }, 300, 1);
  relay.hold({ event: "call-ice" }, 2);
  await send(page, "send_call_invite", { toPk: B, callType: "audio", offer: { n: 0 } });
  for (let n = 1; n <= 4; n++) await send(page, "send_call_ice", { toPk: B, candidate: { n } });
  await relay.waitFor((m) => m.event === "call-ice" && m.fate === "delivered");
  // Candidate 1 is lost, 2 and 3 are held, 4 overtakes them, and the delayed invitation comes last.
  await expect.poll(() => got(second.page)).toEqual(["call-ice:KEY_A:4", "call-invite:KEY_A:0:audio"]);
  expect(relay.messages({ event: "call-ice" }).map((m) => m.fate)).toEqual(["dropped", "held", "held", "delivered"]);

  await relay.release((held) => held.reverse());
  expect(await got(second.page)).toEqual([
    "call-ice:KEY_A:4", "call-invite:KEY_A:0:audio", "call-ice:KEY_A:3", "call-ice:KEY_A:2",
  ]);
});

test("media stand-ins: fake devices without ICE servers, a refused camera, a canvas for the screen",
  async ({ page, harness, second }) => {
    await withMedia(page);
    await stubScreenCapture(page);
    await refuseMedia(second.page);
    await harness.goto();
    await second.harness.goto();

    const ok = await page.evaluate(async () => {
      const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
      const kinds = s.getTracks().map((t) => t.kind).sort();
      s.getTracks().forEach((t) => t.stop());
      const pc = new RTCPeerConnection({ iceServers: [{ urls: "stun:stun.invalid:3478" }] });
      const servers = pc.getConfiguration().iceServers;
      pc.close();
      const screen = await navigator.mediaDevices.getDisplayMedia({ video: true });
      const video = document.createElement("video");
      video.muted = true;
      video.srcObject = screen;
      await video.play();
      const width = video.videoWidth;
      screen.getTracks().forEach((t) => t.stop());
      return { kinds, servers, width };
    });
    expect(ok).toEqual({ kinds: ["audio", "video"], servers: [], width: 640 });

    const refused = await second.page.evaluate(() =>
      navigator.mediaDevices.getUserMedia({ audio: true }).then(() => "granted", (e: DOMException) => e.name));
    expect(refused).toBe("NotAllowedError");
  });
