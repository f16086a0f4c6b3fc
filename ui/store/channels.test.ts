import { beforeEach, describe, expect, it, vi } from "vitest";
import type { UiState } from "./index";
import { ME, channel, ids, post, settle, makeStore } from "./testStore";
import { answer, callsOf, fail, resetFake } from "./workspace.testkit";

vi.mock("../api/core", async (real) => ({
  ...(await real<typeof import("../api/core")>()),
  ...(await import("./workspace.testkit")),
}));

const newStore = (preset: Partial<UiState> = {}) => makeStore(preset);

beforeEach(() => {
  resetFake();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("commands and their argument keys", () => {
  const cases: [string, (s: UiState) => Promise<unknown>, string, Record<string, unknown>][] = [
    ["loadChannels by default", (s) => s.loadChannels(), "server_get_channels", { subscribedOnly: false, search: "" }],
    ["createChannel without a username", (s) => s.createChannel("Новости", "о главном"), "server_create_channel",
      { name: "Новости", description: "о главном", avatarUrl: "", username: null }],
    ["createChannel with a username", (s) => s.createChannel("Новости", "", "https://x/a.png", "news"),
      "server_create_channel", { name: "Новости", description: "", avatarUrl: "https://x/a.png", username: "news" }],
    ["patchChannel", (s) => s.patchChannel("ch1", { name: "Н", comments_enabled: false }), "server_patch_channel", {
      channelId: "ch1", name: "Н", username: null, description: undefined, signaturesEnabled: undefined,
      reactionsEnabled: undefined, commentsEnabled: false, forwardingEnabled: undefined,
    }],
    ["postToChannel", (s) => s.postToChannel("ch1", "пост"), "server_post_channel",
      { channelId: "ch1", content: "пост", contentType: "text" }],
  ];

  it.each(cases)("%s", async (_name, act, cmd, args) => {
    const store = newStore({ identity: ME });
    await act(store.getState());
    expect(callsOf(cmd)).toStrictEqual([args]);
  });
});

describe("broadcast channels", () => {
  it.each([
    ["subscribing", "subscribeChannel", 5, false, 6, true],
    ["unsubscribing", "unsubscribeChannel", 5, true, 4, false],
    ["unsubscribing at 0", "unsubscribeChannel", 0, true, 0, false],
  ] as const)("%s updates the list and the open channel", async (_n, action, count, subscribed, nextCount, nextSubscribed) => {
    const target = channel("ch1", { subscriber_count: count, is_subscribed: subscribed });
    const other = channel("ch2");
    const store = newStore({ channels: [target, other], activeChannel: target });
    await store.getState()[action]("ch1");
    const expected = { subscriber_count: nextCount, is_subscribed: nextSubscribed };
    expect(store.getState().channels[0]).toMatchObject(expected);
    expect(store.getState().activeChannel).toMatchObject(expected);
    expect(store.getState().channels[1]).toBe(other);
  });

  it("leaves another open channel alone, and a refused subscription changes nothing", async () => {
    const open = channel("ch2");
    const store = newStore({ channels: [channel("ch1"), open], activeChannel: open });
    await store.getState().subscribeChannel("ch1");
    expect(store.getState().activeChannel).toBe(open);
    expect(store.getState().channels[0].subscriber_count).toBe(6);

    fail("server_subscribe_channel", "Subscribe error: 403 forbidden");
    const before = store.getState().channels;
    await expect(store.getState().subscribeChannel("ch1")).rejects.toBe("Subscribe error: 403 forbidden");
    expect(store.getState().channels).toBe(before);
  });

  it("opening a channel closes the chat and loads its posts", async () => {
    answer("server_get_channel_posts", [post("p1")]);
    const chat = { id: 3 } as UiState["activeChat"];
    const store = newStore({
      activeChat: chat, activeTabId: 3, messages: [{ id: 1 }] as UiState["messages"],
      decryptedMessages: { 1: "x" }, reactions: { 1: [] }, channelPosts: [post("old", "ch0")],
    });
    store.getState().setActiveChannel(channel("ch1"));
    const s = store.getState();
    expect([s.activeChat, s.activeTabId, s.messages, s.decryptedMessages, s.reactions, s.channelPosts])
      .toEqual([null, null, [], {}, {}, []]);
    await settle();
    expect(ids(store.getState().channelPosts)).toEqual(["p1"]);
    expect(callsOf("server_get_channel_posts")).toEqual([{ channelId: "ch1", offset: 0 }]);

    store.getState().setActiveChannel(null);
    await settle();
    expect(callsOf("server_get_channel_posts")).toHaveLength(1);
  });

  it("a later page of posts is appended, the first page replaces", async () => {
    const store = newStore({ activeChannel: channel("ch1"), channelPosts: [post("p1"), post("p2")] });
    answer("server_get_channel_posts", [post("p3")]);
    await store.getState().loadChannelPosts("ch1", 20);
    expect(ids(store.getState().channelPosts)).toEqual(["p1", "p2", "p3"]);
    await store.getState().loadChannelPosts("ch1");
    expect(ids(store.getState().channelPosts)).toEqual(["p3"]);
  });

  it("creating, posting and deleting keep the lists in step", async () => {
    const store = newStore({ channels: [channel("ch1")], activeChannel: channel("ch1"), channelPosts: [post("p1")] });
    answer("server_create_channel", channel("new"));
    expect((await store.getState().createChannel("Новый", ""))?.id).toBe("new");
    expect(ids(store.getState().channels)).toEqual(["new", "ch1"]);

    answer("server_post_channel", post("p2"));
    await store.getState().postToChannel("ch1", "ещё");
    expect(ids(store.getState().channelPosts)).toEqual(["p2", "p1"]);
    await store.getState().deleteChannelPost("ch1", "p1");
    expect(ids(store.getState().channelPosts)).toEqual(["p2"]);

    answer("server_patch_channel", channel("ch1", { name: "Переименован" }));
    await store.getState().patchChannel("ch1", { name: "Переименован" });
    expect(store.getState().channels[1].name).toBe("Переименован");
    expect(store.getState().activeChannel?.name).toBe("Переименован");

    await store.getState().deleteChannel("ch1");
    expect(ids(store.getState().channels)).toEqual(["new"]);
    expect([store.getState().activeChannel, store.getState().channelPosts]).toEqual([null, []]);
  });

  it.each([["null", null], ["a text", "ok"], ["a list", [{ id: "x" }]], ["a record without an id", { name: "x" }]])(
    "an answer that is %s in place of a record changes nothing and gives null", async (_what, reply) => {
      const open = channel("ch1");
      const store = newStore({ channels: [open], activeChannel: open, channelPosts: [post("p1")] });
      const before = store.getState();
      for (const cmd of ["server_create_channel", "server_patch_channel", "server_post_channel"]) answer(cmd, reply);
      expect(await store.getState().createChannel("Новый", "")).toBeNull();
      expect(await store.getState().patchChannel("ch1", { name: "Н" })).toBeNull();
      expect(await store.getState().postToChannel("ch1", "пост")).toBeNull();
      const after = store.getState();
      expect([after.channels, after.activeChannel, after.channelPosts])
        .toEqual([before.channels, before.activeChannel, before.channelPosts]);
    });
});
