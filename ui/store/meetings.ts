// Meetings of organisation channels: the one running in the channel shown (or the one the
// user is in), entering, leaving and ending it, and the signals between its members.
import { call } from "../api/commands";
import { swallow } from "./failures";
import type { ServerObject } from "./records";
import { domain } from "./slice";
import type { MeetingsActions, MeetingsState, UiState } from "./state";
import { isGone, isRecord, latestCalls, refusalStatus, shownChannel } from "./workspaceRecords";

export const meetings = domain<MeetingsState, MeetingsActions>("meetings", () => ({
  activeMeeting: null,
  inMeeting: false,
}), (set, get) => {
  const latest = latestCalls();

  return {
    showMeetingOf(channel) {
      set({ activeMeeting: null, inMeeting: false });
      if (channel) void get().loadActiveMeeting(channel.org_id, channel.id);
    },

    async loadActiveMeeting(orgId, channelId) {
      const current = latest("meeting");
      try {
        const meeting = await call("server_get_active_meeting", { orgId, channelId });
        set((s) => (current() && shownChannel(s, channelId)
          ? { activeMeeting: isRecord(meeting) ? meeting : null }
          : s));
      } catch (e) {
        swallow("loadActiveMeeting")(e);
        // "None running" is a refusal to this command; a meeting the user has entered in the
        // meantime stays.
        if (isGone(e)) set((s) => (current() && shownChannel(s, channelId) && !s.inMeeting ? { activeMeeting: null } : s));
      }
    },

    async startMeeting(orgId, channelId) {
      const meeting = await call("server_start_meeting", { orgId, channelId });
      set((s) => (shownChannel(s, channelId) ? entered(meeting) : s));
    },

    async joinMeeting(orgId, meetingId) {
      let meeting: unknown;
      try {
        meeting = await call("server_join_meeting", { orgId, meetingId });
      } catch (e) {
        // A meeting that ended meanwhile is shown no more: the next try starts one.
        if (isGone(e)) set((s) => (s.activeMeeting?.id === meetingId ? { activeMeeting: null, inMeeting: false } : s));
        throw e;
      }
      set(entered(meeting));
    },

    // The user wanted out: a refusal (the meeting is gone, or the server will not have it)
    // still takes the user out here. Only a leave that reached no server fails, so that the
    // room stays and can be left again.
    async leaveMeeting(orgId, meetingId) {
      try {
        await call("server_leave_meeting", { orgId, meetingId });
      } catch (e) {
        if (refusalStatus(e) === null) throw e;
        swallow("leaveMeeting")(e);
        if (isGone(e)) {
          set((s) => (s.activeMeeting?.id === meetingId ? { activeMeeting: null, inMeeting: false } : { inMeeting: false }));
          return;
        }
      }
      set({ inMeeting: false });
    },

    // A meeting that is already over (ended by someone else) is ended as far as the user is
    // concerned; other refusals fail, and the meeting stays.
    async endMeeting(orgId, meetingId) {
      try {
        await call("server_end_meeting", { orgId, meetingId });
      } catch (e) {
        if (!isGone(e)) throw e;
        swallow("endMeeting")(e);
      }
      set((s) => (s.activeMeeting === null || s.activeMeeting.id === meetingId
        ? { activeMeeting: null, inMeeting: false }
        : s));
    },

    async sendMeetingSignal(orgId, meetingId, signalType, toPk, data) {
      await call("server_send_meeting_signal", { orgId, meetingId, signalType, toPk, data });
    },

    async sendMeetingBroadcast(orgId, meetingId, msgType, payload) {
      await call("server_send_meeting_broadcast", { orgId, meetingId, msgType, payload });
    },

    onWsMeetingUpdate(type, payload) {
      const meeting = isRecord(payload) ? payload : null;
      set((s) => {
        // The server tells every member about every meeting of the organisation: only the
        // one of the channel shown (or the one the user is in) changes what is shown here.
        if (meeting && !concernsShownMeeting(s, meeting)) return s;
        if (type === "org_meeting_ended" || meeting?.ended === true) return { activeMeeting: null, inMeeting: false };
        // The user is in the meeting they started or joined, not in a later one of the
        // channel: that one shows its join button until the user joins it.
        return { activeMeeting: meeting, inMeeting: s.inMeeting && sameMeeting(s.activeMeeting, meeting) };
      });
    },
  };
});

// Start and join: the user is in the meeting only when the server handed one back.
function entered(meeting: unknown): MeetingsState {
  const m = isRecord(meeting) ? meeting : null;
  return { activeMeeting: m, inMeeting: m !== null };
}

const meetingIdOf = (m: ServerObject | null): unknown => (m === null ? undefined : m.id ?? m.meeting_id);

// An update that names no meeting is taken to be about the one shown.
function sameMeeting(shown: ServerObject | null, update: ServerObject | null): boolean {
  const id = meetingIdOf(update);
  return typeof id !== "string" || id === meetingIdOf(shown);
}

function concernsShownMeeting(s: UiState, meeting: ServerObject): boolean {
  const channelId = meeting.channel_id;
  const meetingId = meeting.id ?? meeting.meeting_id;
  // An update that names neither is taken as it comes.
  if (typeof channelId !== "string" && typeof meetingId !== "string") return true;
  if (typeof channelId === "string" && shownChannel(s, channelId)) return true;
  return typeof meetingId === "string" && s.activeMeeting !== null && s.activeMeeting.id === meetingId;
}
