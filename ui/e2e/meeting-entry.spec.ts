// How the user gets into a channel's meeting and out of it, with one page: the room shows
// only while the user is in that meeting, a start or join goes out once however often it is
// asked for, "/meet" joins a running meeting, the room stays within the window and Escape
// leaves it, chat lines carry the participant list's names, a refused task from the meeting
// keeps its dialog, and a leave the server refuses (the meeting is gone) still closes the room.
import type { Page } from "@playwright/test";
import { openMain } from "./frame-fixtures";
import type { Harness } from "./harness";
import { ANNA, ME, openOrgChannel, seedOrg, shot } from "./org-fixtures";
import { expect, test, withMedia } from "./relay";

// A room turns on the fake camera and microphone: on a busy machine that alone can take a while.
test.describe.configure({ timeout: 60_000 });

type Meeting = { id: string; channel_id: string; created_by: string; participants: { user_pk: string; nickname: string }[] };

const meeting = (id: string, by: string, people: [string, string][]): Meeting => ({
  id, channel_id: "ch1", created_by: by, participants: people.map(([user_pk, nickname]) => ({ user_pk, nickname })),
});

const room = (page: Page) => page.getByTestId("meeting-room");

// Counts the page's requests for camera and microphone.
async function countMedia(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as { __media: number };
    w.__media = 0;
    const devices = navigator.mediaDevices;
    const real = devices.getUserMedia.bind(devices);
    devices.getUserMedia = (c) => {
      w.__media++;
      return real(c);
    };
  });
}
const mediaRequests = (page: Page) => page.evaluate(() => (window as unknown as { __media: number }).__media);

// The user's side of the meeting commands: start and join answer the meeting with the user in
// it; leave and end answer null.
function serve(harness: Harness, running: Meeting | null) {
  const state = { meeting: running };
  harness.handle("server_get_active_meeting", () => state.meeting);
  harness.handle("server_start_meeting", () => (state.meeting = meeting("mine", ME, [[ME, "me"]])));
  harness.handle("server_join_meeting", () => {
    const m = state.meeting!;
    return { ...m, participants: [...m.participants, { user_pk: ME, nickname: "me" }] };
  });
  harness.handle("server_leave_meeting", () => null);
  harness.handle("server_end_meeting", () => null);
  harness.handle("server_send_meeting_broadcast", () => null);
  harness.handle("server_send_meeting_signal", () => null);
  return state;
}

async function open(page: Page, harness: Harness) {
  await withMedia(page);
  await countMedia(page);
  await page.emulateMedia({ colorScheme: "dark" });
  await openMain(page, harness);
  await openOrgChannel(page, "Acme", "Разработка", "общий");
}

test("a meeting another member starts after the last one ended does not open the room", async ({ page, harness }) => {
  seedOrg(harness);
  serve(harness, null);
  await open(page, harness);
  await page.getByRole("button", { name: "Начать встречу" }).click();
  await expect(room(page)).toBeVisible();
  await harness.emit("org-meeting-update", { type: "org_meeting_ended", payload: { id: "mine", channel_id: "ch1" } });
  await expect(room(page)).toHaveCount(0);
  const asked = await mediaRequests(page);

  await harness.emit("org-meeting-update", {
    type: "org_meeting_started", payload: meeting("later", ANNA, [[ANNA, "anna"]]),
  });
  await expect(page.getByRole("button", { name: "📹 Войти (1)" })).toBeVisible();
  await expect(room(page)).toHaveCount(0);
  expect(await mediaRequests(page)).toBe(asked);
});

test("a double click starts one meeting, and a double click on a running one joins it once", async ({ page, harness }) => {
  seedOrg(harness);
  const server = serve(harness, null);
  await open(page, harness);
  harness.hold("server_start_meeting");
  await page.getByRole("button", { name: "Начать встречу" }).dblclick();
  await harness.waitForCall("server_start_meeting");
  await harness.release("server_start_meeting");
  await expect(room(page)).toBeVisible();
  expect(harness.calls("server_start_meeting")).toHaveLength(1);
  await room(page).getByTitle("Покинуть").click();
  await expect(room(page)).toHaveCount(0);

  server.meeting = meeting("theirs", ANNA, [[ANNA, "anna"]]);
  await harness.emit("org-meeting-update", { type: "org_meeting_started", payload: server.meeting });
  harness.hold("server_join_meeting");
  await page.getByRole("button", { name: "📹 Войти (1)" }).dblclick();
  await harness.waitForCall("server_join_meeting");
  await harness.release("server_join_meeting");
  await expect(room(page)).toBeVisible();
  expect(harness.calls("server_join_meeting")).toHaveLength(1);
});

test("/meet joins the meeting that runs instead of starting another", async ({ page, harness }) => {
  seedOrg(harness);
  serve(harness, meeting("theirs", ANNA, [[ANNA, "anna"]]));
  await open(page, harness);
  await expect(page.getByRole("button", { name: "📹 Войти (1)" })).toBeVisible();
  const composer = page.getByTestId("org-composer");
  await composer.fill("/meet");
  await composer.press("Enter");
  await expect(room(page)).toBeVisible();
  expect(harness.calls("server_join_meeting").map((c) => c.args)).toEqual([{ orgId: "org1", meetingId: "theirs" }]);
  expect(harness.calls("server_start_meeting")).toHaveLength(0);
});

test("the room stays in the window when dragged, and Escape leaves it", async ({ page, harness }, testInfo) => {
  seedOrg(harness);
  serve(harness, null);
  await open(page, harness);
  await page.getByRole("button", { name: "Начать встречу" }).click();
  const head = page.getByTestId("meeting-head");
  await expect(head).toBeVisible();
  for (const [dx, dy] of [[2000, 2000], [-3000, -3000]]) {
    const box = (await head.boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 40 + dx, box.y + box.height / 2 + dy, { steps: 5 });
    await page.mouse.up();
    const r = (await room(page).boundingBox())!;
    // Half a pixel for the centring transform's rounding.
    expect(r.x).toBeGreaterThanOrEqual(-0.5);
    expect(r.y).toBeGreaterThanOrEqual(-0.5);
    expect(r.x + r.width).toBeLessThanOrEqual(1200 + 0.5);
    expect(r.y + r.height).toBeLessThanOrEqual(800 + 0.5);
  }
  await expect(room(page).getByTitle("Закрыть")).toBeInViewport();
  await shot(page, testInfo, "meeting-dragged");
  await page.keyboard.press("Escape");
  await expect(room(page)).toHaveCount(0);
  expect(harness.calls("server_leave_meeting").map((c) => c.args)).toEqual([{ orgId: "org1", meetingId: "mine" }]);
});

test("a chat line carries the name the participant list has for the sender's key", async ({ page, harness }) => {
  seedOrg(harness);
  serve(harness, meeting("theirs", ANNA, [[ANNA, "anna"]]));
  await open(page, harness);
  await page.getByRole("button", { name: "📹 Войти (1)" }).click();
  // The room hears the meeting's broadcasts once its own camera is on.
  await expect(room(page).getByTestId("meeting-own-tile").locator("video")).toBeVisible({ timeout: 20_000 });
  await room(page).getByTitle("Чат встречи").click();
  await harness.emit("org-meeting", {
    type: "org_meeting_chat",
    payload: { meeting_id: "theirs", from_pk: ANNA, from_name: "Администратор", text: "всем привет" },
  });
  const line = page.getByTestId("meeting-chat-line");
  await expect(line).toContainText("всем привет");
  await expect(line.locator(".meeting-chat-name")).toHaveText("anna");
});

test("a refused task from the meeting keeps the dialog with its text and says why", async ({ page, harness }, testInfo) => {
  seedOrg(harness);
  serve(harness, null);
  harness.fail("server_create_org_task", "Failed to create task: 403: Недостаточно прав");
  await open(page, harness);
  await page.getByRole("button", { name: "Начать встречу" }).click();
  await room(page).getByTitle("Создать задачу из встречи").click();
  const dialog = page.getByTestId("meeting-task-dialog");
  await dialog.getByLabel("Название задачи").fill("Разослать итоги");
  await dialog.getByRole("button", { name: "Создать задачу" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Задача не создана: Failed to create task: 403: Недостаточно прав");
  await expect(dialog.getByLabel("Название задачи")).toHaveValue("Разослать итоги");
  await shot(page, testInfo, "meeting-task-refused");
  // Escape closes the dialog first; the room stays.
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
  await expect(room(page)).toBeVisible();
});

test("leaving a meeting someone else already ended closes the room quietly and offers a new one", async ({ page, harness }, testInfo) => {
  seedOrg(harness);
  serve(harness, meeting("theirs", ANNA, [[ANNA, "anna"]]));
  await open(page, harness);
  await page.getByRole("button", { name: "📹 Войти (1)" }).click();
  await expect(room(page)).toBeVisible();
  // Anna ended it and the notice never reached this page: the server no longer knows it.
  harness.fail("server_leave_meeting", "Leave meeting error: 404: {\"error\":\"meeting not found\"}");
  await room(page).getByTitle("Покинуть").click();
  await expect(room(page)).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Начать встречу" })).toBeVisible();
  await expect(page.getByRole("alert")).toHaveCount(0);
  await shot(page, testInfo, "meeting-left-after-its-end");
});
