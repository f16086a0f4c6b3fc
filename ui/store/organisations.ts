// The organisations domain: organisations, teams and members, the organisation channel
// shown with its messages (orgMessages.ts), its task board and files, and the calendar
// (calendar.ts). The onWs* handlers receive the server link's events from the app frame; the
// other actions are called by the views. Meetings are a domain of their own (meetings.ts).
//
// Loaders swallow their failures and keep what is shown (save where the server's "not found"
// means there is none: nothing pinned); every other action passes the command's error text on
// before it touches the state. A loader's answer is applied only while the channel
// (organisation, thread) it was asked for is still the one shown, so a slow answer never
// lands in the view the user has moved on to.
import { call } from "../api/commands";
import { armReminders, calendarActions } from "./calendar";
import { swallow } from "./failures";
import { noOrgMessages, orgMessageActions, withoutChannelMessages } from "./orgMessages";
import type { OrgChannel, ServerObject } from "./records";
import { domain, type GetState, type SetOwn } from "./slice";
import type { OrganisationsActions, OrganisationsState, OrgLoadErrors } from "./state";
import {
  isEntity, isRecord, latestCalls, listOf, NOT_A_LIST, replaceById, shownChannel, toFront, withoutId,
} from "./workspaceRecords";

export { NOT_A_LIST, refusalStatus } from "./workspaceRecords";
export { selectOrgMessages, selectThreadMessages } from "./orgMessages";

export const initialOrganisationsState = (): OrganisationsState => ({
  orgs: [],
  activeOrg: null,
  orgMembers: [],
  orgTeams: [],
  activeTeam: null,
  activeOrgChannel: null,
  ...noOrgMessages(),
  replyTo: null,
  pinnedOrgMessage: null,
  activeThread: null,
  orgTypingUsers: {},
  orgTasks: [],
  orgActivity: [],
  orgFiles: [],
  calendarEvents: [],
  orgLoadErrors: { orgs: null, teams: null, members: null },
});

function organisationActions(set: SetOwn<OrganisationsState>, get: GetState): OrganisationsActions {
  const latest = latestCalls();

  // The member and team lists of the shown organisation: an answer for another organisation
  // is dropped, and a failed load keeps the list and notes why.
  const loadOrgList = async (orgId: string, cmd: "server_list_org_members" | "server_get_org_teams",
    key: keyof OrgLoadErrors, apply: (list: ServerObject[]) => Partial<OrganisationsState>) => {
    let answer: unknown;
    let error: string | null = null;
    try {
      answer = await call(cmd, { orgId });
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

  return {
    async loadOrgs() {
      const current = latest("orgs");
      let error: string | null = null;
      try {
        const orgs = await call("server_get_orgs");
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
      const org = await call("server_create_org", { name, slug: slug ?? null, description, avatarUrl });
      if (!isEntity(org)) return null;
      set((s) => ({ orgs: [...s.orgs, org] }));
      return org;
    },

    async joinOrg(token) {
      const org = await call("server_join_org", { token });
      if (!isEntity(org)) return null;
      set((s) => ({ orgs: [...withoutId(s.orgs, org.id), org] }));
      return org;
    },

    setActiveOrg(org) {
      set((s) => ({
        activeOrg: org,
        orgTeams: [],
        orgMembers: [],
        activeTeam: null,
        activeOrgChannel: null,
        ...withoutChannelMessages(s),
        // Records of the last organisation go with it: an action on one of them would reach
        // the new organisation with the old record's id.
        calendarEvents: [],
        orgTasks: [],
        orgFiles: [],
        orgLoadErrors: { ...s.orgLoadErrors, teams: null, members: null },
      }));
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
      const team = await call("server_create_team", { orgId, name, description, isPrivate });
      if (!isEntity(team)) return null;
      set((s) => (s.activeOrg?.id === orgId ? { orgTeams: [...s.orgTeams, team] } : s));
      return team;
    },

    setActiveTeam(team) {
      set((s) => ({ activeTeam: team, activeOrgChannel: null, ...withoutChannelMessages(s), orgTasks: [], orgFiles: [] }));
    },

    // A team's channels are kept by the view that asked; an answer that is not a list is a
    // failure there, so that the view can ask again.
    async loadOrgChannels(orgId, teamId) {
      const list = await call("server_get_org_channels", { orgId, teamId });
      if (!Array.isArray(list)) throw NOT_A_LIST;
      return listOf<OrgChannel>(list);
    },

    async createOrgChannel(orgId, teamId, name, channelType, isPrivate = false) {
      const channel = await call("server_create_org_channel", {
        orgId, teamId, name, channelType, isPrivate,
      });
      return isEntity<OrgChannel>(channel) ? channel : null;
    },

    createOrgInvite: (orgId, role, expiresIn) => call("server_create_org_invite", { orgId, role, expiresIn }),

    // ---- the organisation channel shown ----

    setActiveOrgChannel(channel) {
      set({
        activeOrgChannel: channel,
        ...noOrgMessages(),
        pinnedOrgMessage: null,
        activeThread: null,
        // The board and the files panel show the new channel's records or none, never the
        // last channel's while its own are loading (or when their load fails).
        orgTasks: [],
        orgFiles: [],
      });
      if (channel) {
        const { loadOrgMessages, loadPinnedOrgMessage } = get();
        void loadOrgMessages(channel.org_id, channel.id);
        void loadPinnedOrgMessage(channel.org_id, channel.id);
      }
      // The meeting shown is the new channel's (meetings.ts).
      get().showMeetingOf(channel);
    },

    ...orgMessageActions(set, get, latest),

    // ---- tasks ----

    async loadOrgTasks(orgId, channelId) {
      const current = latest("tasks");
      try {
        const tasks = listOf<ServerObject>(await call("server_list_org_tasks", { orgId, channelId }));
        set((s) => (current() && shownChannel(s, channelId) ? { orgTasks: tasks } : s));
      } catch (e) {
        swallow("loadOrgTasks")(e);
      }
    },

    // The task list changes only through `org-task-update`, which also comes for one's own.
    async createOrgTask(orgId, channelId, payload) {
      await call("server_create_org_task", { orgId, channelId, payload });
    },

    async updateOrgTask(orgId, channelId, taskId, payload) {
      await call("server_update_org_task", { orgId, channelId, taskId, payload });
    },

    async deleteOrgTask(orgId, channelId, taskId) {
      await call("server_delete_org_task", { orgId, channelId, taskId });
    },

    // ---- files ----

    async loadChannelFiles(orgId, channelId, limit = 50, offset = 0) {
      const current = latest("files");
      try {
        const files = listOf<ServerObject>(
          await call("server_list_channel_files", { orgId, channelId, limit, offset }),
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
      const file = await call("server_upload_org_file", {
        orgId, channelId, fileName, mimeType, data: bytes,
      });
      if (!isRecord(file)) return null;
      set((s) => (shownChannel(s, channelId) ? { orgFiles: toFront(s.orgFiles, file) } : s));
      return file;
    },

    async deleteOrgFile(orgId, channelId, fileId) {
      await call("server_delete_org_file", { orgId, channelId, fileId });
      set((s) => ({ orgFiles: withoutId(s.orgFiles, fileId) }));
    },

    ...calendarActions(set, get, latest),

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
  };
}

export const organisations = domain("organisations", initialOrganisationsState, organisationActions);
