// Broadcast channels: the list found or subscribed to, the channel open and its posts, and
// the owner's changes to them.
import { call } from "../api/commands";
import { opening } from "./conversation";
import { swallow } from "./failures";
import type { Channel, ChannelPost } from "./records";
import { domain } from "./slice";
import type { ChannelsActions, ChannelsState } from "./state";
import { isEntity, latestCalls, listOf, withoutId } from "./workspaceRecords";

function withSubscription(c: Channel, subscribed: boolean): Channel {
  const count = Number(c.subscriber_count) || 0;
  return { ...c, is_subscribed: subscribed, subscriber_count: Math.max(0, count + (subscribed ? 1 : -1)) };
}

export const channels = domain<ChannelsState, ChannelsActions>("channels", () => ({
  channels: [],
  activeChannel: null,
  channelPosts: [],
}), (set, get) => {
  const latest = latestCalls();

  return {
    async loadChannels(subscribedOnly = false, search = "") {
      const current = latest("channels");
      try {
        const channels = await call("server_get_channels", { subscribedOnly, search });
        if (current()) set({ channels: listOf<Channel>(channels) });
      } catch (e) {
        swallow("loadChannels")(e);
      }
    },

    setActiveChannel(channel) {
      // Opening a channel closes the open chat.
      opening("channel", get);
      set({ activeChannel: channel, channelPosts: [] });
      if (channel) void get().loadChannelPosts(channel.id);
    },

    closeChannel() {
      set({ activeChannel: null, channelPosts: [] });
    },

    async loadChannelPosts(channelId, offset = 0) {
      try {
        const page = listOf<ChannelPost>(await call("server_get_channel_posts", { channelId, offset }));
        set((s) => {
          if (s.activeChannel?.id !== channelId) return s;
          return { channelPosts: offset === 0 ? page : [...s.channelPosts, ...page] };
        });
      } catch (e) {
        swallow("loadChannelPosts")(e);
      }
    },

    async subscribeChannel(channelId) {
      await call("server_subscribe_channel", { channelId });
      set((s) => ({
        channels: s.channels.map((c) => (c.id === channelId ? withSubscription(c, true) : c)),
        activeChannel: s.activeChannel?.id === channelId ? withSubscription(s.activeChannel, true) : s.activeChannel,
      }));
    },

    async unsubscribeChannel(channelId) {
      await call("server_unsubscribe_channel", { channelId });
      set((s) => ({
        channels: s.channels.map((c) => (c.id === channelId ? withSubscription(c, false) : c)),
        activeChannel: s.activeChannel?.id === channelId ? withSubscription(s.activeChannel, false) : s.activeChannel,
      }));
    },

    async createChannel(name, description, avatarUrl = "", username = "") {
      // `username` is not read by the command today; it goes along for the server.
      const args = { name, description, avatarUrl, username: username === "" ? null : username };
      const channel: unknown = await call("server_create_channel", args);
      if (!isEntity<Channel>(channel)) return null;
      set((s) => ({ channels: [channel, ...s.channels] }));
      return channel;
    },

    async postToChannel(channelId, content, contentType = "text") {
      const post = await call("server_post_channel", { channelId, content, contentType });
      if (!isEntity<ChannelPost>(post)) return null;
      set((s) => (s.activeChannel?.id === channelId ? { channelPosts: [post, ...s.channelPosts] } : s));
      return post;
    },

    async deleteChannelPost(channelId, postId) {
      await call("server_delete_channel_post", { channelId, postId });
      set((s) => ({ channelPosts: withoutId(s.channelPosts, postId) }));
    },

    async deleteChannel(channelId) {
      await call("server_delete_channel", { channelId });
      set((s) => ({
        channels: withoutId(s.channels, channelId),
        ...(s.activeChannel?.id === channelId ? { activeChannel: null, channelPosts: [] } : {}),
      }));
    },

    async patchChannel(channelId, fields) {
      // Only `name` and `description` are read by the command today; the switches go along
      // for the server.
      const args = {
        channelId,
        name: fields.name,
        username: fields.username ?? null,
        description: fields.description,
        signaturesEnabled: fields.signatures_enabled,
        reactionsEnabled: fields.reactions_enabled,
        commentsEnabled: fields.comments_enabled,
        forwardingEnabled: fields.forwarding_enabled,
      };
      const channel: unknown = await call("server_patch_channel", args);
      if (!isEntity<Channel>(channel)) return null;
      set((s) => ({
        channels: s.channels.map((c) => (c.id === channelId ? channel : c)),
        activeChannel: s.activeChannel?.id === channelId ? channel : s.activeChannel,
      }));
      return channel;
    },
  };
});
