import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UiState } from "./index";
import type { CalendarEvent } from "./records";
import { REMINDER_TITLE, cancelReminder, reminderTimers } from "./reminders";
import { answer, callsOf, fail, hold, notices, resetFake } from "./workspace.testkit";
import { makeStore } from "./testStore";

vi.mock("../api/core", async (real) => ({
  ...(await real<typeof import("../api/core")>()),
  ...(await import("./workspace.testkit")),
}));

const NOW = Date.parse("2025-03-10T09:00:00.000Z");
const MIN = 60_000;
const inMinutes = (n: number) => new Date(NOW + n * MIN).toISOString();

const ME = { nickname: "Аня", public_key: "PK_ME", has_identity: true };
const ev = (id: string, startAt: string, over: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id, org_id: "o1", start_at: startAt, title: `Встреча ${id}`, is_all_day: false, attendees: [],
  my_status: "pending", ...over,
});
const ids = (list: { id: string }[]) => list.map((x) => x.id);
const newStore = (preset: Partial<UiState> = {}) =>
  makeStore({ identity: ME, activeOrg: { id: "o1" }, ...preset });

beforeEach(() => {
  resetFake();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  for (const id of [...reminderTimers.keys()]) cancelReminder(id);
  vi.useRealTimers();
});

describe("calendar order", () => {
  it("keeps events in order of their start texts; adding re-sorts, replacing keeps the place", async () => {
    // Compared as texts: the "+03:00" event is earlier in time but later as text.
    answer("server_list_org_calendar", [
      ev("c", "2025-03-12T10:00:00+03:00"), ev("a", "2025-03-11T08:00:00Z"), ev("b", "2025-03-12T08:00:00Z"),
    ]);
    const store = newStore();
    await store.getState().loadOrgCalendar("o1", "2025-03-01T00:00:00.000Z", "2025-03-31T23:59:59.000Z");
    expect(ids(store.getState().calendarEvents)).toEqual(["a", "b", "c"]);
    expect(callsOf("server_list_org_calendar")).toEqual([
      { orgId: "o1", from: "2025-03-01T00:00:00.000Z", to: "2025-03-31T23:59:59.000Z" },
    ]);

    store.getState().onWsCalendarCreated(ev("first", "2025-03-10T12:00:00Z"));
    answer("server_create_org_calendar_event", ev("mid", "2025-03-11T09:00:00Z"));
    const created = await store.getState().createOrgCalendarEvent("o1", { title: "Встреча mid" });
    expect(created?.id).toBe("mid");
    expect(ids(store.getState().calendarEvents)).toEqual(["first", "a", "mid", "b", "c"]);

    store.getState().onWsCalendarUpdated(ev("c", "2025-03-01T00:00:00Z", { title: "перенесена" }));
    expect(ids(store.getState().calendarEvents)).toEqual(["first", "a", "mid", "b", "c"]);
    expect(store.getState().calendarEvents[4].title).toBe("перенесена");
  });

  it("an event already listed is neither created twice by the event nor by the own answer", async () => {
    const store = newStore();
    store.getState().onWsCalendarCreated(ev("e1", inMinutes(60)));
    store.getState().onWsCalendarCreated(ev("e1", inMinutes(60)));
    answer("server_create_org_calendar_event", ev("e1", inMinutes(60), { title: "своя" }));
    await store.getState().createOrgCalendarEvent("o1", {});
    expect(store.getState().calendarEvents).toHaveLength(1);
    expect(store.getState().calendarEvents[0].title).toBe("своя");
  });

  it("a created event of another organisation changes nothing and arms nothing", () => {
    const store = newStore();
    store.getState().onWsCalendarCreated(ev("e1", inMinutes(30), { org_id: "o2" }));
    expect(store.getState().calendarEvents).toEqual([]);
    expect(reminderTimers.size).toBe(0);
  });

  it("a failed load passes its error on and keeps the events; a null answer empties them", async () => {
    const store = newStore({ calendarEvents: [ev("e1", inMinutes(60))] });
    const before = store.getState().calendarEvents;
    fail("server_list_org_calendar", "Not connected");
    await expect(store.getState().loadOrgCalendar("o1")).rejects.toBe("Not connected");
    expect(store.getState().calendarEvents).toBe(before);

    answer("server_list_org_calendar", null);
    await store.getState().loadOrgCalendar("o1");
    expect(store.getState().calendarEvents).toEqual([]);
  });

  it("of two months asked for quickly only the later answer is kept", async () => {
    const march = hold("server_list_org_calendar");
    const store = newStore();
    const first = store.getState().loadOrgCalendar("o1", "march", "march");
    answer("server_list_org_calendar", [ev("april", "2025-04-02T10:00:00Z")]);
    await store.getState().loadOrgCalendar("o1", "april", "april");
    march.release([ev("march", "2025-03-02T10:00:00Z")]);
    await first;
    expect(ids(store.getState().calendarEvents)).toEqual(["april"]);
  });
});

describe("calendar reminders", () => {
  it.each([
    ["starts in 9 minutes", false, ev("e", inMinutes(9))],
    ["starts in 11 minutes", true, ev("e", inMinutes(11))],
    ["starts in exactly 7 days and 10 minutes", true, ev("e", inMinutes(7 * 24 * 60 + 10))],
    ["starts in 7 days and 11 minutes", false, ev("e", inMinutes(7 * 24 * 60 + 11))],
    ["starts in 8 days", false, ev("e", inMinutes(8 * 24 * 60))],
    ["is all-day", false, ev("e", inMinutes(60), { is_all_day: true })],
    ["has started", false, ev("e", inMinutes(-5))],
    ["has a start that does not parse", false, ev("e", "скоро")],
  ])("an event that %s: armed %s", async (_n, armed, event) => {
    answer("server_list_org_calendar", [event]);
    await newStore().getState().loadOrgCalendar("o1");
    expect(reminderTimers.has("e")).toBe(armed);
    await vi.advanceTimersByTimeAsync(0);
    expect(notices).toEqual([]);
  });

  it("fires one minute after arming for an event in 11 minutes, with the event's title", async () => {
    answer("server_list_org_calendar", [ev("e1", inMinutes(11), { title: "Планёрка" })]);
    await newStore().getState().loadOrgCalendar("o1");
    await vi.advanceTimersByTimeAsync(MIN - 1);
    expect(notices).toEqual([]);
    expect(reminderTimers.has("e1")).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(notices).toEqual([{ title: REMINDER_TITLE, body: "Планёрка" }]));
    expect(REMINDER_TITLE).toBe("📅 Встреча через 10 минут");
    expect(reminderTimers.has("e1")).toBe(false);
  });

  it("an update that makes the event all-day takes back the reminder armed for its old time", () => {
    const store = newStore();
    store.getState().onWsCalendarCreated(ev("e1", inMinutes(30)));
    expect(reminderTimers.get("e1")).toBeDefined();
    store.getState().onWsCalendarUpdated(ev("e1", inMinutes(30), { is_all_day: true }));
    expect(reminderTimers.has("e1")).toBe(false);
  });

  it.each([
    ["deleteOrgCalendarEvent", (s: UiState) => s.deleteOrgCalendarEvent("o1", "e1")],
    ["the deleted event", (s: UiState) => s.onWsCalendarDeleted({ event_id: "e1" })],
  ])("%s cancels the reminder and removes the event", async (_n, act) => {
    const store = newStore();
    store.getState().onWsCalendarCreated(ev("e1", inMinutes(30)));
    store.getState().onWsCalendarCreated(ev("e2", inMinutes(40)));
    await act(store.getState());
    expect(ids(store.getState().calendarEvents)).toEqual(["e2"]);
    expect([...reminderTimers.keys()]).toEqual(["e2"]);
    await vi.advanceTimersByTimeAsync(30 * MIN);
    await vi.waitFor(() => expect(notices).toEqual([{ title: REMINDER_TITLE, body: "Встреча e2" }]));
  });

  it("an update re-arms the reminder for the new time", async () => {
    const store = newStore();
    store.getState().onWsCalendarCreated(ev("e1", inMinutes(30)));
    store.getState().onWsCalendarUpdated(ev("e1", inMinutes(60), { title: "перенесена" }));
    await vi.advanceTimersByTimeAsync(50 * MIN - 1);
    expect(notices).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(notices).toEqual([{ title: REMINDER_TITLE, body: "перенесена" }]));
    expect(reminderTimers.size).toBe(0);
  });

  it("creating an event arms its reminder", async () => {
    answer("server_create_org_calendar_event", ev("e1", inMinutes(20)));
    await newStore().getState().createOrgCalendarEvent("o1", {});
    expect(reminderTimers.has("e1")).toBe(true);
  });
});

describe("attendance", () => {
  const listed = () => [
    ev("e1", inMinutes(60), { attendees: [{ event_id: "e1", user_pk: "PK_ME", status: "pending" }] }),
    ev("e2", inMinutes(90)),
  ];

  it.each([
    ["another user's answer adds them and keeps my_status",
      (s: UiState) => s.onWsCalendarRSVP({ event_id: "e1", user_pk: "PK_OTHER", status: "accepted" }),
      [["PK_ME", "pending"], ["PK_OTHER", "accepted"]], "pending"],
    ["the own answer arriving from the server sets my_status",
      (s: UiState) => s.onWsCalendarRSVP({ event_id: "e1", user_pk: "PK_ME", status: "declined" }),
      [["PK_ME", "declined"]], "declined"],
    ["answering oneself sets the own entry and my_status",
      (s: UiState) => s.rsvpOrgCalendarEvent("o1", "e1", "tentative"),
      [["PK_ME", "tentative"]], "tentative"],
  ])("%s", async (_n, act, attendees, myStatus) => {
    const store = newStore({ calendarEvents: listed() });
    await act(store.getState());
    const [e1, e2] = store.getState().calendarEvents;
    expect(e1.attendees?.map((a) => [a.user_pk, a.status])).toEqual(attendees);
    expect(e1.attendees?.every((a) => a.event_id === "e1")).toBe(true);
    expect(e1.my_status).toBe(myStatus);
    expect(e2).toEqual(listed()[1]);
  });

  it("answering oneself appends the own entry when missing, and sends the status", async () => {
    const store = newStore({ calendarEvents: listed() });
    await store.getState().rsvpOrgCalendarEvent("o1", "e2", "accepted");
    expect(callsOf("server_rsvp_org_calendar_event")).toEqual([{ orgId: "o1", eventId: "e2", status: "accepted" }]);
    expect(store.getState().calendarEvents[1]).toMatchObject({
      attendees: [{ event_id: "e2", user_pk: "PK_ME", status: "accepted" }], my_status: "accepted",
    });
  });

  it("a refused answer passes the error on and changes nothing", async () => {
    fail("server_rsvp_org_calendar_event", "Not authenticated");
    const store = newStore({ calendarEvents: listed() });
    const before = store.getState().calendarEvents;
    await expect(store.getState().rsvpOrgCalendarEvent("o1", "e1", "accepted")).rejects.toBe("Not authenticated");
    expect(store.getState().calendarEvents).toBe(before);
  });
});

describe("reminders armed at start", () => {
  it("loading the organisations arms the coming week's reminders of each, without a calendar opened", async () => {
    answer("server_get_orgs", [{ id: "o1" }, { id: "o2" }, { id: "o3" }]);
    // o3's calendar cannot be read: the others are armed all the same.
    answer("server_list_org_calendar", (a: Record<string, unknown>) => {
      if (a.orgId === "o3") throw "offline";
      return a.orgId === "o1"
        ? [ev("soon", inMinutes(60))]
        : [ev("later", inMinutes(3 * 24 * 60), { org_id: "o2" }), ev("allday", inMinutes(120), { org_id: "o2", is_all_day: true })];
    });
    const store = newStore({ activeOrg: null });
    await store.getState().loadOrgs();
    await vi.advanceTimersByTimeAsync(0);
    const week = { from: new Date(NOW).toISOString(), to: inMinutes(7 * 24 * 60 + 10) };
    expect(callsOf("server_list_org_calendar")).toEqual(["o1", "o2", "o3"].map((orgId) => ({ orgId, ...week })));
    expect([...reminderTimers.keys()].sort()).toEqual(["later", "soon"]);
    expect(store.getState().calendarEvents).toEqual([]);

    await vi.advanceTimersByTimeAsync(50 * MIN);
    expect(notices).toEqual([{ title: REMINDER_TITLE, body: "Встреча soon" }]);
  });
});
