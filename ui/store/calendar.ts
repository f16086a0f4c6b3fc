// The calendar of the organisation shown, and the reminders of the coming week of every
// organisation of the user (reminders.ts holds their timers). Part of the organisations
// domain: it writes the calendar's list only.
import { call } from "../api/commands";
import { swallow } from "./failures";
import type { CalendarAttendee, CalendarEvent, ServerObject } from "./records";
import { cancelReminder, REMINDER_HORIZON_MS, REMINDER_LEAD_MS, scheduleReminder } from "./reminders";
import type { GetState, SetOwn } from "./slice";
import type { OrganisationsActions, OrganisationsState } from "./state";
import { isRecord, listOf, replaceById, withoutId } from "./workspaceRecords";

// Events are ordered by their ISO start texts, compared as texts; the sort is stable.
function byStart(events: CalendarEvent[]): CalendarEvent[] {
  const key = (e: CalendarEvent) => String(e.start_at ?? "");
  return [...events].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
}

function withRsvp(
  events: CalendarEvent[], eventId: string, userPk: string, status: string, mine: boolean,
): CalendarEvent[] {
  return events.map((ev) => {
    if (ev.id !== eventId) return ev;
    const attendees: CalendarAttendee[] = Array.isArray(ev.attendees) ? ev.attendees : [];
    const next = attendees.some((a) => a.user_pk === userPk)
      ? attendees.map((a) => (a.user_pk === userPk ? { ...a, status } : a))
      : [...attendees, { event_id: eventId, user_pk: userPk, status }];
    return mine ? { ...ev, attendees: next, my_status: status } : { ...ev, attendees: next };
  });
}

// the organisations are known, not only once a calendar has been opened. The calendar
// shown keeps its own list; this only arms timers (an event armed twice keeps one timer).
export async function armReminders(orgs: ServerObject[]): Promise<void> {
  const now = Date.now();
  const from = new Date(now).toISOString();
  // The last event that can be armed starts ten minutes after the horizon.
  const to = new Date(now + REMINDER_HORIZON_MS + REMINDER_LEAD_MS).toISOString();
  await Promise.all(orgs.map(async (org) => {
    try {
      const events = listOf<CalendarEvent>(await call("server_list_org_calendar", { orgId: org.id, from, to }));
      for (const ev of events) scheduleReminder(ev);
    } catch (e) {
      swallow("reminders")(e);
    }
  }));
}

type CalendarActions = Pick<OrganisationsActions,
  "loadOrgCalendar" | "createOrgCalendarEvent" | "deleteOrgCalendarEvent" | "rsvpOrgCalendarEvent" |
  "onWsCalendarCreated" | "onWsCalendarUpdated" | "onWsCalendarDeleted" | "onWsCalendarRSVP">;

export function calendarActions(
  set: SetOwn<OrganisationsState>, get: GetState, latest: (key: string) => () => boolean,
): CalendarActions {
  return {
    async loadOrgCalendar(orgId, from, to) {
      const current = latest("calendar");
      const answer = await call("server_list_org_calendar", { orgId, from: from ?? null, to: to ?? null });
      if (!current() || get().activeOrg?.id !== orgId) return;
      const events = byStart(listOf<CalendarEvent>(answer));
      set({ calendarEvents: events });
      for (const ev of events) scheduleReminder(ev);
    },

    async createOrgCalendarEvent(orgId, payload) {
      const event = await call("server_create_org_calendar_event", { orgId, payload });
      if (!isRecord(event)) return null;
      const created = event as CalendarEvent;
      // The server's `org-calendar-created` for it may have come first: replace, don't double.
      set((s) => {
        if (s.activeOrg?.id !== orgId) return s;
        return {
          calendarEvents: s.calendarEvents.some((e) => e.id === created.id)
            ? replaceById(s.calendarEvents, created)
            : byStart([...s.calendarEvents, created]),
        };
      });
      scheduleReminder(created);
      return created;
    },

    async deleteOrgCalendarEvent(orgId, eventId) {
      await call("server_delete_org_calendar_event", { orgId, eventId });
      cancelReminder(eventId);
      set((s) => ({ calendarEvents: withoutId(s.calendarEvents, eventId) }));
    },

    async rsvpOrgCalendarEvent(orgId, eventId, status) {
      await call("server_rsvp_org_calendar_event", { orgId, eventId, status });
      set((s) => ({
        calendarEvents: withRsvp(s.calendarEvents, eventId, s.identity?.public_key ?? "", status, true),
      }));
    },

    onWsCalendarCreated(event) {
      if (!isRecord(event)) return;
      const activeOrg = get().activeOrg;
      if (!activeOrg || activeOrg.id !== event.org_id) return;
      set((s) => (s.calendarEvents.some((e) => e.id === event.id)
        ? s
        : { calendarEvents: byStart([...s.calendarEvents, event]) }));
      scheduleReminder(event);
    },

    onWsCalendarUpdated(event) {
      if (!isRecord(event)) return;
      set((s) => ({ calendarEvents: replaceById(s.calendarEvents, event) }));
      scheduleReminder(event);
    },

    onWsCalendarDeleted(payload) {
      if (!isRecord(payload)) return;
      cancelReminder(payload.event_id);
      set((s) => ({ calendarEvents: withoutId(s.calendarEvents, payload.event_id) }));
    },

    onWsCalendarRSVP(payload) {
      if (!isRecord(payload)) return;
      const { event_id: eventId, user_pk: userPk, status } = payload;
      set((s) => {
        const own = s.identity?.public_key ?? "";
        return { calendarEvents: withRsvp(s.calendarEvents, eventId, userPk, status, own !== "" && userPk === own) };
      });
    },
  };
}
