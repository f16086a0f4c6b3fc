import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport, type Call, type FakeHandlers } from "../../common/testing/fakeTransport";
import { useUiStore } from "../../store";
import type { CalendarEvent } from "../../store/records";
import { cancelReminder, reminderTimers } from "../../store/reminders";
import { OrgCalendar } from "../OrgCalendar";

// Moscow is UTC+3 all year: 09:00 there is 06:00 UTC.
const ZONE0 = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "Europe/Moscow";
});
afterAll(() => {
  if (ZONE0 === undefined) delete process.env.TZ;
  else process.env.TZ = ZONE0;
});

const ME = "PK_ME_0000000000000000000";
const BORIS = "PK_BORIS_00000000000000000";
const ANNA = "PK_ANNA_000000000000000000";

const ev = (id: string, start: string, end: string, over: Record<string, unknown> = {}): CalendarEvent =>
  ({
    id, org_id: "o1", title: `Встреча ${id}`, description: "", location: "", is_all_day: false,
    start_at: start, end_at: end, attendees: [], my_status: "pending", creator_pk: BORIS, ...over,
  }) as CalendarEvent;

let calls: Call[];
let handlers: FakeHandlers;
let listed: unknown;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2025-03-10T09:00:00.000Z"));
  listed = [];
  ({ calls, handlers } = installFakeTransport({
    server_list_org_calendar: () => listed,
    server_list_org_members: () => [],
    server_get_org_teams: () => [],
  }));
  useUiStore.setState({
    identity: { nickname: "me", public_key: ME, has_identity: true },
    activeOrg: { id: "o1", name: "Орг" },
    orgMembers: [],
    calendarEvents: [],
  });
});

afterEach(() => {
  cleanup();
  for (const id of [...reminderTimers.keys()]) cancelReminder(id);
  vi.useRealTimers();
});

const loads = () => calls.filter((c) => c.cmd === "server_list_org_calendar").map((c) => c.args);
const leadingEmpty = () => {
  const cells = [...document.querySelectorAll<HTMLElement>(".cal-grid .cal-cell")];
  return cells.findIndex((c) => c.dataset.testid === "cal-day");
};
const day = (n: number) => screen.getAllByTestId("cal-day").find((c) => c.dataset.day === String(n)) as HTMLElement;

async function mount(events: unknown = []) {
  listed = events;
  render(<OrgCalendar />);
  await waitFor(() => expect(loads().length).toBeGreaterThan(0));
  await act(async () => {});
}

describe("OrgCalendar month", () => {
  it("draws nothing without an organisation", () => {
    useUiStore.setState({ activeOrg: null });
    const { container } = render(<OrgCalendar />);
    expect(container.firstChild).toBeNull();
    expect(loads()).toEqual([]);
  });

  it("loads the shown month in local bounds and pages across the year, clearing the selected day", async () => {
    vi.setSystemTime(new Date("2025-01-15T09:00:00.000Z"));
    await mount();
    expect(screen.getByRole("heading", { name: "Январь 2025" })).toBeTruthy();
    expect(loads()).toEqual([{ orgId: "o1", from: "2024-12-31T21:00:00.000Z", to: "2025-01-31T20:59:59.000Z" }]);
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"]);
    // 1 January 2025 is a Wednesday: two empty cells before it.
    expect(leadingEmpty()).toBe(2);
    fireEvent.click(day(20));
    expect(screen.getByTestId("cal-day-panel")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Предыдущий месяц" }));
    expect(screen.getByRole("heading", { name: "Декабрь 2024" })).toBeTruthy();
    expect(screen.queryByTestId("cal-day-panel")).toBeNull();
    // 1 December 2024 is a Sunday: six empty cells.
    expect(leadingEmpty()).toBe(6);
    await waitFor(() => expect(loads()).toHaveLength(2));
    expect(loads()[1]).toEqual({ orgId: "o1", from: "2024-11-30T21:00:00.000Z", to: "2024-12-31T20:59:59.000Z" });

    fireEvent.click(screen.getByRole("button", { name: "Следующий месяц" }));
    fireEvent.click(screen.getByRole("button", { name: "Следующий месяц" }));
    expect(screen.getByRole("heading", { name: "Февраль 2025" })).toBeTruthy();
    await waitFor(() => expect(loads()).toHaveLength(4));
    expect(loads()[3]).toEqual({ orgId: "o1", from: "2025-01-31T21:00:00.000Z", to: "2025-02-28T20:59:59.000Z" });
  });

  it("a day with five events shows three dots, +2 and two chips; an all-day chip has no time", async () => {
    await mount([
      ev("a", "2025-03-12T06:00:00.000Z", "2025-03-12T07:00:00.000Z", { title: "Планёрка" }),
      ev("b", "2025-03-12T00:00:00.000Z", "2025-03-12T23:59:59.000Z", { is_all_day: true, title: "Субботник" }),
      ev("c", "2025-03-12T08:00:00.000Z", "2025-03-12T09:00:00.000Z"),
      ev("d", "2025-03-12T10:00:00.000Z", "2025-03-12T11:00:00.000Z"),
      ev("e", "2025-03-12T12:00:00.000Z", "2025-03-12T13:00:00.000Z"),
    ]);
    const cell = day(12);
    // The list is ordered by start text: the all-day event's 00:00Z comes first.
    expect(cell.querySelectorAll(".cal-dot")).toHaveLength(3);
    expect([...cell.querySelectorAll(".cal-dot")].map((d) => d.getAttribute("title"))).toEqual(["Субботник", "Планёрка", "Встреча c"]);
    expect(within(cell).getByText("+2")).toBeTruthy();
    expect(within(cell).getAllByTestId("cal-chip").map((c) => c.textContent)).toEqual(["Субботник", "09:00 Планёрка"]);
    // Today (the 10th) carries the circle; the 15th and 16th are a weekend.
    expect(day(10).querySelector(".cal-today")).not.toBeNull();
    expect(day(15).querySelector(".cal-weekend")).not.toBeNull();
    expect(day(14).querySelector(".cal-weekend")).toBeNull();

    // A chip opens its event without selecting the day.
    fireEvent.click(within(cell).getByText("09:00 Планёрка"));
    expect(screen.getByTestId("cal-event-dialog")).toBeTruthy();
    expect(screen.queryByTestId("cal-day-panel")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(screen.queryByTestId("cal-event-dialog")).toBeNull();

    // The cell selects the day, a second click clears it.
    fireEvent.click(cell);
    expect(cell.getAttribute("aria-selected")).toBe("true");
    const panel = screen.getByTestId("cal-day-panel");
    expect(within(panel).getByText("12 марта 2025 г.")).toBeTruthy();
    const cards = within(panel).getAllByTestId("cal-event-card");
    expect(cards).toHaveLength(5);
    expect(cards[0].textContent).toBe("СубботникВесь день⏳ Ожидает · 0 участн.");
    expect(cards[1].textContent).toBe("Планёрка09:00 – 10:00⏳ Ожидает · 0 участн.");
    fireEvent.click(cell);
    expect(screen.queryByTestId("cal-day-panel")).toBeNull();

    fireEvent.click(day(13));
    expect(within(screen.getByTestId("cal-day-panel")).getByText("Нет событий")).toBeTruthy();
  });

  it("a failed load keeps the events shown; a next month replaces them", async () => {
    await mount([ev("a", "2025-03-12T06:00:00.000Z", "2025-03-12T07:00:00.000Z")]);
    expect(within(day(12)).getAllByTestId("cal-chip")).toHaveLength(1);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    handlers.server_list_org_calendar = () => {
      throw "Not connected";
    };
    fireEvent.click(screen.getByRole("button", { name: "Следующий месяц" }));
    fireEvent.click(screen.getByRole("button", { name: "Предыдущий месяц" }));
    await waitFor(() => expect(loads()).toHaveLength(3));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Calendar not loaded:", "Not connected"));
    expect(within(day(12)).getAllByTestId("cal-chip")).toHaveLength(1);
  });

  it("events of an unexpected shape leave the month usable and show as text", async () => {
    await mount([
      { id: "x1", org_id: "o1", title: { html: "<b>x</b>" }, start_at: "2025-03-12T06:00:00.000Z", attendees: "all", my_status: 7 },
      { id: "x2", org_id: "o1", title: "<img src=x onerror=alert(1)>", start_at: 12345, end_at: null },
      { id: "x3", org_id: "o1", title: 42, start_at: "2025-03-12T07:00:00.000Z", end_at: "когда-нибудь", location: ["a"] },
      "not an event",
    ]);
    const cell = day(12);
    expect(within(cell).getAllByTestId("cal-chip").map((c) => c.textContent)).toEqual(["09:00 ", "10:00 42"]);
    fireEvent.click(cell);
    const cards = within(screen.getByTestId("cal-day-panel")).getAllByTestId("cal-event-card");
    expect(cards.map((c) => c.textContent)).toEqual(["09:00— · 0 участн.", "4210:00— · 0 участн."]);
    fireEvent.click(cards[0]);
    expect(within(screen.getByTestId("cal-event-dialog")).getByText("Участники (0)")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
  });
});

describe("NewOrgEventDialog", () => {
  it("starts on the selected day, refuses a blank title and sends local times as UTC with members in tick order", async () => {
    useUiStore.setState({
      orgMembers: [
        { id: "m1", user_pk: ANNA, nickname: "Аня" },
        { id: "m2", user_pk: BORIS, nickname: "<b>Борис</b>" },
      ],
    });
    await mount();
    fireEvent.click(day(20));
    fireEvent.click(screen.getByRole("button", { name: "+ Добавить событие" }));
    const dialog = screen.getByTestId("cal-new-dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe("📅 Новое событие");
    expect(document.activeElement).toBe(within(dialog).getByPlaceholderText("Название *"));
    expect((within(dialog).getByLabelText("Дата начала") as HTMLInputElement).value).toBe("2025-03-20");
    expect((within(dialog).getByLabelText("Дата окончания") as HTMLInputElement).value).toBe("2025-03-20");
    expect((within(dialog).getByLabelText("Время начала") as HTMLInputElement).value).toBe("09:00");
    expect((within(dialog).getByLabelText("Время окончания") as HTMLInputElement).value).toBe("10:00");

    fireEvent.change(within(dialog).getByPlaceholderText("Название *"), { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Создать" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("Введите название");

    let answer!: (v: unknown) => void;
    handlers.server_create_org_calendar_event = () => new Promise((r) => (answer = r));
    fireEvent.change(within(dialog).getByPlaceholderText("Название *"), { target: { value: " Ретро " } });
    fireEvent.change(within(dialog).getByPlaceholderText("📍 Место"), { target: { value: "Переговорная" } });
    fireEvent.change(within(dialog).getByLabelText("Время начала"), { target: { value: "18:30" } });
    fireEvent.change(within(dialog).getByLabelText("Время окончания"), { target: { value: "19:15" } });
    fireEvent.click(within(dialog).getByLabelText("<b>Борис</b>"));
    fireEvent.click(within(dialog).getByLabelText("Аня"));
    expect(within(dialog).queryByRole("alert")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Создать" }));
    const busy = within(dialog).getByRole("button", { name: "..." }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(calls.filter((c) => c.cmd === "server_create_org_calendar_event").map((c) => c.args)).toEqual([{
      orgId: "o1",
      payload: {
        title: "Ретро", description: "", location: "Переговорная", is_all_day: false,
        start_at: "2025-03-20T15:30:00.000Z", end_at: "2025-03-20T16:15:00.000Z", attendee_pks: [BORIS, ANNA],
      },
    }]);
    await act(async () => answer(ev("new", "2025-03-20T15:30:00.000Z", "2025-03-20T16:15:00.000Z", { title: "Ретро" })));
    expect(screen.queryByTestId("cal-new-dialog")).toBeNull();
    expect(within(day(20)).getByText("18:30 Ретро")).toBeTruthy();
  });

  it("an all-day event is sent as whole UTC days from today when no day is selected", async () => {
    handlers.server_create_org_calendar_event = () => ev("n", "2025-03-10T00:00:00.000Z", "2025-03-11T23:59:59.000Z", { is_all_day: true });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "+ Событие" }));
    const dialog = screen.getByTestId("cal-new-dialog");
    expect(within(dialog).queryByText("Участники")).toBeNull();
    fireEvent.change(within(dialog).getByPlaceholderText("Название *"), { target: { value: "Конференция" } });
    fireEvent.click(within(dialog).getByLabelText("Весь день"));
    expect(within(dialog).queryByLabelText("Время начала")).toBeNull();
    fireEvent.change(within(dialog).getByLabelText("Дата окончания"), { target: { value: "2025-03-11" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Создать" }));
    await waitFor(() => expect(screen.queryByTestId("cal-new-dialog")).toBeNull());
    expect(calls.find((c) => c.cmd === "server_create_org_calendar_event")?.args.payload).toMatchObject({
      is_all_day: true, start_at: "2025-03-10T00:00:00.000Z", end_at: "2025-03-11T23:59:59.000Z",
    });
  });

  it.each([
    ["a refusal text", () => {
      throw "Not a member";
    }, "Not a member"],
    ["an empty refusal", () => {
      throw "";
    }, "Ошибка создания события"],
    ["an answer that is not an event", () => null, "Ошибка создания события"],
    ["an answer that is a list", () => [1, 2], "Ошибка создания события"],
  ])("%s keeps the dialog open with its message", async (_n, handler, text) => {
    handlers.server_create_org_calendar_event = handler;
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "+ Событие" }));
    const dialog = screen.getByTestId("cal-new-dialog");
    fireEvent.change(within(dialog).getByPlaceholderText("Название *"), { target: { value: "Ретро" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Создать" }));
    await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe(text));
    expect((within(dialog).getByRole("button", { name: "Создать" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("OrgEventDialog", () => {
  const meeting = (over: Record<string, unknown> = {}) => ev("m", "2025-03-12T06:00:00.000Z", "2025-03-12T07:30:00.000Z", {
    title: "Планёрка", location: "Зал 2", description: "Повестка:\n1. Релиз",
    attendees: [
      { event_id: "m", user_pk: BORIS, status: "accepted" },
      { event_id: "m", user_pk: ME, status: "pending" },
      { event_id: "m", user_pk: ANNA, status: "odd" },
    ],
    ...over,
  });

  const open = async (e: CalendarEvent) => {
    await mount([e]);
    fireEvent.click(within(day(12)).getByTestId("cal-chip"));
    return screen.getByTestId("cal-event-dialog");
  };

  it("shows when, where, the attendees and the own status; an answer disables the three and closes on success", async () => {
    const dialog = await open(meeting());
    expect(within(dialog).getByRole("heading", { level: 2 }).textContent).toBe("Планёрка");
    expect(within(dialog).getByText("🕐 09:00 – 10:30 · 12 марта 2025 г.")).toBeTruthy();
    expect(within(dialog).getByText("📍 Зал 2")).toBeTruthy();
    expect(within(dialog).getByText("Повестка: 1. Релиз", { normalizer: (s) => s.replace(/\s+/g, " ") }).textContent).toBe("Повестка:\n1. Релиз");
    expect(within(dialog).getByText("Участники (3)")).toBeTruthy();
    expect([...dialog.querySelectorAll(".cal-attendee")].map((l) => l.textContent)).toEqual([
      "✅PK_BORIS_00000…", "⏳PK_ME_00000000…", "⏳PK_ANNA_000000…",
    ]);
    expect(within(dialog).getByText("⏳ Ожидает").tagName).toBe("B");
    expect(within(dialog).queryByRole("button", { name: "🗑 Удалить" })).toBeNull();

    let answer!: (v: unknown) => void;
    handlers.server_rsvp_org_calendar_event = () => new Promise((r) => (answer = r));
    fireEvent.click(within(dialog).getByRole("button", { name: "❓ Возможно" }));
    for (const name of ["✅ Принять", "❓ Возможно", "❌ Отклонить"]) {
      expect((within(dialog).getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(calls.filter((c) => c.cmd === "server_rsvp_org_calendar_event").map((c) => c.args)).toEqual([
      { orgId: "o1", eventId: "m", status: "tentative" },
    ]);
    await act(async () => answer(null));
    expect(screen.queryByTestId("cal-event-dialog")).toBeNull();
    expect(useUiStore.getState().calendarEvents[0].my_status).toBe("tentative");
  });

  it("a failed answer leaves the dialog open with the buttons usable", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    handlers.server_rsvp_org_calendar_event = () => {
      throw "Not authenticated";
    };
    const dialog = await open(meeting());
    fireEvent.click(within(dialog).getByRole("button", { name: "✅ Принять" }));
    await waitFor(() => expect((within(dialog).getByRole("button", { name: "✅ Принять" }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByTestId("cal-event-dialog")).toBe(dialog);
  });

  it("the creator deletes after the confirm; a refused confirm sends nothing", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    handlers.server_delete_org_calendar_event = () => null;
    const dialog = await open(meeting({ creator_pk: ME, is_all_day: true, start_at: "2025-03-12T00:00:00.000Z", end_at: "2025-03-12T23:59:59.000Z" }));
    expect(within(dialog).getByText("📅 Весь день · 12 марта 2025 г.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "🗑 Удалить" }));
    expect(confirm).toHaveBeenCalledWith("Удалить событие?");
    expect(calls.some((c) => c.cmd === "server_delete_org_calendar_event")).toBe(false);

    confirm.mockReturnValue(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "🗑 Удалить" }));
    await waitFor(() => expect(screen.queryByTestId("cal-event-dialog")).toBeNull());
    expect(calls.filter((c) => c.cmd === "server_delete_org_calendar_event").map((c) => c.args)).toEqual([
      { orgId: "o1", eventId: "m" },
    ]);
    expect(useUiStore.getState().calendarEvents).toEqual([]);
  });

  it("shows the event as opened: an answer arriving meanwhile shows after it is opened again", async () => {
    const dialog = await open(meeting());
    act(() => useUiStore.getState().onWsCalendarRSVP({ event_id: "m", user_pk: ME, status: "declined" }));
    expect(within(dialog).getByText("⏳ Ожидает")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Закрыть" }));
    fireEvent.click(within(day(12)).getByTestId("cal-chip"));
    expect(within(screen.getByTestId("cal-event-dialog")).getByText("❌ Отклонено")).toBeTruthy();
  });
});
