// The meeting room between two pages in contexts of their own, with the browser's fake camera
// and microphone and real connections over host candidates: the signalling passes through
// the relay (which loses or delays the first offer, as happens when the joiner's room is not
// listening yet), the meeting commands are answered by a small meeting server kept here, and
// each side opens the room the way a user does, from the channel's meeting button.
import type { Page } from "@playwright/test";
import type { EventName } from "../api/events";
import { openMain } from "./frame-fixtures";
import type { Harness } from "./harness";
import { ANNA, ME, openOrgChannel, seedOrg } from "./org-fixtures";
import { expect, Relay, stubScreenCapture, test, withMedia, type Route } from "./relay";

// Two rooms with real connections: on a busy machine they can take longer than a minute, so
// every test of the file (not only those of the describe below) gets two minutes.
test.describe.configure({ timeout: 120_000 });

const MALLORY = "MALLORYKEY99999999999999999999999999999999";
const ZOE = "ZOEKEY7777777777777777777777777777777777777";

const MEETING_ROUTES: Route[] = [
  {
    command: "server_send_meeting_signal",
    event: "org-meeting-signal",
    payload: (a, from) => ({
      type: `org_meeting_${String(a.signalType)}`,
      payload: { meeting_id: a.meetingId, from_pk: from, data: a.data },
    }),
  },
];

interface Side {
  page: Page;
  harness: Harness;
  pk: string;
  nickname: string;
}

type Meeting = { id: string; channel_id: string; created_by: string; participants: { user_pk: string; nickname: string }[] };

// The meeting part of the server for the pages in `sides`: start, join, leave and end, each
// told to the other pages as "org-meeting-update", and broadcasts relayed as "org-meeting".
function meetingServer(sides: Side[], initial: Meeting | null = null) {
  const state = { meeting: initial };
  const copy = () => (state.meeting ? structuredClone(state.meeting) : null);
  const tell = (from: Side, event: EventName, payload: unknown) =>
    Promise.all(sides.filter((s) => s !== from).map((s) => s.harness.emitRaw(event, payload).catch(() => undefined)));
  for (const side of sides) {
    const h = side.harness;
    h.handle("get_identity", () => ({ nickname: side.nickname, public_key: side.pk, has_identity: true }));
    h.handle("server_get_active_meeting", () => copy());
    h.handle("server_start_meeting", async (a) => {
      state.meeting = { id: "meet1", channel_id: String(a.channelId), created_by: side.pk, participants: [{ user_pk: side.pk, nickname: side.nickname }] };
      await tell(side, "org-meeting-update", { type: "org_meeting_started", payload: copy() });
      return copy();
    });
    h.handle("server_join_meeting", async () => {
      const m = state.meeting!;
      if (!m.participants.some((p) => p.user_pk === side.pk)) m.participants.push({ user_pk: side.pk, nickname: side.nickname });
      await tell(side, "org-meeting-update", { type: "org_meeting_join", payload: copy() });
      return copy();
    });
    h.handle("server_leave_meeting", async () => {
      const m = state.meeting!;
      m.participants = m.participants.filter((p) => p.user_pk !== side.pk);
      await tell(side, "org-meeting-update", { type: "org_meeting_leave", payload: copy() });
      return null;
    });
    h.handle("server_end_meeting", async () => {
      const ended = { ...copy(), ended: true };
      state.meeting = null;
      await tell(side, "org-meeting-update", { type: "org_meeting_ended", payload: ended });
      return null;
    });
    h.handle("server_send_meeting_broadcast", async (a) => {
      await tell(side, "org-meeting", {
        type: a.msgType,
        payload: { ...(a.payload as object), meeting_id: a.meetingId, from_pk: side.pk },
      });
      return null;
    });
  }
  return state;
}

async function openChannel(side: Side) {
  await openMain(side.page, side.harness);
  await openOrgChannel(side.page, "Acme", "Разработка", "общий");
}

const room = (page: Page) => page.getByTestId("meeting-room");
const remoteTile = (page: Page, pk: string) => room(page).locator(`[data-testid="meeting-remote-tile"][data-pk="${pk}"]`);

// The size of the frames the remote tile of `pk` plays.
// The shape of the far side's picture: "4:3" for the fake camera (640×480 frames), "16:9" for
// the stand-in screen (640×360); else its size. The shape, not the size: a sender short of CPU
// scales its frames down (480×270, say) and keeps their shape.
function remoteVideoShape(page: Page, pk: string) {
  return remoteTile(page, pk).locator("video").evaluate((v: HTMLVideoElement) => {
    const [w, h] = [v.videoWidth, v.videoHeight];
    if (w > 0 && w * 3 === h * 4) return "4:3";
    if (w > 0 && w * 9 === h * 16) return "16:9";
    return `${w}x${h}`;
  });
}

async function connected(page: Page, pk: string) {
  await expect(remoteTile(page, pk)).toHaveAttribute("data-state", "connected", { timeout: 20_000 });
  await expect.poll(() => remoteTile(page, pk).locator("video").evaluate((v: HTMLVideoElement) => v.videoWidth),
    { timeout: 20_000 }).toBeGreaterThan(0);
}

// Two users in the channel "общий"; `starter` starts the meeting and `joiner` joins it.
async function twoInMeeting(page: Page, harness: Harness, second: { page: Page; harness: Harness },
  starterPk: string, interfere: (relay: Relay, starter: Side, joiner: Side) => unknown) {
  const [pkA, pkB] = starterPk === ME ? [ME, ANNA] : [ANNA, ME];
  const starter: Side = { page, harness, pk: pkA, nickname: pkA === ME ? "me" : "anna" };
  const joiner: Side = { page: second.page, harness: second.harness, pk: pkB, nickname: pkB === ME ? "me" : "anna" };
  for (const s of [starter, joiner]) {
    await withMedia(s.page);
    await stubScreenCapture(s.page);
    seedOrg(s.harness);
  }
  const server = meetingServer([starter, joiner]);
  const relay = new Relay(MEETING_ROUTES);
  relay.join(starter.harness, starter.pk);
  relay.join(joiner.harness, joiner.pk);
  await interfere(relay, starter, joiner);

  await openChannel(starter);
  await starter.page.getByRole("button", { name: "Начать встречу" }).click();
  await expect(room(starter.page)).toBeVisible();
  await expect(room(starter.page).getByTestId("meeting-count")).toHaveText("1 участник(а)");

  await openChannel(joiner);
  await joiner.page.getByRole("button", { name: "📹 Войти (1)" }).click();
  await expect(room(joiner.page)).toBeVisible();
  for (const s of [starter, joiner]) await expect(room(s.page).getByTestId("meeting-count")).toHaveText("2 участник(а)");
  return { starter, joiner, relay, server };
}

const firstOfferFrom = (pk: string) => {
  let seen = false;
  return (m: { from: string; args: Record<string, unknown> }) => {
    if (seen || m.from !== pk || m.args.signalType !== "offer") return false;
    seen = true;
    return true;
  };
};

test.describe("meeting room", () => {
  test.describe.configure({ timeout: 120_000 });

  for (const [name, starterPk, how] of [
    ["the starter's first offer is lost (the starter's side is impolite)", ME, "drop"],
    ["the starter's first offer comes late (the starter's side is polite)", ANNA, "hold"],
  ] as const) {
    test(`two rooms connect and show each other's video when ${name}`, async ({ page, harness, second }, testInfo) => {
      const { starter, joiner, relay } = await twoInMeeting(page, harness, second, starterPk, (r, s) => {
        if (how === "drop") r.drop(firstOfferFrom(s.pk), 1);
        else r.hold(firstOfferFrom(s.pk), 1);
      });
      await connected(starter.page, joiner.pk);
      await connected(joiner.page, starter.pk);
      const first = relay.messages((m) => m.from === starter.pk && m.args.signalType === "offer")[0];
      expect(first.fate).toBe(how === "drop" ? "dropped" : "held");
      // The impolite side repeats its lost offer once it sees the other's; the polite side
      // rolls its own back and answers, so neither offers twice otherwise.
      const offers = (pk: string) => relay.messages((m) => m.from === pk && m.args.signalType === "offer").length;
      expect([offers(starter.pk), offers(joiner.pk)]).toEqual(how === "drop" ? [2, 1] : [1, 1]);
      // The room's own preview plays too, mirrored as a camera.
      await expect(room(starter.page).getByTestId("meeting-own-tile").locator("video.camera")).toBeVisible();

      if (how === "hold") {
        // The late offer, let go once both rooms are connected, changes nothing: still one
        // working connection each way.
        await relay.release();
        expect(first.fate).toBe("delivered");
        await connected(joiner.page, starter.pk);
        await expect(room(joiner.page).getByTestId("meeting-remote-tile")).toHaveCount(1);
        return;
      }

      // A chat line and a raised hand travel; the picture of the room, chat open.
      await room(joiner.page).getByTitle("Поднять руку").click();
      await room(joiner.page).getByTitle("Чат встречи").click();
      await room(joiner.page).getByPlaceholder("Сообщение...").fill("Добрый день, всех слышно?");
      await room(joiner.page).getByPlaceholder("Сообщение...").press("Enter");
      await expect(remoteTile(starter.page, joiner.pk)).toContainText("anna ✋");
      await expect(room(starter.page).getByTestId("meeting-chat-dot")).toBeVisible();
      await room(starter.page).getByTitle("Чат встречи").click();
      await expect(room(starter.page).getByTestId("meeting-chat-line")).toContainText("Добрый день, всех слышно?");
      await room(starter.page).getByPlaceholder("Сообщение...").fill("Да, отлично");
      await room(starter.page).getByTitle("Отправить").click();
      // A reaction floats for a few seconds, which a busy machine may spend elsewhere: the
      // joiner's page keeps the texts of the reactions it showed, and the test reads those.
      await joiner.page.evaluate(() => {
        const seen: string[] = [];
        (window as unknown as { __reactions: string[] }).__reactions = seen;
        new MutationObserver(() => {
          for (const r of document.querySelectorAll('[data-testid="meeting-reaction"]')) {
            if (!seen.includes(r.textContent ?? "")) seen.push(r.textContent ?? "");
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await room(starter.page).getByTitle("🎉").click();
      await starter.page.screenshot({ path: testInfo.outputPath("meeting-room.png") });
      await expect.poll(() => joiner.page.evaluate(() => (window as unknown as { __reactions: string[] }).__reactions))
        .toContainEqual(expect.stringContaining("🎉me"));

      // The notes panel and the task dialog, for a look.
      await room(starter.page).getByTitle("Заметки встречи").click();
      await room(starter.page).getByPlaceholder("Пишите заметки здесь...").fill("Итоги: выпуск в пятницу");
      await room(starter.page).getByTitle("Создать задачу из встречи").click();
      await starter.page.getByTestId("meeting-task-dialog").getByPlaceholder("Название задачи").fill("Подготовить выпуск");
      await starter.page.screenshot({ path: testInfo.outputPath("meeting-task.png") });
    });
  }

  test("the owner ends the meeting and both rooms close", async ({ page, harness, second }) => {
    const { starter, joiner } = await twoInMeeting(page, harness, second, ME, () => undefined);
    await connected(joiner.page, starter.pk);
    await expect(room(joiner.page).getByTitle("Завершить для всех")).toHaveCount(0);
    await room(starter.page).getByTitle("Завершить для всех").click();
    await expect(room(starter.page)).toHaveCount(0);
    await expect(room(joiner.page)).toHaveCount(0);
    await expect(joiner.page.getByRole("button", { name: "Начать встречу" })).toBeVisible();
    // The camera is let go on both sides.
    for (const p of [starter.page, joiner.page]) {
      await expect.poll(() => p.evaluate(() => document.querySelectorAll("video").length)).toBe(0);
    }
  });

  test("screen sharing sends the screen in place of the camera and the camera again when it stops", async ({ page, harness, second }) => {
    const { starter, joiner } = await twoInMeeting(page, harness, second, ME, () => undefined);
    await connected(joiner.page, starter.pk);
    await expect.poll(() => remoteVideoShape(joiner.page, starter.pk), { timeout: 15_000 }).toBe("4:3");
    await room(starter.page).getByTitle("Показать экран").click();
    await expect(room(starter.page).getByTestId("meeting-own-tile")).toHaveText("Вы 🖥️");
    await expect(room(starter.page).getByTitle("Остановить экран")).toBeVisible();
    await expect.poll(() => remoteVideoShape(joiner.page, starter.pk), { timeout: 15_000 }).toBe("16:9");
    // The same connection carries it: nothing was negotiated again.
    await expect(room(joiner.page).getByTestId("meeting-remote-tile")).toHaveCount(1);

    await room(starter.page).getByTitle("Остановить экран").click();
    await expect(room(starter.page).getByTestId("meeting-own-tile")).toHaveText("Вы");
    await expect.poll(() => remoteVideoShape(joiner.page, starter.pk), { timeout: 15_000 }).toBe("4:3");

    // Ending the screen track from outside the room (the browser's own stop) returns too.
    await room(starter.page).getByTitle("Показать экран").click();
    await expect.poll(() => remoteVideoShape(joiner.page, starter.pk), { timeout: 15_000 }).toBe("16:9");
    await room(starter.page).getByTestId("meeting-own-tile").locator("video").evaluate((v: HTMLVideoElement) => {
      for (const t of (v.srcObject as MediaStream).getVideoTracks()) {
        t.stop();
        t.dispatchEvent(new Event("ended"));
      }
    });
    await expect(room(starter.page).getByTitle("Показать экран")).toBeVisible();
    await expect.poll(() => remoteVideoShape(joiner.page, starter.pk), { timeout: 15_000 }).toBe("4:3");
  });
});

test("a participant without a camera is an initial that is heard; sharing the screen there stays local", async ({ page, harness, second }) => {
  const { starter, joiner } = await twoInMeeting(page, harness, second, ME, (_relay, _starter, j) =>
    j.page.addInitScript(() => {
      const devices = navigator.mediaDevices;
      const real = devices.getUserMedia.bind(devices);
      devices.getUserMedia = (c) => (c?.video
        ? Promise.reject(new DOMException("Permission denied", "NotAllowedError"))
        : real(c));
    }));
  await connected(joiner.page, starter.pk);
  const tile = remoteTile(starter.page, joiner.pk);
  await expect(tile).toHaveAttribute("data-state", "connected", { timeout: 20_000 });
  await expect(tile.locator(".meeting-initial")).toHaveText("A");
  await expect(tile.locator("video")).toHaveCount(0);
  // The sound plays.
  await expect.poll(() => tile.locator("audio").evaluate((a: HTMLAudioElement) => a.currentTime), { timeout: 15_000 })
    .toBeGreaterThan(0);
  // The joiner's own tile stays dark.
  await expect(room(joiner.page).getByTestId("meeting-own-tile").locator("video")).toHaveCount(0);

  await room(joiner.page).getByTitle("Показать экран").click();
  await expect(room(joiner.page).getByTestId("meeting-own-tile")).toHaveText("Вы 🖥️");
  await expect(room(joiner.page).getByTestId("meeting-own-tile").locator("video.screen")).toBeVisible();
  await joiner.page.waitForTimeout(1000);
  await expect(tile.locator("video")).toHaveCount(0);
  await expect(tile).toHaveAttribute("data-state", "connected");
});

test("an offer from a key outside the meeting gets no answer and no media", async ({ page, harness, second }) => {
  // The user is in a meeting with Zoe (who never shows up); Mallory's page makes a real offer.
  await withMedia(page);
  await page.addInitScript(() => {
    const Counted = window.RTCPeerConnection;
    const w = window as unknown as { __connections: RTCPeerConnection[] };
    w.__connections = [];
    window.RTCPeerConnection = class extends Counted {
      constructor(config?: RTCConfiguration) {
        super(config);
        w.__connections.push(this);
      }
    };
  });
  seedOrg(harness);
  const me: Side = { page, harness, pk: ME, nickname: "me" };
  meetingServer([me], {
    id: "meet1", channel_id: "ch1", created_by: ZOE,
    participants: [{ user_pk: ZOE, nickname: "zoe" }],
  });
  const signals: Record<string, unknown>[] = [];
  harness.handle("server_send_meeting_signal", (a) => {
    if (a.signalType !== "ice") signals.push(a);
    return null;
  });
  await openChannel(me);
  await page.getByRole("button", { name: "📹 Войти (1)" }).click();
  await expect(room(page).getByTestId("meeting-count")).toHaveText("2 участник(а)");
  // The room offers to Zoe: one connection, one offer (and its candidates, not counted).
  await expect.poll(() => signals.length).toBe(1);

  await withMedia(second.page);
  await second.harness.goto();
  const offer = await second.page.evaluate(async () => {
    const pc = new RTCPeerConnection();
    const media = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
    for (const t of media.getTracks()) pc.addTrack(t, media);
    const o = await pc.createOffer();
    await pc.setLocalDescription(o);
    return { type: o.type, sdp: o.sdp };
  });
  const offerFrom = (from: string, meetingId = "meet1") =>
    harness.emit("org-meeting-signal", { type: "org_meeting_offer", payload: { meeting_id: meetingId, from_pk: from, data: offer } });

  await offerFrom(MALLORY);
  await offerFrom(ZOE, "another-meeting");
  await harness.emit("org-meeting-signal", {
    type: "org_meeting_ice",
    payload: { meeting_id: "meet1", from_pk: MALLORY, data: { candidate: "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host", sdpMid: "0", sdpMLineIndex: 0 } },
  });
  // Give the room every chance to (wrongly) answer.
  await page.waitForTimeout(1500);
  expect(signals.map((s) => [s.signalType, s.toPk])).toEqual([["offer", ZOE]]);
  expect(await page.evaluate(() => (window as unknown as { __connections: unknown[] }).__connections.length)).toBe(1);
  await expect(room(page).getByTestId("meeting-remote-tile")).toHaveCount(0);
  await expect(room(page).locator(`[data-pk="${MALLORY}"]`)).toHaveCount(0);

  // The same offer from the participant is answered (the user's side sorts first: polite).
  await offerFrom(ZOE);
  await expect.poll(() => signals.map((s) => [s.signalType, s.toPk])).toEqual([["offer", ZOE], ["answer", ZOE]]);
  const answered = await page.evaluate(() => (window as unknown as { __connections: RTCPeerConnection[] }).__connections
    .map((c) => c.remoteDescription?.type ?? "none"));
  expect(answered).toEqual(["offer"]);
});
