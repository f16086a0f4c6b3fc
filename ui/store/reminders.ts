// One-shot desktop reminders ten minutes before a calendar event. They live beside the
// store: one timer per event id, owned by the page that armed it and gone with it. The
// calendar re-arms them from its list on every load, create and update.
import { notification } from "../api/core";
import { log } from "./failures";
import type { CalendarEvent } from "./records";

export const REMINDER_TITLE = "📅 Встреча через 10 минут";

export const REMINDER_LEAD_MS = 10 * 60 * 1000;
// Further ahead than this nothing is armed; the next load of the calendar will.
export const REMINDER_HORIZON_MS = 7 * 24 * 60 * 60 * 1000;

// calendar event id -> pending reminder
export const reminderTimers = new Map<string, ReturnType<typeof setTimeout>>();

export type ReminderEvent = Pick<CalendarEvent, "id" | "start_at" | "title" | "is_all_day">;

export function scheduleReminder(event: ReminderEvent): void {
  // Whatever was armed for this event before goes: an event moved to another time, or made
  // all-day (which has no moment to remind of), must not ring at its old time.
  cancelReminder(event.id);
  if (event.is_all_day === true) return;
  const delay = Date.parse(String(event.start_at)) - REMINDER_LEAD_MS - Date.now();
  // A start that does not parse gives NaN, which arms nothing (a NaN delay would fire at once).
  if (!(delay >= 0 && delay <= REMINDER_HORIZON_MS)) return;
  const id = event.id;
  const body = typeof event.title === "string" ? event.title : "";
  reminderTimers.set(
    id,
    setTimeout(() => {
      reminderTimers.delete(id);
      void notify(body);
    }, delay),
  );
}

export function cancelReminder(eventId: string): void {
  const timer = reminderTimers.get(eventId);
  if (timer === undefined) return;
  clearTimeout(timer);
  reminderTimers.delete(eventId);
}

// The page's one interface module is loaded with the page already, so the notification
// facade needs no separate fetch.
async function notify(body: string): Promise<void> {
  try {
    await notification.send(REMINDER_TITLE, body);
  } catch (e) {
    log.warn("calendar reminder not shown", e);
  }
}
