// The organisation calendar in the page: days placed in the user's own time zone, events
// created from local clock times and sent as UTC, the reminder ten minutes before, answers
// and delete through the commands, and server text shown as text.
import type { Page } from "@playwright/test";
import { openMain } from "./frame-fixtures";
import { expect, test, type Harness } from "./harness";
import { ANNA, BORIS, ME, openOrg, seedOrg } from "./org-fixtures";

type Ev = Record<string, unknown> & { id: string };

const ev = (id: string, title: string, start: string, end: string, over: Record<string, unknown> = {}): Ev => ({
  id, org_id: "org1", title, description: "", location: "", is_all_day: false, start_at: start, end_at: end,
  attendees: [], my_status: "none", creator_pk: BORIS, ...over,
});

// The server's calendar for the tests: lists what it holds, creates from the payload, answers
// and deletes. Handlers read the list at call time.
function seedCalendar(harness: Harness, events: Ev[]): { events: Ev[] } {
  const cal = { events };
  let n = 0;
  harness.handle("server_list_org_calendar", () => cal.events);
  harness.handle("server_create_org_calendar_event", (a) => {
    const payload = a.payload as Record<string, unknown>;
    const { attendee_pks: pks, ...fields } = payload;
    const created: Ev = {
      id: `new-${++n}`, org_id: String(a.orgId), ...fields, creator_pk: ME, my_status: "accepted",
      attendees: [{ event_id: `new-${n}`, user_pk: ME, status: "accepted" },
        ...(pks as string[]).map((pk) => ({ event_id: `new-${n}`, user_pk: pk, status: "pending" }))],
    };
    cal.events.push(created);
    return created;
  });
  harness.handle("server_rsvp_org_calendar_event", () => null);
  harness.handle("server_delete_org_calendar_event", (a) => {
    cal.events = cal.events.filter((e) => e.id !== a.eventId);
    return null;
  });
  return cal;
}

async function openCalendar(page: Page, harness: Harness): Promise<void> {
  await openMain(page, harness);
  await openOrg(page, "Acme");
  await page.getByTestId("org-sidebar").getByRole("button", { name: /Календарь/ }).click();
  await expect(page.getByTestId("org-calendar")).toBeVisible();
}

const day = (page: Page, n: number) => page.locator(`[data-testid="cal-day"][data-day="${n}"]`);
// A click on the cell's number selects the day (a click on a chip would open its event).
const selectDay = (page: Page, n: number) => day(page, n).locator(".cal-day-number").click();

interface Zone {
  tz: string;
  // now, in UTC; on the 20th of January in local time, half an hour before the event typed
  now: string;
  from: string;
  to: string;
  // the event typed in local time on the 20th, and the UTC texts it must be sent as
  typed: [string, string];
  sent: [string, string];
  // where a meeting at 2025-01-24T23:30Z falls in this zone, and its local clock time
  lateUtc: [number, string];
}

const ZONES: Zone[] = [
  {
    // UTC+9: the morning of the 20th is still the 19th in UTC.
    tz: "Asia/Tokyo", now: "2025-01-19T22:30:00.000Z",
    from: "2024-12-31T15:00:00.000Z", to: "2025-01-31T14:59:59.000Z",
    typed: ["08:00", "09:00"], sent: ["2025-01-19T23:00:00.000Z", "2025-01-20T00:00:00.000Z"], lateUtc: [25, "08:30"],
  },
  {
    // UTC−5 in January: the evening of the 20th is already the 21st in UTC.
    tz: "America/New_York", now: "2025-01-21T01:30:00.000Z",
    from: "2025-01-01T05:00:00.000Z", to: "2025-02-01T04:59:59.000Z",
    typed: ["21:00", "22:00"], sent: ["2025-01-21T02:00:00.000Z", "2025-01-21T03:00:00.000Z"], lateUtc: [24, "18:30"],
  },
];

for (const z of ZONES) {
  test.describe(`calendar in ${z.tz}`, () => {
    test.use({ timezoneId: z.tz });

    test("a local time lands on its local day, is sent as UTC, and reminds ten minutes before", async ({ page, harness }) => {
      seedOrg(harness);
      seedCalendar(harness, [
        ev("allday", "Субботник", "2025-01-22T00:00:00.000Z", "2025-01-22T23:59:59.000Z", { is_all_day: true }),
        ev("late", "Созвон", "2025-01-24T23:30:00.000Z", "2025-01-25T00:30:00.000Z"),
      ]);
      await page.clock.install({ time: new Date(z.now) });
      await openCalendar(page, harness);

      await expect(page.getByRole("heading", { name: "Январь 2025" })).toBeVisible();
      // The month shown (the coming week was asked for at start, for the reminders).
      expect((await harness.waitForCall("server_list_org_calendar", (a) => a.from === z.from)).args)
        .toEqual({ orgId: "org1", from: z.from, to: z.to });
      await expect(day(page, 20).locator(".cal-today")).toHaveText("20");

      // The all-day event keeps its date; the UTC meeting shows on its local day.
      await expect(day(page, 22).getByTestId("cal-chip")).toHaveText("Субботник");
      await expect(page.getByTestId("cal-chip").filter({ hasText: "Субботник" })).toHaveCount(1);
      const [lateDay, lateTime] = z.lateUtc;
      await expect(day(page, lateDay).getByTestId("cal-chip")).toHaveText(`${lateTime} Созвон`);
      await expect(page.getByTestId("cal-chip").filter({ hasText: "Созвон" })).toHaveCount(1);

      // Typed on the 20th in local time.
      await selectDay(page, 20);
      const panel = page.getByTestId("cal-day-panel");
      await expect(panel.getByRole("heading")).toHaveText("20 января 2025 г.");
      await expect(panel).toContainText("Нет событий");
      await panel.getByRole("button", { name: "+ Добавить событие" }).click();
      const dialog = page.getByTestId("cal-new-dialog");
      await expect(dialog.getByLabel("Дата начала")).toHaveValue("2025-01-20");
      await dialog.getByPlaceholder("Название *").fill("Планёрка");
      await dialog.getByLabel("Время начала").fill(z.typed[0]);
      await dialog.getByLabel("Время окончания").fill(z.typed[1]);
      await dialog.getByLabel("anna").check();
      await dialog.getByRole("button", { name: "Создать" }).click();
      await expect(dialog).toBeHidden();
      expect((await harness.waitForCall("server_create_org_calendar_event")).args).toEqual({
        orgId: "org1",
        payload: {
          title: "Планёрка", description: "", location: "", is_all_day: false,
          start_at: z.sent[0], end_at: z.sent[1], attendee_pks: [ANNA],
        },
      });
      await expect(day(page, 20).getByTestId("cal-chip")).toHaveText(`${z.typed[0]} Планёрка`);
      await expect(page.getByTestId("cal-chip").filter({ hasText: "Планёрка" })).toHaveCount(1);
      await expect(panel.getByTestId("cal-event-card")).toContainText([`Планёрка${z.typed[0]} – ${z.typed[1]}✅ Принято · 2 участн.`]);

      // Nothing until ten minutes before the start; then the desktop notice with the title.
      const remindAt = Date.parse(z.sent[0]) - 10 * 60_000;
      const now = await page.evaluate(() => Date.now());
      await page.clock.runFor(remindAt - now - 30_000);
      expect(harness.notifications).toEqual([]);
      await page.clock.runFor(60_000);
      await expect.poll(() => harness.notifications).toEqual([{ title: "📅 Встреча через 10 минут", body: "Планёрка" }]);
    });
  });
}

test.describe("calendar answers and delete", () => {
  test.use({ timezoneId: "Europe/Moscow" });

  test("an answer and a delete go through the commands; a refused confirm sends nothing", async ({ page, harness }) => {
    seedOrg(harness);
    const cal = seedCalendar(harness, [
      ev("mine", "Ретро", "2025-03-12T12:00:00.000Z", "2025-03-12T13:00:00.000Z", {
        creator_pk: ME, location: "Зал 2", my_status: "pending",
        attendees: [{ event_id: "mine", user_pk: ME, status: "pending" }, { event_id: "mine", user_pk: ANNA, status: "declined" }],
      }),
      ev("theirs", "Демо", "2025-03-13T12:00:00.000Z", "2025-03-13T13:00:00.000Z"),
    ]);
    await page.clock.install({ time: new Date("2025-03-10T09:00:00.000Z") });
    await openCalendar(page, harness);

    await day(page, 13).getByTestId("cal-chip").click();
    let dialog = page.getByTestId("cal-event-dialog");
    await expect(dialog.getByRole("button", { name: "🗑 Удалить" })).toHaveCount(0);
    await dialog.getByRole("button", { name: "Закрыть" }).click();

    await day(page, 12).getByTestId("cal-chip").click();
    dialog = page.getByTestId("cal-event-dialog");
    await expect(dialog).toContainText("🕐 15:00 – 16:00 · 12 марта 2025 г.");
    await expect(dialog).toContainText("Участники (2)");
    await expect(dialog).toContainText("Ваш статус: ⏳ Ожидает");
    await harness.hold("server_rsvp_org_calendar_event");
    await dialog.getByRole("button", { name: "✅ Принять" }).click();
    for (const name of ["✅ Принять", "❓ Возможно", "❌ Отклонить"]) await expect(dialog.getByRole("button", { name })).toBeDisabled();
    await harness.release("server_rsvp_org_calendar_event");
    await expect(dialog).toBeHidden();
    expect(harness.calls("server_rsvp_org_calendar_event").map((c) => c.args)).toEqual([
      { orgId: "org1", eventId: "mine", status: "accepted" },
    ]);

    await selectDay(page, 12);
    await expect(page.getByTestId("cal-event-card")).toHaveText("Ретро15:00 – 16:00 · 📍 Зал 2✅ Принято · 2 участн.");
    await page.getByTestId("cal-event-card").click();
    await expect(dialog).toContainText("Ваш статус: ✅ Принято");

    await harness.answerConfirm(false);
    await dialog.getByRole("button", { name: "🗑 Удалить" }).click();
    await harness.answerConfirm(true);
    await dialog.getByRole("button", { name: "🗑 Удалить" }).click();
    await expect(dialog).toBeHidden();
    expect(await harness.dialogs()).toEqual([
      { type: "confirm", text: "Удалить событие?" }, { type: "confirm", text: "Удалить событие?" },
    ]);
    expect(harness.calls("server_delete_org_calendar_event").map((c) => c.args)).toEqual([{ orgId: "org1", eventId: "mine" }]);
    expect(cal.events.map((e) => e.id)).toEqual(["theirs"]);
    await expect(day(page, 12).getByTestId("cal-chip")).toHaveCount(0);
    await expect(page.getByTestId("cal-day-panel")).toContainText("Нет событий");
  });

  test("server text is shown as text; a broken record and a refused create leave the view usable", async ({ page, harness }) => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    seedOrg(harness);
    seedCalendar(harness, [
      ev("h", hostile, "2025-03-12T12:00:00.000Z", "2025-03-12T13:00:00.000Z", {
        description: "<script>window.__pwned=2</script>\nвторая строка", location: "<b>Зал</b>",
      }),
      { id: "odd", org_id: "org1", title: { $$typeof: "x" }, start_at: 17, attendees: "все" } as unknown as Ev,
    ]);
    await page.clock.install({ time: new Date("2025-03-10T09:00:00.000Z") });
    await openCalendar(page, harness);

    const chip = day(page, 12).getByTestId("cal-chip");
    await expect(chip).toHaveText(`15:00 ${hostile}`);
    await expect(day(page, 12).locator(".cal-dot")).toHaveAttribute("title", hostile);
    await chip.click();
    const dialog = page.getByTestId("cal-event-dialog");
    await expect(dialog.getByRole("heading", { level: 2 })).toHaveText(hostile);
    await expect(dialog).toContainText("📍 <b>Зал</b>");
    await expect(dialog.locator(".cal-detail-desc")).toHaveText("<script>window.__pwned=2</script>\nвторая строка");
    await expect(page.locator("[data-testid=org-calendar] img, [data-testid=cal-event-dialog] :is(img, script)")).toHaveCount(0);
    await expect(dialog.locator("b")).toHaveText(["—"]);
    await dialog.getByRole("button", { name: "Закрыть" }).click();

    // A create answered with something that is not an event says so and keeps the form.
    harness.handle("server_create_org_calendar_event", () => "ok");
    await page.getByRole("button", { name: "+ Событие" }).click();
    const form = page.getByTestId("cal-new-dialog");
    await form.getByPlaceholder("Название *").fill(hostile);
    await form.getByRole("button", { name: "Создать" }).click();
    await expect(form.getByRole("alert")).toHaveText("Ошибка создания события");
    harness.fail("server_create_org_calendar_event", "Not a member");
    await form.getByRole("button", { name: "Создать" }).click();
    await expect(form.getByRole("alert")).toHaveText("Not a member");
    await form.getByRole("button", { name: "Отмена" }).click();
    await expect(form).toBeHidden();
    await page.getByRole("button", { name: "Следующий месяц" }).click();
    await expect(page.getByRole("heading", { name: "Апрель 2025" })).toBeVisible();
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });
});

test("calendar screenshots, dark theme", async ({ page, harness }, testInfo) => {
  seedOrg(harness);
  seedCalendar(harness, [
    ev("a", "Планёрка команды", "2025-03-12T06:00:00.000Z", "2025-03-12T06:30:00.000Z", {
      creator_pk: ME, location: "Переговорная 3", description: "Повестка:\n1. Релиз 2.25\n2. Дежурства",
      my_status: "accepted",
      attendees: [{ event_id: "a", user_pk: ME, status: "accepted" }, { event_id: "a", user_pk: ANNA, status: "tentative" },
        { event_id: "a", user_pk: BORIS, status: "declined" }],
    }),
    ev("b", "Конференция", "2025-03-12T00:00:00.000Z", "2025-03-14T23:59:59.000Z", { is_all_day: true, my_status: "pending" }),
    ev("c", "Обед с командой дизайна и очень длинным названием", "2025-03-12T09:00:00.000Z", "2025-03-12T10:00:00.000Z"),
    ev("d", "Ревью", "2025-03-12T11:00:00.000Z", "2025-03-12T12:00:00.000Z"),
    ev("e", "Демо", "2025-03-12T13:00:00.000Z", "2025-03-12T14:00:00.000Z"),
    ev("f", "Созвон с клиентом", "2025-03-20T14:00:00.000Z", "2025-03-20T15:00:00.000Z"),
    ev("g", "Отчёт", "2025-03-28T07:00:00.000Z", "2025-04-02T08:00:00.000Z"),
  ]);
  await page.clock.install({ time: new Date("2025-03-10T09:00:00.000Z") });
  await openCalendar(page, harness);
  await expect(page.locator("html")).toHaveAttribute("data-theme", "dark");
  await expect(day(page, 12).getByText("+2")).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("calendar-month.png") });
  await selectDay(page, 12);
  await expect(page.getByTestId("cal-event-card")).toHaveCount(5);
  await page.screenshot({ path: testInfo.outputPath("calendar-day.png") });
  await page.getByTestId("cal-event-card").filter({ hasText: "Планёрка" }).click();
  await expect(page.getByTestId("cal-event-dialog")).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("calendar-event.png") });
  await page.getByTestId("cal-event-dialog").getByRole("button", { name: "Закрыть" }).click();
  await page.getByRole("button", { name: "+ Добавить событие" }).click();
  await expect(page.getByTestId("cal-new-dialog")).toBeVisible();
  await page.getByTestId("cal-new-dialog").getByRole("button", { name: "Создать" }).click();
  await expect(page.getByTestId("cal-new-dialog").getByRole("alert")).toHaveText("Введите название");
  await page.screenshot({ path: testInfo.outputPath("calendar-new.png") });
});
