// For the store's tests: a fresh store with some keys set beforehand, the keys that hold
// organisation messages for a preset, and workspace records as the server sends them.
import { createUiStore } from "./index";
import type { Channel, ChannelPost, OrgChannel, OrgMessage } from "./records";
import type { UiState } from "./state";

export function makeStore(preset: Partial<UiState> = {}) {
  const store = createUiStore();
  store.setState(preset);
  return store;
}

// The channel's messages (newest first) and the open thread's replies, held once by id.
export function held(channel: OrgMessage[], thread: OrgMessage[] = []): Partial<UiState> {
  return {
    orgMessageById: Object.fromEntries([...channel, ...thread].map((m) => [m.id, m])),
    orgChannelMessageIds: channel.map((m) => m.id),
    orgThreadReplyIds: thread.map((m) => m.id),
  };
}

// ---- records of the workspace, as the server sends them ----

export type TestStore = ReturnType<typeof makeStore>;

export const ME = { nickname: "Аня", public_key: "PK_ME", has_identity: true };

export const channel = (id: string, over: Partial<Channel> = {}): Channel => ({
  id, owner_pk: "PK_OWNER", owner_nickname: "Владелец", name: `Канал ${id}`, description: "",
  avatar_url: "", subscriber_count: 5, is_verified: false, is_subscribed: false, is_owner: false,
  created_at: "2025-03-01T10:00:00Z", ...over,
});
export const post = (id: string, channelId = "ch1"): ChannelPost => ({
  id, channel_id: channelId, channel_name: "", author_pk: "PK_OWNER", content: `пост ${id}`,
  content_type: "text", view_count: 0, created_at: "2025-03-01T10:00:00Z",
});
export const orgChannel = (id: string, orgId = "o1"): OrgChannel => ({ id, org_id: orgId, name: `канал ${id}` });
export const msg = (id: string, channelId = "c1", over: Partial<OrgMessage> = {}): OrgMessage => ({
  id, channel_id: channelId, content: `текст ${id}`, is_deleted: false, reactions: [], ...over,
});
export const ids = (list: { id: string }[]) => list.map((x) => x.id);

// One macrotask: every answer the fake has already settled is applied by then.
export const settle = () => new Promise((r) => setTimeout(r, 0));
