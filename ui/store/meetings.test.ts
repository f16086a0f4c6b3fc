import { beforeEach, describe, expect, it, vi } from "vitest";
import type { UiState } from "./index";
import { ME, orgChannel, makeStore } from "./testStore";
import { answer, callsOf, fail, hold, resetFake } from "./workspace.testkit";

vi.mock("../api/core", async (real) => ({
  ...(await real<typeof import("../api/core")>()),
  ...(await import("./workspace.testkit")),
}));

const newStore = (preset: Partial<UiState> = {}) => makeStore(preset);

beforeEach(() => {
  resetFake();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("commands and their argument keys", () => {
  const cases: [string, (s: UiState) => Promise<unknown>, string, Record<string, unknown>][] = [
    ["sendMeetingSignal", (s) => s.sendMeetingSignal("o1", "mt1", "offer", "PK2", { type: "offer", sdp: "v=0" }),
      "server_send_meeting_signal",
      { orgId: "o1", meetingId: "mt1", signalType: "offer", toPk: "PK2", data: { type: "offer", sdp: "v=0" } }],
  ];

  it.each(cases)("%s", async (_name, act, cmd, args) => {
    const store = newStore({ identity: ME });
    await act(store.getState());
    expect(callsOf(cmd)).toStrictEqual([args]);
  });
});

describe("meetings", () => {
  const M0 = { id: "mt0", channel_id: "c1", participants: [] };
  const M1 = { id: "mt0", channel_id: "c1", participants: [{ user_pk: "PK_ME", nickname: "Аня" }] };

  it.each([
    ["startMeeting", false, (s: UiState) => s.startMeeting("o1", "c1"), M1, true],
    ["joinMeeting", false, (s: UiState) => s.joinMeeting("o1", "mt0"), M1, true],
    ["leaveMeeting keeps the meeting", true, (s: UiState) => s.leaveMeeting("o1", "mt0"), M0, false],
    ["endMeeting", true, (s: UiState) => s.endMeeting("o1", "mt0"), null, false],
    ["an ended update", true, (s: UiState) => s.onWsMeetingUpdate("org_meeting_ended", M0), null, false],
    ["an update marked ended", true,
      (s: UiState) => s.onWsMeetingUpdate("org_meeting_leave", { ...M0, ended: true }), null, false],
    ["a join update", true, (s: UiState) => s.onWsMeetingUpdate("org_meeting_join", M1), M1, true],
    ["a later meeting of the channel is shown but not entered", true,
      (s: UiState) => s.onWsMeetingUpdate("org_meeting_started", { id: "mt9", channel_id: "c1" }),
      { id: "mt9", channel_id: "c1" }, false],
  ])("%s", async (_n, inMeeting, act, meeting, nextInMeeting) => {
    answer("server_start_meeting", M1);
    answer("server_join_meeting", M1);
    const store = newStore({ activeOrgChannel: orgChannel("c1"), activeMeeting: M0, inMeeting });
    await act(store.getState());
    expect(store.getState().activeMeeting).toEqual(meeting);
    expect(store.getState().inMeeting).toBe(nextInMeeting);
  });

  it("updates of a meeting in another channel leave the shown one alone", () => {
    const store = newStore({ activeOrgChannel: orgChannel("c1"), activeMeeting: M0, inMeeting: true });
    store.getState().onWsMeetingUpdate("org_meeting_started", { id: "mt7", channel_id: "c2" });
    store.getState().onWsMeetingUpdate("org_meeting_ended", { id: "mt7", channel_id: "c2" });
    expect([store.getState().activeMeeting, store.getState().inMeeting]).toEqual([M0, true]);
  });

  // The program's texts of a refusal and of a failed exchange.
  const GONE = (what: string) => `${what} error: 404: {"error":"meeting not found"}`;
  const REFUSED = (what: string) => `${what} error: 403: {"error":"forbidden"}`;
  const OFFLINE = "error sending request: connection refused";
  it.each([
    // what, command, failure text, the action resolves, then shown meeting, then in it
    ["a leave of a meeting already gone", "server_leave_meeting", GONE("Leave meeting"), true, null, false],
    ["a leave the server refuses", "server_leave_meeting", REFUSED("Leave meeting"), true, M0, false],
    ["a leave that reached no server", "server_leave_meeting", OFFLINE, false, M0, true],
    ["an end of a meeting already over", "server_end_meeting", GONE("End meeting"), true, null, false],
    ["an end the server refuses", "server_end_meeting", REFUSED("End meeting"), false, M0, true],
  ])("%s", async (_n, cmd, text, resolves, meeting, nextInMeeting) => {
    fail(cmd, text);
    const store = newStore({ activeOrgChannel: orgChannel("c1"), activeMeeting: M0, inMeeting: true });
    const s = store.getState();
    const done = cmd === "server_leave_meeting" ? s.leaveMeeting("o1", "mt0") : s.endMeeting("o1", "mt0");
    if (resolves) await expect(done).resolves.toBeUndefined();
    else await expect(done).rejects.toBe(text);
    expect(store.getState().activeMeeting).toEqual(meeting);
    expect(store.getState().inMeeting).toBe(nextInMeeting);
  });

  it("a join of a meeting that ended meanwhile fails and shows the meeting no more", async () => {
    fail("server_join_meeting", GONE("Join meeting"));
    const store = newStore({ activeOrgChannel: orgChannel("c1"), activeMeeting: M0 });
    await expect(store.getState().joinMeeting("o1", "mt0")).rejects.toBe(GONE("Join meeting"));
    expect([store.getState().activeMeeting, store.getState().inMeeting]).toEqual([null, false]);
  });

  it("a start the server refuses (null answer) does not put the user in a meeting", async () => {
    const store = newStore({ activeOrgChannel: orgChannel("c1") });
    await store.getState().startMeeting("o1", "c1");
    expect([store.getState().activeMeeting, store.getState().inMeeting]).toEqual([null, false]);
  });

  it("a meeting the user entered while the load was out stays when the load finds none", async () => {
    const load = hold("server_get_active_meeting");
    const store = newStore({ activeOrg: { id: "o1" }, activeOrgChannel: orgChannel("c1") });
    const loading = store.getState().loadActiveMeeting("o1", "c1");
    answer("server_start_meeting", { id: "mt1", channel_id: "c1" });
    await store.getState().startMeeting("o1", "c1");
    load.fail(`Get active meeting error: 404: {"error":"no active meeting"}`);
    await loading;
    expect([store.getState().activeMeeting?.id, store.getState().inMeeting]).toEqual(["mt1", true]);
  });
});
