// The messages of the organisation channel shown and of its open thread, the reply target,
// the pinned message and who is typing. Part of the organisations domain.
//
// Each message is held once, by id, whichever list names it: an edit, a deletion or a
// reaction changes the one record, and the channel and the thread show it alike.
import { call } from "../api/commands";
import { TYPING_SHOWN_MS } from "../common/typing";
import { swallow } from "./failures";
import type { OrgMessage } from "./records";
import type { GetState, SetOwn } from "./slice";
import type { OrganisationsActions, OrganisationsState, UiState } from "./state";
import {
  idText, isGone, isRecord, messageOf, messagesOf, pinnedOf, shownChannel, without,
} from "./workspaceRecords";


type Held = Pick<OrganisationsState, "orgMessageById" | "orgChannelMessageIds" | "orgThreadReplyIds">;
type ById = Readonly<Record<string, OrgMessage>>;

// Server ids are texts of any content: only the record's own entries count ("constructor" is
// no message), and records go in as entries of their own (a "__proto__" id is one).
const recordOf = (byId: ById, id: unknown): OrgMessage | undefined =>
  typeof id === "string" && Object.hasOwn(byId, id) ? byId[id] : undefined;

// The two lists and exactly the records they name; `fresh` records replace held ones.
function holding(byId: ById, channelIds: string[], threadIds: string[], fresh: readonly OrgMessage[] = []): Held {
  const entries: [string, OrgMessage][] = [];
  for (const id of [...channelIds, ...threadIds]) {
    const m = recordOf(byId, id);
    if (m) entries.push([id, m]);
  }
  for (const m of fresh) entries.push([m.id, m]);
  return { orgMessageById: Object.fromEntries(entries), orgChannelMessageIds: channelIds, orgThreadReplyIds: threadIds };
}

export const noOrgMessages = (): Held => ({ orgMessageById: {}, orgChannelMessageIds: [], orgThreadReplyIds: [] });

// The channel's list goes (another team or organisation is shown); an open thread stays.
export const withoutChannelMessages = (s: UiState): Held => holding(s.orgMessageById, [], s.orgThreadReplyIds);

// One held message changed; nothing changes when the page holds no message of that id.
function changing(s: UiState, id: unknown, change: (m: OrgMessage) => OrgMessage): Held | UiState {
  const m = recordOf(s.orgMessageById, id);
  if (!m) return s;
  return holding(s.orgMessageById, s.orgChannelMessageIds, s.orgThreadReplyIds, [change(m)]);
}

const deleted = (m: OrgMessage): OrgMessage => ({ ...m, is_deleted: true, content: "" });

// A list of the held messages that keeps its identity while its entries do: a change to a
// thread reply does not redraw the channel's list, nor the other way round.
function listOf(ids: (s: UiState) => readonly string[]): (s: UiState) => OrgMessage[] {
  let lastIds: readonly string[] | null = null;
  let lastById: ById | null = null;
  let last: OrgMessage[] = [];
  return (s) => {
    const list = ids(s);
    const byId = s.orgMessageById;
    if (list === lastIds && byId === lastById) return last;
    lastIds = list;
    lastById = byId;
    const next = list.flatMap((id) => recordOf(byId, id) ?? []);
    if (next.length !== last.length || next.some((m, i) => m !== last[i])) last = next;
    return last;
  };
}

// The channel's messages, newest first.
export const selectOrgMessages = listOf((s) => s.orgChannelMessageIds);
// The open thread's replies, as the server listed them and then as sent.
export const selectThreadMessages = listOf((s) => s.orgThreadReplyIds);

type OrgMessageActions = Pick<OrganisationsActions,
  "loadOrgMessages" | "sendOrgMessage" | "sendThreadMessage" | "editOrgMessage" | "deleteOrgMessage" |
  "setReplyTo" | "reactOrgMessage" | "unreactOrgMessage" | "loadPinnedOrgMessage" | "pinOrgMessage" |
  "unpinOrgMessage" | "setActiveThread" | "loadThreadMessages" | "sendOrgTyping" | "onWsOrgMessage" |
  "onWsOrgMessageUpdated" | "onWsOrgMessageDeleted" | "onWsOrgTyping" | "onWsOrgReaction" | "onWsOrgPinUpdate">;

export function orgMessageActions(
  set: SetOwn<OrganisationsState>, get: GetState, latest: (key: string) => () => boolean,
): OrgMessageActions {
  // sender key -> the timer that takes the sender's typing notice away
  const typingTimers = new Map<string, ReturnType<typeof setTimeout>>();

  return {
    async loadOrgMessages(orgId, channelId) {
      const current = latest("orgMessages");
      try {
        const list = messagesOf(await call("server_get_org_messages", { orgId, channelId, limit: 50, offset: 0 }));
        set((s) => (current() && shownChannel(s, channelId)
          ? holding(s.orgMessageById, list.map((m) => m.id), s.orgThreadReplyIds, list)
          : s));
      } catch (e) {
        swallow("loadOrgMessages")(e);
      }
    },

    async sendOrgMessage(orgId, channelId, content, replyToId) {
      const answer = await call("server_send_org_message", {
        orgId, channelId, content, contentType: "text",
        ...(replyToId !== undefined && replyToId !== null ? { replyToId: String(idText(replyToId)) } : {}),
      });
      // A refusal the server sends as data is no message: nothing changes (the reply target
      // stays for another try) and the caller learns of it from the null.
      if (!isRecord(answer)) return null;
      const message = messageOf(answer) as OrgMessage;
      // The server's own `org-message` for it may have come first: never show it twice.
      set((s) => ({
        replyTo: null,
        ...(shownChannel(s, channelId)
          ? holding(s.orgMessageById, [message.id, ...s.orgChannelMessageIds.filter((id) => id !== message.id)],
            s.orgThreadReplyIds, [message])
          : {}),
      }));
      return message;
    },

    async sendThreadMessage(orgId, channelId, threadId, content) {
      const answer = await call("server_send_thread_message", { orgId, channelId, threadId, content });
      if (!isRecord(answer)) return null;
      const reply = messageOf(answer) as OrgMessage;
      // The server link carries no event for thread replies: the answer is the only copy.
      set((s) => (s.activeThread?.id === threadId
        ? holding(s.orgMessageById, s.orgChannelMessageIds,
          [...s.orgThreadReplyIds.filter((id) => id !== reply.id), reply.id], [reply])
        : s));
      return reply;
    },

    async editOrgMessage(orgId, channelId, messageId, content) {
      const answer = await call("server_edit_org_message", { orgId, channelId, messageId, content });
      if (!isRecord(answer)) return;
      const message = messageOf(answer) as OrgMessage;
      set((s) => changing(s, message.id, () => message));
    },

    async deleteOrgMessage(orgId, channelId, messageId) {
      await call("server_delete_org_message", { orgId, channelId, messageId });
      set((s) => changing(s, messageId, deleted));
    },

    setReplyTo(message) {
      set({ replyTo: message === null ? null : messageOf(message) });
    },

    async reactOrgMessage(orgId, channelId, messageId, emoji) {
      const reactions = await call("server_react_org_message", { orgId, channelId, messageId, emoji });
      // An answer that is no list of reactions (a refusal sent as data) changes nothing.
      if (!Array.isArray(reactions)) return;
      set((s) => changing(s, messageId, (m) => ({ ...m, reactions })));
    },

    async unreactOrgMessage(orgId, channelId, messageId, emoji) {
      const reactions = await call("server_unreact_org_message", { orgId, channelId, messageId, emoji });
      if (!Array.isArray(reactions)) return;
      set((s) => changing(s, messageId, (m) => ({ ...m, reactions })));
    },

    async loadPinnedOrgMessage(orgId, channelId) {
      const current = latest("pinned");
      try {
        const pinned = await call("server_get_pinned_org_message", { orgId, channelId });
        set((s) => (current() && shownChannel(s, channelId) ? { pinnedOrgMessage: pinnedOf(pinned) } : s));
      } catch (e) {
        swallow("loadPinnedOrgMessage")(e);
        // "Nothing pinned" is a refusal to this command.
        if (isGone(e)) set((s) => (current() && shownChannel(s, channelId) ? { pinnedOrgMessage: null } : s));
      }
    },

    async pinOrgMessage(orgId, channelId, messageId) {
      const pinned = await call("server_pin_org_message", { orgId, channelId, messageId });
      // A null (or any answer that is no record) leaves the pinned bar as it was.
      if (!isRecord(pinned)) return;
      set((s) => (shownChannel(s, channelId) ? { pinnedOrgMessage: pinnedOf(pinned) } : s));
    },

    async unpinOrgMessage(orgId, channelId) {
      await call("server_unpin_org_message", { orgId, channelId });
      set((s) => (shownChannel(s, channelId) ? { pinnedOrgMessage: null } : s));
    },

    setActiveThread(given) {
      const message = given === null ? null : messageOf(given);
      set((s) => ({ activeThread: message, ...holding(s.orgMessageById, s.orgChannelMessageIds, []) }));
      const { activeOrg, activeOrgChannel } = get();
      if (message && activeOrg && activeOrgChannel) {
        void get().loadThreadMessages(activeOrg.id, activeOrgChannel.id, message.id);
      }
    },

    async loadThreadMessages(orgId, channelId, messageId) {
      const current = latest("thread");
      try {
        const replies = messagesOf(
          await call("server_get_org_thread", { orgId, channelId, messageId, limit: 100, offset: 0 }),
        );
        set((s) => (current() && s.activeThread?.id === messageId
          ? holding(s.orgMessageById, s.orgChannelMessageIds, replies.map((m) => m.id), replies)
          : s));
      } catch (e) {
        swallow("loadThreadMessages")(e);
      }
    },

    async sendOrgTyping(orgId, channelId, isTyping) {
      try {
        const nickname = get().identity?.nickname ?? "";
        await call("server_send_org_typing", { orgId, channelId, isTyping, nickname });
      } catch (e) {
        swallow("sendOrgTyping")(e);
      }
    },

    // ---- events of the server link ----

    onWsOrgMessage(given) {
      if (!isRecord(given)) return;
      const message = messageOf(given);
      set((s) => {
        if (!shownChannel(s, message.channel_id)) return s;
        if (s.orgChannelMessageIds.includes(message.id)) return s;
        return holding(s.orgMessageById, [message.id, ...s.orgChannelMessageIds], s.orgThreadReplyIds, [message]);
      });
    },

    onWsOrgMessageUpdated(given) {
      if (!isRecord(given)) return;
      const message = messageOf(given);
      set((s) => changing(s, message.id, () => message));
    },

    onWsOrgMessageDeleted(given) {
      if (!isRecord(given)) return;
      const payload = messageOf(given);
      set((s) => (shownChannel(s, payload.channel_id) ? changing(s, payload.id, deleted) : s));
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
        }, TYPING_SHOWN_MS));
      } else {
        set((s) => ({ orgTypingUsers: without(s.orgTypingUsers, pk) }));
      }
    },

    onWsOrgReaction(given) {
      if (!isRecord(given)) return;
      const payload = messageOf(given);
      set((s) => changing(s, payload.message_id, (m) => ({ ...m, reactions: payload.reactions })));
    },

    onWsOrgPinUpdate(payload) {
      if (!isRecord(payload)) return;
      set((s) => (shownChannel(s, String(idText(payload.channel_id))) ? { pinnedOrgMessage: pinnedOf(payload.pinned) } : s));
    },
  };
}
