// The workspace half of the store: the server's store and gifts, broadcast channels, and
// the organisation workspace (organisations, teams, members, channels with messages, pins,
// threads, typing, meetings, tasks, files and the calendar). The onWs* handlers receive the
// server link's events from the app frame; the other actions are called by the views.
//
// Loaders swallow their failures and keep what is shown (save where the server's "not found"
// means there is none: no meeting running, nothing pinned); every other action passes the
// command's error text on before it touches the state. A loader's answer is applied only
// while the channel (organisation, thread) it was asked for is still the one shown, so a
// slow answer never lands in the view the user has moved on to.
import { invoke } from "../api/core";
import type { Slice } from "./index";
import type {
  CalendarAttendee, CalendarEvent, Channel, ChannelPost, OrgChannel, OrgMessage, ServerObject,
  StoreData,
} from "./records";
import { cancelReminder, REMINDER_HORIZON_MS, REMINDER_LEAD_MS, scheduleReminder } from "./reminders";
import type { OrgLoadErrors, UiState, WorkspaceActions, WorkspaceState } from "./state";

const ORG_TYPING_MS = 4000;

export const initialWorkspaceState = (): WorkspaceState => ({
  channels: [],
  activeChannel: null,
  channelPosts: [],
  orgs: [],
  activeOrg: null,
  orgMembers: [],
  orgTeams: [],
  activeTeam: null,
  activeOrgChannel: null,
  orgMessages: [],
  replyTo: null,
  pinnedOrgMessage: null,
  activeThread: null,
  threadMessages: [],
  activeMeeting: null,
  inMeeting: false,
  orgTypingUsers: {},
  orgTasks: [],
  orgActivity: [],
  orgFiles: [],
  calendarEvents: [],
  orgLoadErrors: { orgs: null, teams: null, members: null },
});

// ---- helpers -----------------------------------------------------------------------------

// Only objects are taken as records: an answer of another shape (null, say) is none.
function isRecord(v: unknown): v is ServerObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// A list answer, or the empty list for anything else (null when the server refused).
function listOf<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v.filter(isRecord) as unknown as T[]) : [];
}

// A created, joined or changed record is taken only with an id of its own (an error object,
// or anything else in place of a record, is not one).
function isEntity<T extends { id: string } = ServerObject>(v: unknown): v is T {
  return isRecord(v) && typeof v.id === "string" && v.id !== "";
}

export const NOT_A_LIST = "the server did not answer a list";

function swallow(action: string) {
  return (e: unknown) => console.warn(`${action} failed:`, e);
}

// The status of a server refusal, whose text is "<what failed>: <status>: <server's text>";
// null for a failure that never got an answer (no connection, a broken exchange).
export function refusalStatus(e: unknown): number | null {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
  const m = /^[^:\n]*: (\d{3}):/.exec(text);
  return m ? Number(m[1]) : null;
}

// "Not found" or "gone": the thing asked about no longer exists (a meeting someone else
// ended, a pin taken away).
const isGone = (e: unknown): boolean => {
  const status = refusalStatus(e);
  return status === 404 || status === 410;
};

// Message ids (and the ids a message refers to) are texts in the page: a server that sends
// them as numbers would otherwise miss every comparison with the ids the views hand back.
const idText = (v: unknown): unknown => (typeof v === "number" && Number.isFinite(v) ? String(v) : v);
const MESSAGE_ID_KEYS = ["id", "channel_id", "reply_to_id", "thread_id", "parent_id", "message_id"] as const;

function messageOf<T extends ServerObject>(m: T): T {
  if (!MESSAGE_ID_KEYS.some((k) => typeof m[k] === "number")) return m;
  const out: Record<string, unknown> = { ...m };
  for (const k of MESSAGE_ID_KEYS) if (k in out) out[k] = idText(out[k]);
  return out as T;
}

const messagesOf = (v: unknown): OrgMessage[] => listOf<OrgMessage>(v).map(messageOf);

// A pinned answer: the message inside it (or the record itself) with its ids as texts.
function pinnedOf(v: unknown): unknown {
  if (!isRecord(v)) return v;
  return isRecord(v.message) ? { ...v, message: messageOf(v.message) } : messageOf(v);
}

const replaceById = <T extends { id: string }>(list: T[], item: T): T[] =>
  list.map((x) => (x.id === item.id ? item : x));

const withoutId = <T extends { id: string }>(list: T[], id: unknown): T[] => list.filter((x) => x.id !== id);

const toFront = <T extends { id: string }>(list: T[], item: T): T[] => [item, ...withoutId(list, item.id)];

function withSubscription(c: Channel, subscribed: boolean): Channel {
  const count = Number(c.subscriber_count) || 0;
  return { ...c, is_subscribed: subscribed, subscriber_count: Math.max(0, count + (subscribed ? 1 : -1)) };
}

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

function mapMessages(
  s: UiState, fn: (m: OrgMessage) => OrgMessage,
): Pick<WorkspaceState, "orgMessages" | "threadMessages"> {
  return { orgMessages: s.orgMessages.map(fn), threadMessages: s.threadMessages.map(fn) };
}

const shownChannel = (s: UiState, channelId: string) => s.activeOrgChannel !== null && s.activeOrgChannel.id === channelId;

// ---- the slice ---------------------------------------------------------------------------

export const createWorkspaceSlice: Slice<WorkspaceState & WorkspaceActions> = (set, get) => {
  // sender key -> the timer that takes the sender's typing notice away
  const typingTimers = new Map<string, ReturnType<typeof setTimeout>>();

  // Per-loader call counters: of overlapping calls (a search typed letter by letter, months
  // paged quickly) only the latest one's answer is applied.
  const calls = new Map<string, number>();
  const latest = (key: string): (() => boolean) => {
    const n = (calls.get(key) ?? 0) + 1;
    calls.set(key, n);
    return () => calls.get(key) === n;
  };

  // The member and team lists of the shown organisation: an answer for another organisation
  // is dropped, and a failed load keeps the list and notes why.
  const loadOrgList = async (orgId: string, cmd: string, key: keyof OrgLoadErrors,
    apply: (list: ServerObject[]) => Partial<WorkspaceState>) => {
    let answer: unknown;
    let error: string | null = null;
    try {
      answer = await invoke(cmd, { orgId });
      if (!Array.isArray(answer)) error = NOT_A_LIST;
    } catch (e) {
      swallow(cmd)(e);
      error = String(e);
    }
    set((s) => {
      if (s.activeOrg?.id !== orgId) return s;
      const errors = { ...s.orgLoadErrors, [key]: error };
      return error === null ? { ...apply(listOf<ServerObject>(answer)), orgLoadErrors: errors } : { orgLoadErrors: errors };
    });
  };

  // The reminders of the coming week of every organisation of the user, armed as soon as
  // the organisations are known, not only once a calendar has been opened. The calendar
  // shown keeps its own list; this only arms timers (an event armed twice keeps one timer).
  const armReminders = async (orgs: ServerObject[]) => {
    const now = Date.now();
    const from = new Date(now).toISOString();
    // The last event that can be armed starts ten minutes after the horizon.
    const to = new Date(now + REMINDER_HORIZON_MS + REMINDER_LEAD_MS).toISOString();
    await Promise.all(orgs.map(async (org) => {
      try {
        const events = listOf<CalendarEvent>(await invoke("server_list_org_calendar", { orgId: org.id, from, to }));
        for (const ev of events) scheduleReminder(ev);
      } catch (e) {
        swallow("reminders")(e);
      }
    }));
  };

  return {
    ...initialWorkspaceState(),

    // ---- the store and gifts ----

    getStore: () => invoke<StoreData>("server_get_store"),

    buyItem: (itemType, itemId, options = {}) =>
      invoke("server_buy", {
        itemType,
        itemId,
        toPk: options.toPk ?? null,
        message: options.message ?? null,
        isAnonymous: options.isAnonymous ?? false,
      }),

    // An empty message is left out, so the server stores none rather than an empty text.
    sendGift: (giftId, toPk, message, isAnonymous = false) =>
      invoke("server_send_gift", { giftId, toPk, ...(message ? { message } : {}), isAnonymous }),

    // ---- broadcast channels ----

    async loadChannels(subscribedOnly = false, search = "") {
      const current = latest("channels");
      try {
        const channels = await invoke("server_get_channels", { subscribedOnly, search });
        if (current()) set({ channels: listOf<Channel>(channels) });
      } catch (e) {
        swallow("loadChannels")(e);
      }
    },

    setActiveChannel(channel) {
      // Opening a channel closes the open chat.
      set({
        activeChannel: channel,
        channelPosts: [],
        activeChat: null,
        activeTabId: null,
        messages: [],
        decryptedMessages: {},
        reactions: {},
      });
      if (channel) void get().loadChannelPosts(channel.id);
    },

    async loadChannelPosts(channelId, offset = 0) {
      try {
        const page = listOf<ChannelPost>(await invoke("server_get_channel_posts", { channelId, offset }));
        set((s) => {
          if (s.activeChannel?.id !== channelId) return s;
          return { channelPosts: offset === 0 ? page : [...s.channelPosts, ...page] };
        });
      } catch (e) {
        swallow("loadChannelPosts")(e);
      }
    },

    async subscribeChannel(channelId) {
      await invoke("server_subscribe_channel", { channelId });
      set((s) => ({
        channels: s.channels.map((c) => (c.id === channelId ? withSubscription(c, true) : c)),
        activeChannel: s.activeChannel?.id === channelId ? withSubscription(s.activeChannel, true) : s.activeChannel,
      }));
    },

    async unsubscribeChannel(channelId) {
      await invoke("server_unsubscribe_channel", { channelId });
      set((s) => ({
        channels: s.channels.map((c) => (c.id === channelId ? withSubscription(c, false) : c)),
        activeChannel: s.activeChannel?.id === channelId ? withSubscription(s.activeChannel, false) : s.activeChannel,
      }));
    },

    async createChannel(name, description, avatarUrl = "", username = "") {
      // `username` is not read by the command today; it goes along for the server.
      const channel = await invoke<unknown>("server_create_channel", {
        name, description, avatarUrl, username: username === "" ? null : username,
      });
      if (!isEntity<Channel>(channel)) return null;
      set((s) => ({ channels: [channel, ...s.channels] }));
      return channel;
    },

    async postToChannel(channelId, content, contentType = "text") {
      const post = await invoke<unknown>("server_post_channel", { channelId, content, contentType });
      if (!isEntity<ChannelPost>(post)) return null;
      set((s) => (s.activeChannel?.id === channelId ? { channelPosts: [post, ...s.channelPosts] } : s));
      return post;
    },

    async deleteChannelPost(channelId, postId) {
      await invoke("server_delete_channel_post", { channelId, postId });
      set((s) => ({ channelPosts: withoutId(s.channelPosts, postId) }));
    },

    async deleteChannel(channelId) {
      await invoke("server_delete_channel", { channelId });
      set((s) => ({
        channels: withoutId(s.channels, channelId),
        ...(s.activeChannel?.id === channelId ? { activeChannel: null, channelPosts: [] } : {}),
      }));
    },

    async patchChannel(channelId, fields) {
      // Only `name` and `description` are read by the command today; the switches go along
      // for the server.
      const channel = await invoke<unknown>("server_patch_channel", {
        channelId,
        name: fields.name,
        username: fields.username ?? null,
        description: fields.description,
        signaturesEnabled: fields.signatures_enabled,
        reactionsEnabled: fields.reactions_enabled,
        commentsEnabled: fields.comments_enabled,
        forwardingEnabled: fields.forwarding_enabled,
      });
      if (!isEntity<Channel>(channel)) return null;
      set((s) => ({
        channels: s.channels.map((c) => (c.id === channelId ? channel : c)),
        activeChannel: s.activeChannel?.id === channelId ? channel : s.activeChannel,
      }));
      return channel;
    },

    // ---- organisations, teams, members ----

    async loadOrgs() {
      const current = latest("orgs");
      let error: string | null = null;
      try {
        const orgs = await invoke("server_get_orgs");
        if (!current()) return;
        if (Array.isArray(orgs)) {
          const list = listOf<ServerObject>(orgs).filter(isEntity);
          set({ orgs: list });
          void armReminders(list);
        } else {
          error = NOT_A_LIST;
        }
      } catch (e) {
        swallow("loadOrgs")(e);
        if (!current()) return;
        error = String(e);
      }
      set((s) => ({ orgLoadErrors: { ...s.orgLoadErrors, orgs: error } }));
    },

    async createOrg(name, description, slug, avatarUrl = "") {
      const org = await invoke<unknown>("server_create_org", { name, slug: slug ?? null, description, avatarUrl });
      if (!isEntity(org)) return null;
      set((s) => ({ orgs: [...s.orgs, org] }));
      return org;
    },

    async joinOrg(token) {
      const org = await invoke<unknown>("server_join_org", { token });
      if (!isEntity(org)) return null;
      set((s) => ({ orgs: [...withoutId(s.orgs, org.id), org] }));
      return org;
    },

    setActiveOrg(org) {
      set({
        activeOrg: org,
        orgTeams: [],
        orgMembers: [],
        activeTeam: null,
        activeOrgChannel: null,
        orgMessages: [],
        // Records of the last organisation go with it: an action on one of them would reach
        // the new organisation with the old record's id.
        calendarEvents: [],
        orgTasks: [],
        orgFiles: [],
        orgLoadErrors: { ...get().orgLoadErrors, teams: null, members: null },
      });
      if (org) {
        void get().loadOrgTeams(org.id);
        void get().loadOrgMembers(org.id);
      }
    },

    async loadOrgMembers(orgId) {
      await loadOrgList(orgId, "server_list_org_members", "members", (list) => ({ orgMembers: list }));
    },

    async loadOrgTeams(orgId) {
      await loadOrgList(orgId, "server_get_org_teams", "teams", (list) => ({ orgTeams: list }));
    },

    async createTeam(orgId, name, description, isPrivate = false) {
      const team = await invoke<unknown>("server_create_team", { orgId, name, description, isPrivate });
      if (!isEntity(team)) return null;
      set((s) => (s.activeOrg?.id === orgId ? { orgTeams: [...s.orgTeams, team] } : s));
      return team;
    },

    setActiveTeam(team) {
      set({ activeTeam: team, activeOrgChannel: null, orgMessages: [], orgTasks: [], orgFiles: [] });
    },

    // A team's channels are kept by the view that asked; an answer that is not a list is a
    // failure there, so that the view can ask again.
    async loadOrgChannels(orgId, teamId) {
      const list = await invoke("server_get_org_channels", { orgId, teamId });
      if (!Array.isArray(list)) throw NOT_A_LIST;
      return listOf<OrgChannel>(list);
    },

    async createOrgChannel(orgId, teamId, name, channelType, isPrivate = false) {
      const channel = await invoke<unknown>("server_create_org_channel", {
        orgId, teamId, name, channelType, isPrivate,
      });
      return isEntity<OrgChannel>(channel) ? channel : null;
    },

    createOrgInvite: (orgId, role, expiresIn) => invoke("server_create_org_invite", { orgId, role, expiresIn }),

    // ---- organisation channel messages, threads, typing ----

    setActiveOrgChannel(channel) {
      set({
        activeOrgChannel: channel,
        orgMessages: [],
        threadMessages: [],
        pinnedOrgMessage: null,
        activeThread: null,
        activeMeeting: null,
        inMeeting: false,
        // The board and the files panel show the new channel's records or none, never the
        // last channel's while its own are loading (or when their load fails).
        orgTasks: [],
        orgFiles: [],
      });
      if (channel) {
        const { loadOrgMessages, loadPinnedOrgMessage, loadActiveMeeting } = get();
        void loadOrgMessages(channel.org_id, channel.id);
        void loadPinnedOrgMessage(channel.org_id, channel.id);
        void loadActiveMeeting(channel.org_id, channel.id);
      }
    },

    async loadOrgMessages(orgId, channelId) {
      const current = latest("orgMessages");
      try {
        const list = messagesOf(await invoke("server_get_org_messages", { orgId, channelId, limit: 50, offset: 0 }));
        set((s) => (current() && shownChannel(s, channelId) ? { orgMessages: list } : s));
      } catch (e) {
        swallow("loadOrgMessages")(e);
      }
    },

    async sendOrgMessage(orgId, channelId, content, replyToId) {
      const args: Record<string, unknown> = { orgId, channelId, content, contentType: "text" };
      if (replyToId !== undefined && replyToId !== null) args.replyToId = idText(replyToId);
      const answer = await invoke<unknown>("server_send_org_message", args);
      // A refusal the server sends as data is no message: nothing changes (the reply target
      // stays for another try) and the caller learns of it from the null.
      if (!isRecord(answer)) return null;
      const message = messageOf(answer);
      // The server's own `org-message` for it may have come first: never show it twice.
      set((s) => ({
        replyTo: null,
        ...(shownChannel(s, channelId) ? { orgMessages: toFront(s.orgMessages, message as OrgMessage) } : {}),
      }));
      return message as OrgMessage;
    },

    async sendThreadMessage(orgId, channelId, threadId, content) {
      const answer = await invoke<unknown>("server_send_thread_message", { orgId, channelId, threadId, content });
      if (!isRecord(answer)) return null;
      const reply = messageOf(answer);
      // The server link carries no event for thread replies: the answer is the only copy.
      set((s) => (s.activeThread?.id === threadId
        ? { threadMessages: [...withoutId(s.threadMessages, reply.id), reply as OrgMessage] }
        : s));
      return reply as OrgMessage;
    },

    async editOrgMessage(orgId, channelId, messageId, content) {
      const answer = await invoke<unknown>("server_edit_org_message", { orgId, channelId, messageId, content });
      if (!isRecord(answer)) return;
      const message = messageOf(answer);
      set((s) => mapMessages(s, (m) => (m.id === message.id ? (message as OrgMessage) : m)));
    },

    async deleteOrgMessage(orgId, channelId, messageId) {
      await invoke("server_delete_org_message", { orgId, channelId, messageId });
      set((s) => mapMessages(s, (m) => (m.id === messageId ? { ...m, is_deleted: true, content: "" } : m)));
    },

    setReplyTo(message) {
      set({ replyTo: message === null ? null : messageOf(message) });
    },

    async reactOrgMessage(orgId, channelId, messageId, emoji) {
      const reactions = await invoke("server_react_org_message", { orgId, channelId, messageId, emoji });
      // An answer that is no list of reactions (a refusal sent as data) changes nothing.
      if (!Array.isArray(reactions)) return;
      set((s) => mapMessages(s, (m) => (m.id === messageId ? { ...m, reactions } : m)));
    },

    async unreactOrgMessage(orgId, channelId, messageId, emoji) {
      const reactions = await invoke("server_unreact_org_message", { orgId, channelId, messageId, emoji });
      if (!Array.isArray(reactions)) return;
      set((s) => mapMessages(s, (m) => (m.id === messageId ? { ...m, reactions } : m)));
    },

    async loadPinnedOrgMessage(orgId, channelId) {
      const current = latest("pinned");
      try {
        const pinned = await invoke("server_get_pinned_org_message", { orgId, channelId });
        set((s) => (current() && shownChannel(s, channelId) ? { pinnedOrgMessage: pinnedOf(pinned) } : s));
      } catch (e) {
        swallow("loadPinnedOrgMessage")(e);
        // "Nothing pinned" is a refusal to this command.
        if (isGone(e)) set((s) => (current() && shownChannel(s, channelId) ? { pinnedOrgMessage: null } : s));
      }
    },

    async pinOrgMessage(orgId, channelId, messageId) {
      const pinned = await invoke("server_pin_org_message", { orgId, channelId, messageId });
      // A null (or any answer that is no record) leaves the pinned bar as it was.
      if (!isRecord(pinned)) return;
      set((s) => (shownChannel(s, channelId) ? { pinnedOrgMessage: pinnedOf(pinned) } : s));
    },

    async unpinOrgMessage(orgId, channelId) {
      await invoke("server_unpin_org_message", { orgId, channelId });
      set((s) => (shownChannel(s, channelId) ? { pinnedOrgMessage: null } : s));
    },

    setActiveThread(given) {
      const message = given === null ? null : messageOf(given);
      set({ activeThread: message, threadMessages: [] });
      const { activeOrg, activeOrgChannel } = get();
      if (message && activeOrg && activeOrgChannel) {
        void get().loadThreadMessages(activeOrg.id, activeOrgChannel.id, message.id);
      }
    },

    async loadThreadMessages(orgId, channelId, messageId) {
      const current = latest("thread");
      try {
        const replies = messagesOf(
          await invoke("server_get_org_thread", { orgId, channelId, messageId, limit: 100, offset: 0 }),
        );
        set((s) => (current() && s.activeThread?.id === messageId ? { threadMessages: replies } : s));
      } catch (e) {
        swallow("loadThreadMessages")(e);
      }
    },

    async sendOrgTyping(orgId, channelId, isTyping) {
      try {
        const nickname = get().identity?.nickname ?? "";
        await invoke("server_send_org_typing", { orgId, channelId, isTyping, nickname });
      } catch (e) {
        swallow("sendOrgTyping")(e);
      }
    },

    // ---- meetings ----

    async loadActiveMeeting(orgId, channelId) {
      const current = latest("meeting");
      try {
        const meeting = await invoke("server_get_active_meeting", { orgId, channelId });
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
      const meeting = await invoke("server_start_meeting", { orgId, channelId });
      set((s) => (shownChannel(s, channelId) ? entered(meeting) : s));
    },

    async joinMeeting(orgId, meetingId) {
      let meeting: unknown;
      try {
        meeting = await invoke("server_join_meeting", { orgId, meetingId });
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
        await invoke("server_leave_meeting", { orgId, meetingId });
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
        await invoke("server_end_meeting", { orgId, meetingId });
      } catch (e) {
        if (!isGone(e)) throw e;
        swallow("endMeeting")(e);
      }
      set((s) => (s.activeMeeting === null || s.activeMeeting.id === meetingId
        ? { activeMeeting: null, inMeeting: false }
        : s));
    },

    async sendMeetingSignal(orgId, meetingId, signalType, toPk, data) {
      await invoke("server_send_meeting_signal", { orgId, meetingId, signalType, toPk, data });
    },

    async sendMeetingBroadcast(orgId, meetingId, msgType, payload) {
      await invoke("server_send_meeting_broadcast", { orgId, meetingId, msgType, payload });
    },

    // ---- tasks ----

    async loadOrgTasks(orgId, channelId) {
      const current = latest("tasks");
      try {
        const tasks = listOf<ServerObject>(await invoke("server_list_org_tasks", { orgId, channelId }));
        set((s) => (current() && shownChannel(s, channelId) ? { orgTasks: tasks } : s));
      } catch (e) {
        swallow("loadOrgTasks")(e);
      }
    },

    // The task list changes only through `org-task-update`, which also comes for one's own.
    async createOrgTask(orgId, channelId, payload) {
      await invoke("server_create_org_task", { orgId, channelId, payload });
    },

    async updateOrgTask(orgId, channelId, taskId, payload) {
      await invoke("server_update_org_task", { orgId, channelId, taskId, payload });
    },

    async deleteOrgTask(orgId, channelId, taskId) {
      await invoke("server_delete_org_task", { orgId, channelId, taskId });
    },

    // ---- files ----

    async loadChannelFiles(orgId, channelId, limit = 50, offset = 0) {
      const current = latest("files");
      try {
        const files = listOf<ServerObject>(
          await invoke("server_list_channel_files", { orgId, channelId, limit, offset }),
        );
        set((s) => (current() && shownChannel(s, channelId) ? { orgFiles: files } : s));
      } catch (e) {
        swallow("loadChannelFiles")(e);
      }
    },

    async uploadOrgFile(orgId, channelId, fileName, mimeType, bytes) {
      // The byte list goes to the transport as the typed array it is: the transport writes
      // it as the list of numbers, or sends it raw where it can, instead of the page holding
      // a JSON list of a file of up to 100 MB (about four characters a byte).
      const file = await invoke<unknown>("server_upload_org_file", {
        orgId, channelId, fileName, mimeType, data: bytes,
      });
      if (!isRecord(file)) return null;
      set((s) => (shownChannel(s, channelId) ? { orgFiles: toFront(s.orgFiles, file) } : s));
      return file;
    },

    async deleteOrgFile(orgId, channelId, fileId) {
      await invoke("server_delete_org_file", { orgId, channelId, fileId });
      set((s) => ({ orgFiles: withoutId(s.orgFiles, fileId) }));
    },

    // ---- calendar ----

    async loadOrgCalendar(orgId, from, to) {
      const current = latest("calendar");
      const answer = await invoke("server_list_org_calendar", { orgId, from: from ?? null, to: to ?? null });
      if (!current() || get().activeOrg?.id !== orgId) return;
      const events = byStart(listOf<CalendarEvent>(answer));
      set({ calendarEvents: events });
      for (const ev of events) scheduleReminder(ev);
    },

    async createOrgCalendarEvent(orgId, payload) {
      const event = await invoke<unknown>("server_create_org_calendar_event", { orgId, payload });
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
      await invoke("server_delete_org_calendar_event", { orgId, eventId });
      cancelReminder(eventId);
      set((s) => ({ calendarEvents: withoutId(s.calendarEvents, eventId) }));
    },

    async rsvpOrgCalendarEvent(orgId, eventId, status) {
      await invoke("server_rsvp_org_calendar_event", { orgId, eventId, status });
      set((s) => ({
        calendarEvents: withRsvp(s.calendarEvents, eventId, s.identity?.public_key ?? "", status, true),
      }));
    },

    // ---- events of the server link ----

    onWsOrgMessage(given) {
      if (!isRecord(given)) return;
      const message = messageOf(given);
      set((s) => {
        if (!shownChannel(s, message.channel_id)) return s;
        if (s.orgMessages.some((m) => m.id === message.id)) return s;
        return { orgMessages: [message, ...s.orgMessages] };
      });
    },

    onWsOrgMessageUpdated(given) {
      if (!isRecord(given)) return;
      const message = messageOf(given);
      set((s) => mapMessages(s, (m) => (m.id === message.id ? message : m)));
    },

    onWsOrgMessageDeleted(given) {
      if (!isRecord(given)) return;
      const payload = messageOf(given);
      set((s) => (shownChannel(s, payload.channel_id)
        ? mapMessages(s, (m) => (m.id === payload.id ? { ...m, is_deleted: true, content: "" } : m))
        : s));
    },

    onWsOrgTyping(payload) {
      if (!isRecord(payload)) return;
      const { sender_pk: pk, channel_id: channelId, nickname, is_typing: typing } = payload;
      // One timer per sender, renewed by each notice: someone who types on stays shown, and
      // disappears 4 s after their last notice.
      const pending = typingTimers.get(pk);
      if (pending !== undefined) clearTimeout(pending);
      typingTimers.delete(pk);
      if (typing) {
        set((s) => ({ orgTypingUsers: { ...s.orgTypingUsers, [pk]: { nickname, channelId } } }));
        typingTimers.set(pk, setTimeout(() => {
          typingTimers.delete(pk);
          set((s) => ({ orgTypingUsers: without(s.orgTypingUsers, pk) }));
        }, ORG_TYPING_MS));
      } else {
        set((s) => ({ orgTypingUsers: without(s.orgTypingUsers, pk) }));
      }
    },

    onWsOrgReaction(given) {
      if (!isRecord(given)) return;
      const payload = messageOf(given);
      set((s) => mapMessages(s, (m) => (m.id === payload.message_id ? { ...m, reactions: payload.reactions } : m)));
    },

    onWsOrgPinUpdate(payload) {
      if (!isRecord(payload)) return;
      set((s) => (shownChannel(s, String(idText(payload.channel_id))) ? { pinnedOrgMessage: pinnedOf(payload.pinned) } : s));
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

    onWsTaskUpdate(type, payload) {
      if (!isRecord(payload)) return;
      set((s) => {
        if (type === "org_task_deleted") return { orgTasks: withoutId(s.orgTasks, payload.task_id) };
        if (type === "org_task_created") {
          // A task made in another channel of the organisation does not belong on this board.
          if (typeof payload.channel_id === "string" && !shownChannel(s, payload.channel_id)) return s;
          return { orgTasks: [...s.orgTasks, payload] };
        }
        return { orgTasks: replaceById(s.orgTasks, payload) };
      });
    },

    onWsOrgFileUploaded(file) {
      if (!isRecord(file)) return;
      set((s) => (typeof file.channel_id === "string" && shownChannel(s, file.channel_id)
        ? { orgFiles: toFront(s.orgFiles, file) }
        : s));
    },

    onWsOrgFileDeleted(payload) {
      if (!isRecord(payload)) return;
      set((s) => (shownChannel(s, payload.channel_id) ? { orgFiles: withoutId(s.orgFiles, payload.file_id) } : s));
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
};

// Start and join: the user is in the meeting only when the server handed one back.
function entered(meeting: unknown): Pick<WorkspaceState, "activeMeeting" | "inMeeting"> {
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

function without<V>(map: Record<string, V>, key: string): Record<string, V> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}
