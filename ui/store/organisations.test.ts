import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UiState } from "./index";
import type { OrgMessage, ServerObject } from "./records";
import { NOT_A_LIST } from "./organisations";
import { selectOrgMessages, selectThreadMessages } from "./orgMessages";
import { ME, channel, held, ids, msg, orgChannel, settle, makeStore, type TestStore } from "./testStore";
import { answer, callsOf, fail, hold, resetFake } from "./workspace.testkit";

vi.mock("../api/core", async (real) => ({
  ...(await real<typeof import("../api/core")>()),
  ...(await import("./workspace.testkit")),
}));

const newStore = (preset: Partial<UiState> = {}) => makeStore(preset);
const orgMessagesOf = (store: TestStore) => selectOrgMessages(store.getState());
const threadOf = (store: TestStore) => selectThreadMessages(store.getState());

beforeEach(() => {
  resetFake();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("commands and their argument keys", () => {
  const cases: [string, (s: UiState) => Promise<unknown>, string, Record<string, unknown>][] = [
    ["createOrg without a slug", (s) => s.createOrg("Acme", "описание"), "server_create_org",
      { name: "Acme", slug: null, description: "описание", avatarUrl: "" }],
    ["createTeam", (s) => s.createTeam("o1", "Команда", ""), "server_create_team",
      { orgId: "o1", name: "Команда", description: "", isPrivate: false }],
    ["createOrgChannel", (s) => s.createOrgChannel("o1", "t1", "общий", "text"), "server_create_org_channel",
      { orgId: "o1", teamId: "t1", name: "общий", channelType: "text", isPrivate: false }],
    ["loadOrgMessages", (s) => s.loadOrgMessages("o1", "c1"), "server_get_org_messages",
      { orgId: "o1", channelId: "c1", limit: 50, offset: 0 }],
    ["sendOrgMessage without a reply", (s) => s.sendOrgMessage("o1", "c1", "привет"), "server_send_org_message",
      { orgId: "o1", channelId: "c1", content: "привет", contentType: "text" }],
    ["sendOrgMessage as a reply", (s) => s.sendOrgMessage("o1", "c1", "да", "m9"), "server_send_org_message",
      { orgId: "o1", channelId: "c1", content: "да", contentType: "text", replyToId: "m9" }],
    ["loadThreadMessages", (s) => s.loadThreadMessages("o1", "c1", "m1"), "server_get_org_thread",
      { orgId: "o1", channelId: "c1", messageId: "m1", limit: 100, offset: 0 }],
    ["sendOrgTyping with the own nickname", (s) => s.sendOrgTyping("o1", "c1", true), "server_send_org_typing",
      { orgId: "o1", channelId: "c1", isTyping: true, nickname: "Аня" }],
    ["loadChannelFiles by default", (s) => s.loadChannelFiles("o1", "c1"), "server_list_channel_files",
      { orgId: "o1", channelId: "c1", limit: 50, offset: 0 }],
    ["loadOrgCalendar without bounds", (s) => s.loadOrgCalendar("o1"), "server_list_org_calendar",
      { orgId: "o1", from: null, to: null }],
    ["updateOrgTask", (s) => s.updateOrgTask("o1", "c1", "t1", { status: "done" }), "server_update_org_task",
      { orgId: "o1", channelId: "c1", taskId: "t1", payload: { status: "done" } }],
  ];

  it.each(cases)("%s", async (_name, act, cmd, args) => {
    const store = newStore({ identity: ME });
    await act(store.getState());
    expect(callsOf(cmd)).toStrictEqual([args]);
  });

  it("sends an empty nickname with the typing notice when there is no identity", async () => {
    await newStore().getState().sendOrgTyping("o1", "c1", false);
    expect(callsOf("server_send_org_typing")).toEqual([{ orgId: "o1", channelId: "c1", isTyping: false, nickname: "" }]);
  });
});

describe("organisations", () => {
  it("choosing an organisation resets its views and loads teams and members", async () => {
    answer("server_get_org_teams", [{ id: "t1" }]);
    answer("server_list_org_members", [{ id: "u1" }, { id: "u2" }]);
    const store = newStore({
      orgTeams: [{ id: "old" }], orgMembers: [{ id: "old" }], activeTeam: { id: "old" },
      activeOrgChannel: orgChannel("c0", "o0"), ...held([msg("m1")]),
    });
    store.getState().setActiveOrg({ id: "o1", name: "Acme" });
    const s = store.getState();
    expect([s.activeOrg?.id, s.orgTeams, s.orgMembers, s.activeTeam, s.activeOrgChannel, selectOrgMessages(s)])
      .toEqual(["o1", [], [], null, null, []]);
    await settle();
    expect(ids(store.getState().orgTeams)).toEqual(["t1"]);
    expect(ids(store.getState().orgMembers)).toEqual(["u1", "u2"]);
    expect(callsOf("server_get_org_teams")).toEqual([{ orgId: "o1" }]);
    expect(callsOf("server_list_org_members")).toEqual([{ orgId: "o1" }]);
  });

  it("joining puts the organisation last, replacing an entry with its id", async () => {
    const store = newStore({ orgs: [{ id: "a", name: "старое" }, { id: "b" }] });
    answer("server_join_org", { id: "a", name: "новое" });
    const org = await store.getState().joinOrg("TOKEN");
    expect(store.getState().orgs).toEqual([{ id: "b" }, { id: "a", name: "новое" }]);
    expect(org).toEqual({ id: "a", name: "новое" });
  });

  it("a refusal answered as a normal result (null) adds nothing and is handed back as null", async () => {
    const store = newStore({ orgs: [{ id: "a" }], activeOrg: { id: "a" } });
    const orgs = store.getState().orgs;
    expect(await store.getState().createOrg("Acme", "")).toBeNull();
    expect(await store.getState().joinOrg("BAD")).toBeNull();
    expect(await store.getState().createTeam("a", "Команда", "")).toBeNull();
    expect(store.getState().orgs).toBe(orgs);
    expect(store.getState().orgTeams).toEqual([]);
  });

  it("an error object in place of a record is no organisation, team or channel", async () => {
    const store = newStore({ orgs: [{ id: "a" }], activeOrg: { id: "a" } });
    for (const cmd of ["server_create_org", "server_join_org", "server_create_team", "server_create_org_channel"]) {
      answer(cmd, { error: "forbidden" });
    }
    expect(await store.getState().createOrg("Acme", "")).toBeNull();
    expect(await store.getState().joinOrg("T")).toBeNull();
    expect(await store.getState().createTeam("a", "Команда", "")).toBeNull();
    expect(await store.getState().createOrgChannel("a", "t1", "общий", "text")).toBeNull();
    expect(ids(store.getState().orgs)).toEqual(["a"]);
    expect(store.getState().orgTeams).toEqual([]);
  });

  it.each([
    ["loadOrgs", "server_get_orgs", "orgs", "orgs", (s: UiState) => s.loadOrgs()],
    ["loadOrgTeams", "server_get_org_teams", "orgTeams", "teams", (s: UiState) => s.loadOrgTeams("o1")],
    ["loadOrgMembers", "server_list_org_members", "orgMembers", "members", (s: UiState) => s.loadOrgMembers("o1")],
  ] as const)("%s: a failure or a non-list answer keeps the list and notes why; a list clears the note",
    async (_n, cmd, key, errKey, act) => {
      const kept = [{ id: "kept" }];
      const store = newStore({ activeOrg: { id: "o1" }, [key]: kept });
      fail(cmd, "Not connected");
      await act(store.getState());
      expect(store.getState()[key]).toBe(kept);
      expect(store.getState().orgLoadErrors[errKey]).toBe("Not connected");
      answer(cmd, { error: "boom" });
      await act(store.getState());
      expect(store.getState()[key]).toBe(kept);
      expect(store.getState().orgLoadErrors[errKey]).toBe(NOT_A_LIST);
      answer(cmd, [{ id: "x" }]);
      await act(store.getState());
      expect(ids(store.getState()[key] as ServerObject[])).toEqual(["x"]);
      expect(store.getState().orgLoadErrors[errKey]).toBeNull();
    });

  it("choosing another organisation forgets the notes of the last one's lists", () => {
    const store = newStore({ orgLoadErrors: { orgs: "x", teams: "y", members: "z" } });
    store.getState().setActiveOrg(null);
    expect(store.getState().orgLoadErrors).toEqual({ orgs: "x", teams: null, members: null });
  });

  it("a team's channels: a non-list answer is a failure the view can retry", async () => {
    const store = newStore();
    answer("server_get_org_channels", null);
    await expect(store.getState().loadOrgChannels("o1", "t1")).rejects.toBe(NOT_A_LIST);
    answer("server_get_org_channels", [{ id: "c1", org_id: "o1" }, "junk"]);
    expect(ids(await store.getState().loadOrgChannels("o1", "t1"))).toEqual(["c1"]);
  });

  it("choosing a team closes the channel", () => {
    const store = newStore({ activeOrgChannel: orgChannel("c1"), ...held([msg("m1")]) });
    store.getState().setActiveTeam({ id: "t1" });
    expect([store.getState().activeTeam?.id, store.getState().activeOrgChannel, orgMessagesOf(store)])
      .toEqual(["t1", null, []]);
  });
});

describe("organisation channel", () => {
  const open = (preset: Partial<UiState> = {}) =>
    newStore({ activeOrg: { id: "o1" }, activeOrgChannel: orgChannel("c1"), ...held([msg("m1"), msg("m2")]), ...preset });

  it("opening a channel resets its state and loads messages, pin and meeting", async () => {
    answer("server_get_org_messages", [msg("m5", "c2")]);
    answer("server_get_pinned_org_message", msg("m5", "c2"));
    answer("server_get_active_meeting", { id: "mt1", channel_id: "c2" });
    const store = open({
      ...held([msg("m1"), msg("m2")], [msg("r1")]), pinnedOrgMessage: msg("m1"), activeThread: msg("m1"),
      activeMeeting: { id: "mt0" }, inMeeting: true,
    });
    store.getState().setActiveOrgChannel(orgChannel("c2", "o1"));
    const s = store.getState();
    expect([s.activeOrgChannel?.id, selectOrgMessages(s), selectThreadMessages(s), s.pinnedOrgMessage, s.activeThread,
      s.activeMeeting, s.inMeeting]).toEqual(["c2", [], [], null, null, null, false]);
    await settle();
    expect(ids(orgMessagesOf(store))).toEqual(["m5"]);
    expect(store.getState().pinnedOrgMessage).toMatchObject({ id: "m5" });
    expect(store.getState().activeMeeting).toEqual({ id: "mt1", channel_id: "c2" });
    const where = { orgId: "o1", channelId: "c2" };
    expect(callsOf("server_get_org_messages")).toEqual([{ ...where, limit: 50, offset: 0 }]);
    expect(callsOf("server_get_pinned_org_message")).toEqual([where]);
    expect(callsOf("server_get_active_meeting")).toEqual([where]);
  });

  it.each([
    ["404 means none running / nothing pinned", "404", null, null],
    ["another refusal keeps what is shown", "502", { id: "mt0", channel_id: "c1" }, msg("m1")],
  ])("meeting and pin loads refused: %s", async (_n, status, meeting, pinned) => {
    fail("server_get_active_meeting", `Get active meeting error: ${status}: {"error":"x"}`);
    fail("server_get_pinned_org_message", `Get pinned message error: ${status}: {"error":"x"}`);
    const store = open({ activeMeeting: { id: "mt0", channel_id: "c1" }, pinnedOrgMessage: msg("m1") });
    await expect(store.getState().loadActiveMeeting("o1", "c1")).resolves.toBeUndefined();
    await expect(store.getState().loadPinnedOrgMessage("o1", "c1")).resolves.toBeUndefined();
    expect(store.getState().activeMeeting).toEqual(meeting);
    expect(store.getState().pinnedOrgMessage).toEqual(pinned);
  });

  it("a thread loads its replies only inside an open channel", async () => {
    answer("server_get_org_thread", [msg("r1"), msg("r2")]);
    const store = open();
    store.getState().setActiveThread(msg("m1"));
    await settle();
    expect(ids(threadOf(store))).toEqual(["r1", "r2"]);
    expect(callsOf("server_get_org_thread")).toEqual([{ orgId: "o1", channelId: "c1", messageId: "m1", limit: 100, offset: 0 }]);

    answer("server_get_org_thread", null);
    await store.getState().loadThreadMessages("o1", "c1", "m1");
    expect(threadOf(store)).toEqual([]);

    const closed = newStore();
    closed.getState().setActiveThread(msg("m1"));
    await settle();
    expect(callsOf("server_get_org_thread")).toHaveLength(2);
    expect(closed.getState().activeThread?.id).toBe("m1");
  });

  it("sending puts the message first and clears the reply, once even when the event came first", async () => {
    const sent = msg("m3");
    answer("server_send_org_message", sent);
    const store = open({ replyTo: msg("m2") });
    await store.getState().sendOrgMessage("o1", "c1", sent.content, "m2");
    expect(ids(orgMessagesOf(store))).toEqual(["m3", "m1", "m2"]);
    expect(store.getState().replyTo).toBeNull();

    const echo = msg("m4");
    answer("server_send_org_message", echo);
    const call = store.getState().sendOrgMessage("o1", "c1", echo.content);
    store.getState().onWsOrgMessage(echo);
    await call;
    expect(ids(orgMessagesOf(store))).toEqual(["m4", "m3", "m1", "m2"]);
  });

  it.each([null, "ok", [msg("m7")]])("a send answered with %j is no message: null, the list and the reply target stay", async (reply) => {
    answer("server_send_org_message", reply);
    const target = msg("m2");
    const store = open({ replyTo: target });
    const before = orgMessagesOf(store);
    expect(await store.getState().sendOrgMessage("o1", "c1", "текст", "m2")).toBeNull();
    expect(orgMessagesOf(store)).toBe(before);
    expect(store.getState().replyTo).toBe(target);
  });

  it("a thread reply goes to the thread it was written in and is added once", async () => {
    const store = open({ activeThread: msg("m1"), ...held([msg("m1"), msg("m2")], [msg("r1")]) });
    answer("server_send_thread_message", msg("r2"));
    expect((await store.getState().sendThreadMessage("o1", "c1", "m1", "ответ"))?.id).toBe("r2");
    expect(callsOf("server_send_thread_message")).toEqual([{ orgId: "o1", channelId: "c1", threadId: "m1", content: "ответ" }]);
    expect(ids(threadOf(store))).toEqual(["r1", "r2"]);
    await store.getState().sendThreadMessage("o1", "c1", "m1", "ответ");
    expect(ids(threadOf(store))).toEqual(["r1", "r2"]);
    // Another thread opened meanwhile keeps its own replies; a refusal adds nothing.
    store.setState({ activeThread: msg("m2"), orgThreadReplyIds: [] });
    answer("server_send_thread_message", msg("r3"));
    await store.getState().sendThreadMessage("o1", "c1", "m1", "поздно");
    answer("server_send_thread_message", null);
    expect(await store.getState().sendThreadMessage("o1", "c1", "m2", "нет")).toBeNull();
    expect(threadOf(store)).toEqual([]);
  });

  it.each([
    ["a new message of the open channel goes first", msg("m3", "c1"), ["m3", "m1", "m2"]],
    ["a message already shown changes nothing", msg("m1", "c1", { content: "другое" }), null],
    ["a message of another channel changes nothing", msg("m9", "c2"), null],
  ])("org-message: %s", (_n, incoming, expected) => {
    const store = open();
    const before = orgMessagesOf(store);
    store.getState().onWsOrgMessage(incoming);
    if (expected === null) expect(orgMessagesOf(store)).toBe(before);
    else expect(ids(orgMessagesOf(store))).toEqual(expected);
  });

  it("org-message with no channel open changes nothing", () => {
    const store = newStore();
    store.getState().onWsOrgMessage(msg("m1"));
    expect(orgMessagesOf(store)).toEqual([]);
  });

  it("an update replaces the message whatever channel it names", () => {
    const store = open();
    const edited = msg("m2", "c7", { content: "исправлено", is_edited: true });
    store.getState().onWsOrgMessageUpdated(edited);
    expect(orgMessagesOf(store)[1]).toBe(edited);
    expect(orgMessagesOf(store)[0].content).toBe("текст m1");
  });

  it.each([
    ["the open channel", "c1", true],
    ["another channel", "c2", false],
  ])("a deletion in %s", (_n, channelId, applied) => {
    const store = open();
    store.getState().onWsOrgMessageDeleted({ id: "m1", channel_id: channelId });
    expect(orgMessagesOf(store)[0]).toMatchObject(
      applied ? { is_deleted: true, content: "" } : { is_deleted: false, content: "текст m1" },
    );
  });

  it("own edit, delete and reactions apply the answers", async () => {
    const store = open();
    answer("server_edit_org_message", msg("m1", "c1", { content: "новое" }));
    await store.getState().editOrgMessage("o1", "c1", "m1", "новое");
    expect(orgMessagesOf(store)[0].content).toBe("новое");

    await store.getState().deleteOrgMessage("o1", "c1", "m2");
    expect(orgMessagesOf(store)[1]).toMatchObject({ is_deleted: true, content: "" });

    const mine = [{ emoji: "👍", count: 1, mine: true }];
    answer("server_react_org_message", mine);
    await store.getState().reactOrgMessage("o1", "c1", "m1", "👍");
    expect(orgMessagesOf(store)[0].reactions).toEqual(mine);

    store.getState().onWsOrgReaction({ message_id: "m1", reactions: [] });
    expect(orgMessagesOf(store)[0].reactions).toEqual([]);
  });

  it("a message in the channel and in its thread is one record: a change shows in both", async () => {
    // The server lists a reply to m1 in the channel too.
    const store = open({ activeThread: msg("m1"), ...held([msg("r1"), msg("m1")], [msg("r1")]) });
    store.getState().onWsOrgMessageUpdated(msg("r1", "c1", { content: "исправлено" }));
    expect([orgMessagesOf(store)[0], threadOf(store)[0]].map((m) => m.content)).toEqual(["исправлено", "исправлено"]);
    expect(orgMessagesOf(store)[0]).toBe(threadOf(store)[0]);
    store.getState().onWsOrgReaction({ message_id: "r1", reactions: [{ emoji: "👍", count: 1 }] });
    await store.getState().deleteOrgMessage("o1", "c1", "r1");
    expect(threadOf(store)[0]).toMatchObject({ is_deleted: true, content: "", reactions: [{ emoji: "👍", count: 1 }] });
    expect(orgMessagesOf(store)[0]).toBe(threadOf(store)[0]);
  });

  it("a change to a thread reply keeps the channel's list as it was, and the other way round", () => {
    const store = open({ activeThread: msg("m1"), ...held([msg("m1"), msg("m2")], [msg("r1")]) });
    const channelBefore = orgMessagesOf(store);
    store.getState().onWsOrgReaction({ message_id: "r1", reactions: [{ emoji: "🔥", count: 1 }] });
    expect(orgMessagesOf(store)).toBe(channelBefore);
    const threadBefore = threadOf(store);
    expect(threadBefore[0].reactions).toEqual([{ emoji: "🔥", count: 1 }]);
    store.getState().onWsOrgMessageUpdated(msg("m2", "c1", { content: "другое" }));
    expect(threadOf(store)).toBe(threadBefore);
    expect(orgMessagesOf(store)).not.toBe(channelBefore);
  });

  it("a message whose id is a name objects know (__proto__, constructor) is a message like any other", async () => {
    answer("server_get_org_messages", [msg("__proto__"), msg("constructor")]);
    const store = open();
    await store.getState().loadOrgMessages("o1", "c1");
    expect(ids(orgMessagesOf(store))).toEqual(["__proto__", "constructor"]);
    store.getState().onWsOrgMessageUpdated(msg("__proto__", "c1", { content: "новое" }));
    expect(orgMessagesOf(store)[0].content).toBe("новое");
    // An update of an id the page does not hold adds nothing.
    store.getState().onWsOrgMessageUpdated(msg("hasOwnProperty", "c1"));
    expect(ids(orgMessagesOf(store))).toEqual(["__proto__", "constructor"]);
    expect(Object.getPrototypeOf(store.getState().orgMessageById)).toBe(Object.prototype);
  });

  it("a pin update applies in the open channel only", () => {
    const store = open();
    store.getState().onWsOrgPinUpdate({ channel_id: "c2", pinned: msg("x", "c2") });
    expect(store.getState().pinnedOrgMessage).toBeNull();
    store.getState().onWsOrgPinUpdate({ channel_id: "c1", pinned: msg("m2") });
    expect(store.getState().pinnedOrgMessage).toMatchObject({ id: "m2" });
  });
});

describe("organisation typing", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("each notice removes its sender 4 seconds later; a stop removes at once", async () => {
    vi.useFakeTimers();
    const store = newStore();
    const typing = (pk: string, isTyping: boolean) =>
      store.getState().onWsOrgTyping({ sender_pk: pk, channel_id: "c1", nickname: `ник ${pk}`, is_typing: isTyping });

    typing("A", true);
    await vi.advanceTimersByTimeAsync(2000);
    typing("B", true);
    expect(store.getState().orgTypingUsers).toEqual({
      A: { nickname: "ник A", channelId: "c1" },
      B: { nickname: "ник B", channelId: "c1" },
    });
    await vi.advanceTimersByTimeAsync(1999);
    expect(Object.keys(store.getState().orgTypingUsers)).toEqual(["A", "B"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(Object.keys(store.getState().orgTypingUsers)).toEqual(["B"]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.getState().orgTypingUsers).toEqual({});

    typing("C", true);
    typing("C", false);
    expect(store.getState().orgTypingUsers).toEqual({});
  });

  it("a sender who types on stays shown: each notice renews the sender's one timer", async () => {
    vi.useFakeTimers();
    const store = newStore();
    const typing = (isTyping: boolean) =>
      store.getState().onWsOrgTyping({ sender_pk: "A", channel_id: "c1", nickname: "ник", is_typing: isTyping });
    typing(true);
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(3000);
      typing(true);
    }
    await vi.advanceTimersByTimeAsync(3999);
    expect(Object.keys(store.getState().orgTypingUsers)).toEqual(["A"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().orgTypingUsers).toEqual({});
    // A stop and a new start: the stopped notice's timer takes nothing away later.
    typing(true);
    typing(false);
    await vi.advanceTimersByTimeAsync(3000);
    typing(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect(Object.keys(store.getState().orgTypingUsers)).toEqual(["A"]);
  });
});

describe("tasks", () => {
  const tasks = (): ServerObject[] => [
    { id: "t1", channel_id: "c1", title: "первая" },
    { id: "t2", channel_id: "c1", title: "вторая" },
  ];

  it.each([
    ["a deletion removes by task_id", "org_task_deleted", { task_id: "t1" }, [["t2", "вторая"]]],
    ["a creation appends even when the id exists", "org_task_created", { id: "t1", channel_id: "c1", title: "снова" },
      [["t1", "первая"], ["t2", "вторая"], ["t1", "снова"]]],
    ["a creation in another channel is not shown", "org_task_created", { id: "t3", channel_id: "c2", title: "чужая" },
      [["t1", "первая"], ["t2", "вторая"]]],
    ["an update replaces by id", "org_task_updated", { id: "t2", channel_id: "c1", title: "готово" },
      [["t1", "первая"], ["t2", "готово"]]],
  ])("%s", (_n, type, payload, expected) => {
    const store = newStore({ activeOrgChannel: orgChannel("c1"), orgTasks: tasks() });
    store.getState().onWsTaskUpdate(type, payload);
    expect(store.getState().orgTasks.map((t) => [t.id, t.title])).toEqual(expected);
  });

  it("own task commands leave the list to the events", async () => {
    answer("server_create_org_task", { id: "t9" });
    const store = newStore({ activeOrgChannel: orgChannel("c1"), orgTasks: tasks() });
    const before = store.getState().orgTasks;
    await store.getState().createOrgTask("o1", "c1", { title: "новая" });
    await store.getState().deleteOrgTask("o1", "c1", "t1");
    expect(store.getState().orgTasks).toBe(before);
  });
});

describe("files", () => {
  it("an upload hands the bytes to the transport as they are and puts the file first", async () => {
    const file = { id: "f2", channel_id: "c1", original_name: "a.bin" };
    answer("server_upload_org_file", file);
    const store = newStore({ activeOrgChannel: orgChannel("c1"), orgFiles: [{ id: "f1" }] });
    const result = await store.getState().uploadOrgFile("o1", "c1", "a.bin", "application/octet-stream",
      new Uint8Array([0, 1, 137, 255]));
    const [args] = callsOf("server_upload_org_file");
    expect({ ...args, data: undefined }).toEqual({ orgId: "o1", channelId: "c1", fileName: "a.bin",
      mimeType: "application/octet-stream", data: undefined });
    // No copy as a list of numbers: the transport writes the byte list (or sends it raw).
    expect(args.data).toBeInstanceOf(Uint8Array);
    expect(Array.from(args.data as Uint8Array)).toEqual([0, 1, 137, 255]);
    expect(result).toBe(file);
    expect(ids(store.getState().orgFiles)).toEqual(["f2", "f1"]);
  });

  it("file events apply in the open channel only; an upload replaces its own entry", () => {
    const store = newStore({ activeOrgChannel: orgChannel("c1"), orgFiles: [{ id: "f1" }, { id: "f2" }] });
    store.getState().onWsOrgFileUploaded({ id: "f9", channel_id: "c2" });
    store.getState().onWsOrgFileDeleted({ file_id: "f1", channel_id: "c2" });
    expect(ids(store.getState().orgFiles)).toEqual(["f1", "f2"]);

    store.getState().onWsOrgFileUploaded({ id: "f2", channel_id: "c1", original_name: "b" });
    expect(store.getState().orgFiles).toEqual([{ id: "f2", channel_id: "c1", original_name: "b" }, { id: "f1" }]);
    store.getState().onWsOrgFileDeleted({ file_id: "f1", channel_id: "c1" });
    expect(ids(store.getState().orgFiles)).toEqual(["f2"]);
  });
});

describe("answers of an unexpected shape", () => {
  it.each([
    ["react", (s: UiState) => s.reactOrgMessage("o1", "c1", "m1", "👍")],
    ["unreact", (s: UiState) => s.unreactOrgMessage("o1", "c1", "m1", "👍")],
    ["pin", (s: UiState) => s.pinOrgMessage("o1", "c1", "m1")],
  ])("a null answer to %s leaves the reactions and the pinned bar as they were", async (_n, act) => {
    const reactions = [{ emoji: "👍", count: 2, mine: false }];
    const pinned = { message: msg("m2") };
    const store = newStore({ activeOrgChannel: orgChannel("c1"), ...held([msg("m1", "c1", { reactions })]), pinnedOrgMessage: pinned });
    await act(store.getState());
    expect(orgMessagesOf(store)[0].reactions).toEqual(reactions);
    expect(store.getState().pinnedOrgMessage).toBe(pinned);
  });

  it("message ids the server sends as numbers are texts everywhere, reply and thread included", async () => {
    answer("server_get_org_messages", [{ id: 7, channel_id: "c1", content: "первое", reply_to_id: 3, reactions: [] }]);
    answer("server_react_org_message", [{ emoji: "🔥", count: 1, mine: true }]);
    answer("server_send_org_message", { id: 8, channel_id: "c1", content: "ответ", reply_to_id: 7 });
    answer("server_get_org_thread", [{ id: 9, channel_id: "c1", content: "в треде", thread_id: 7 }]);
    answer("server_send_thread_message", { id: 10, channel_id: "c1", content: "ещё", thread_id: 7 });
    const store = newStore({ activeOrg: { id: "o1" } });
    store.getState().setActiveOrgChannel(orgChannel("c1"));
    await settle();
    const [first] = orgMessagesOf(store);
    expect([first.id, first.reply_to_id]).toEqual(["7", "3"]);

    await store.getState().reactOrgMessage("o1", "c1", first.id, "🔥");
    expect(orgMessagesOf(store)[0].reactions).toEqual([{ emoji: "🔥", count: 1, mine: true }]);

    store.getState().setReplyTo(first);
    await store.getState().sendOrgMessage("o1", "c1", "ответ", store.getState().replyTo!.id);
    expect(callsOf("server_send_org_message")[0].replyToId).toBe("7");
    // The server's own event for the sent message is not shown a second time.
    store.getState().onWsOrgMessage({ id: 8, channel_id: "c1", content: "ответ" } as never);
    expect(ids(orgMessagesOf(store))).toEqual(["8", "7"]);

    store.getState().setActiveThread({ id: 7, channel_id: "c1", content: "первое" } as unknown as OrgMessage);
    await settle();
    expect(callsOf("server_get_org_thread")[0].messageId).toBe("7");
    await store.getState().sendThreadMessage("o1", "c1", "7", "ещё");
    expect(ids(threadOf(store))).toEqual(["9", "10"]);

    store.getState().onWsOrgReaction({ message_id: 7, reactions: [] } as never);
    store.getState().onWsOrgMessageDeleted({ id: 8, channel_id: "c1" } as never);
    const [sent, again] = orgMessagesOf(store);
    expect([sent.is_deleted, again.reactions]).toEqual([true, []]);
  });
});

describe("records of the place shown", () => {
  const files = [{ id: "fA", channel_id: "c1" }];
  const tasks = [{ id: "tA", channel_id: "c1" }];
  const events = [{ id: "eA", org_id: "o1", title: "Ретро", start_at: "2025-03-12T12:00:00Z" }];

  it.each([
    ["another channel", (s: UiState) => s.setActiveOrgChannel(orgChannel("c2")), ["orgFiles", "orgTasks"]],
    ["another team", (s: UiState) => s.setActiveTeam({ id: "t2" }), ["orgFiles", "orgTasks"]],
    ["another organisation", (s: UiState) => s.setActiveOrg({ id: "o2" }), ["orgFiles", "orgTasks", "calendarEvents"]],
  ] as const)("choosing %s drops the last one's records, even when its own loads fail", async (_n, choose, cleared) => {
    for (const cmd of ["server_list_channel_files", "server_list_org_tasks", "server_list_org_calendar"]) fail(cmd, "offline");
    const store = newStore({
      activeOrg: { id: "o1" }, activeOrgChannel: orgChannel("c1"), orgFiles: files, orgTasks: tasks, calendarEvents: events,
    });
    choose(store.getState());
    const s = store.getState();
    await s.loadChannelFiles("o1", "c2");
    await s.loadOrgTasks("o1", "c2");
    await s.loadOrgCalendar("o2").catch(() => undefined);
    for (const key of cleared) expect(store.getState()[key]).toEqual([]);
  });
});

describe("failures", () => {
  const shown = (): Partial<UiState> => ({
    activeChannel: channel("ch1"), activeOrg: { id: "o1" }, activeOrgChannel: orgChannel("c1"),
    activeThread: msg("m1"),
  });
  const SENTINEL = [{ id: "kept" }];

  it.each([
    ["loadChannels", "server_get_channels", "channels", (s: UiState) => s.loadChannels()],
    ["loadChannelPosts", "server_get_channel_posts", "channelPosts", (s: UiState) => s.loadChannelPosts("ch1")],
    ["loadOrgs", "server_get_orgs", "orgs", (s: UiState) => s.loadOrgs()],
    ["loadOrgMembers", "server_list_org_members", "orgMembers", (s: UiState) => s.loadOrgMembers("o1")],
    ["loadOrgTeams", "server_get_org_teams", "orgTeams", (s: UiState) => s.loadOrgTeams("o1")],
    ["loadOrgMessages", "server_get_org_messages", "orgChannelMessageIds", (s: UiState) => s.loadOrgMessages("o1", "c1")],
    ["loadPinnedOrgMessage", "server_get_pinned_org_message", "pinnedOrgMessage",
      (s: UiState) => s.loadPinnedOrgMessage("o1", "c1")],
    ["loadThreadMessages", "server_get_org_thread", "orgThreadReplyIds",
      (s: UiState) => s.loadThreadMessages("o1", "c1", "m1")],
    ["loadActiveMeeting", "server_get_active_meeting", "activeMeeting", (s: UiState) => s.loadActiveMeeting("o1", "c1")],
    ["loadOrgTasks", "server_list_org_tasks", "orgTasks", (s: UiState) => s.loadOrgTasks("o1", "c1")],
    ["loadChannelFiles", "server_list_channel_files", "orgFiles", (s: UiState) => s.loadChannelFiles("o1", "c1")],
  ] as const)("%s swallows a failure and keeps what is shown", async (_n, cmd, key, act) => {
    fail(cmd, "Not connected");
    const store = newStore({ ...shown(), [key]: SENTINEL });
    await expect(act(store.getState())).resolves.toBeUndefined();
    expect(store.getState()[key]).toBe(SENTINEL);
  });

  it("sendOrgTyping swallows a failure", async () => {
    fail("server_send_org_typing", "Not connected");
    await expect(newStore().getState().sendOrgTyping("o1", "c1", true)).resolves.toBeUndefined();
  });

  it.each([
    ["sendOrgMessage", "server_send_org_message", "replyTo", (s: UiState) => s.sendOrgMessage("o1", "c1", "x")],
    ["deleteOrgMessage", "server_delete_org_message", "orgChannelMessageIds", (s: UiState) => s.deleteOrgMessage("o1", "c1", "m1")],
    ["deleteChannel", "server_delete_channel", "channels", (s: UiState) => s.deleteChannel("ch1")],
    ["unpinOrgMessage", "server_unpin_org_message", "pinnedOrgMessage", (s: UiState) => s.unpinOrgMessage("o1", "c1")],
    ["endMeeting", "server_end_meeting", "activeMeeting", (s: UiState) => s.endMeeting("o1", "mt0")],
    ["deleteOrgFile", "server_delete_org_file", "orgFiles", (s: UiState) => s.deleteOrgFile("o1", "c1", "f1")],
    ["loadOrgChannels", "server_get_org_channels", "orgTeams", (s: UiState) => s.loadOrgChannels("o1", "t1")],
  ] as const)("%s passes the error text on and changes nothing", async (_n, cmd, key, act) => {
    fail(cmd, "Not authenticated");
    const kept = key === "replyTo" || key === "pinnedOrgMessage" || key === "activeMeeting"
      ? msg("m1")
      : [msg("m1"), { ...channel("ch1") }, { id: "f1" }];
    const store = newStore({ ...shown(), [key]: kept });
    await expect(act(store.getState())).rejects.toBe("Not authenticated");
    expect(store.getState()[key]).toBe(kept);
  });

  it("a loader's null answer (a refusal the server sends as data) empties its list", async () => {
    const store = newStore({ ...shown(), ...held([msg("m1")]), orgFiles: [{ id: "f1" }], orgTasks: [{ id: "t1" }] });
    await store.getState().loadOrgMessages("o1", "c1");
    await store.getState().loadChannelFiles("o1", "c1");
    await store.getState().loadOrgTasks("o1", "c1");
    expect([orgMessagesOf(store), store.getState().orgFiles, store.getState().orgTasks]).toEqual([[], [], []]);
  });
});

describe("late answers", () => {
  it("messages of a channel the user has left are not shown", async () => {
    const first = hold("server_get_org_messages");
    const store: TestStore = newStore({ activeOrg: { id: "o1" } });
    store.getState().setActiveOrgChannel(orgChannel("c1"));
    answer("server_get_org_messages", [msg("m2", "c2")]);
    store.getState().setActiveOrgChannel(orgChannel("c2"));
    await settle();
    first.release([msg("m1", "c1")]);
    await settle();
    expect(ids(orgMessagesOf(store))).toEqual(["m2"]);
  });

  it("of two channel searches only the later one's answer is kept", async () => {
    const first = hold("server_get_channels");
    const store = newStore();
    const a = store.getState().loadChannels(false, "н");
    answer("server_get_channels", [channel("b")]);
    await store.getState().loadChannels(false, "но");
    first.release([channel("a")]);
    await a;
    expect(ids(store.getState().channels)).toEqual(["b"]);
  });

  it("members of an organisation no longer chosen are not shown", async () => {
    const first = hold("server_list_org_members");
    const store = newStore();
    store.getState().setActiveOrg({ id: "o1" });
    answer("server_list_org_members", [{ id: "u-of-o2" }]);
    store.getState().setActiveOrg({ id: "o2" });
    await settle();
    first.release([{ id: "u-of-o1" }]);
    await settle();
    expect(ids(store.getState().orgMembers)).toEqual(["u-of-o2"]);
  });
});
