/*
 * Drives the command dispatcher from an incoming request to its reply, and checks the command
 * table against a hand-written list of what the interface may call. The fixture adds small probe
 * commands to the real ones; a test sends a request by name with JSON text and compares the reply
 * or the exact error text. Synchronous commands wait in the fake shell until it is drained, while
 * blocking and coroutine commands run on worker threads, so those tests fix the order with a
 * manual clock, promises and waits on the reply list. The last tests need no fixture and cover the
 * state before set-up, the routing of commands and the JSON parser that notes repeated keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <future>

#include "core/async_runtime.h"
#include "support/app_fixture.h"

namespace tarnik::testing {
namespace {

// Adds probe commands of the three kinds, blocking, synchronous and coroutine, whose results
// depend on nothing but their arguments and the clock. Registering a name twice ends the process,
// so a probe must not take the name of a real command.
class DispatcherTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        table.add(Command::blocking("open_chat", {{"chatId", ArgType::i64}},
                                    [](const CommandContext& ctx) -> CommandResult {
                                        return OrderedJson(ctx.args().i64("chatId"));
                                    }));
        // Echoes five arguments of different types. They are declared and read in the same order,
        // label to on, which is what the rows about the first failing argument rely on.
        table.add(Command::sync("typed",
                                {{"label", ArgType::optional_text},
                                 {"count", ArgType::u32},
                                 {"ids", ArgType::i64_list},
                                 {"data", ArgType::bytes},
                                 {"on", ArgType::boolean}},
                                [](const CommandContext& ctx) -> CommandResult {
                                    const auto& a = ctx.args();
                                    OrderedJson out;
                                    // A label that was not sent comes back as an explicit null, so
                                    // the reply has the same five keys either way.
                                    out["label"] = a.optional_text("label") ? OrderedJson(*a.optional_text("label"))
                                                                            : OrderedJson();
                                    out["count"] = a.u32("count");
                                    out["ids"] = a.i64_list("ids");
                                    out["data"] = a.bytes("data");
                                    out["on"] = a.boolean("on");
                                    return out;
                                }));
        table.add(Command::sync("fails", {}, [](const CommandContext&) -> CommandResult { return fail("boom"); }));
        // The two bytes are not valid UTF-8. A JSON value can hold them, and the failure comes
        // only when the reply is written as text, after the body has already succeeded.
        table.add(Command::sync("bad_text", {}, [](const CommandContext&) -> CommandResult {
            return OrderedJson(std::string("\xff\xfe"));
        }));
        // The context is taken by value, unlike in the other probes: the coroutine is suspended in
        // its sleep, and a reference could outlive the object it names.
        table.add(Command::coroutine("sleepy", {{"ms", ArgType::i64}},
                                     [this](CommandContext ctx) -> asio::awaitable<CommandResult> {
                                         auto ms = ctx.args().i64("ms");
                                         // Sleeps on the fixture's manual clock, so the coroutine
                                         // resumes when a test advances the time and no real time
                                         // has to pass.
                                         co_await async_sleep(clock, std::chrono::milliseconds(ms));
                                         co_return OrderedJson(ms);
                                     }));
    }
};

// One request with its expected outcome. An expected error decides that the call must fail;
// without one it must succeed, and when the value is null as well, the content of the reply is not
// compared.
struct Case {
    const char* what;
    const char* command;
    const char* args;
    // Sends the request with a raw bytes payload in place of a JSON argument object.
    bool bytes;
    const char* expected_value;  // JSON text, or nullptr when an error is expected
    const char* expected_error;
};

// The rows also fix the order of the checks. In the row with label 5 and x given twice, the
// repeated key is reported although label has the wrong type; among the declared arguments the
// first bad one is named, so label 5 hides count -1.
TEST_F(DispatcherTest, AnswersEachInvocationAsTheTableSays) {
    const Case cases[] = {
        {"exact name", "get_settings", "", false, nullptr, nullptr},
        {"letter case differs", "Get_settings", "", false, nullptr, "Command Get_settings not found"},
        {"trailing blank", "get_settings ", "", false, nullptr, "Command get_settings  not found"},
        {"empty name", "", "", false, nullptr, "Command  not found"},
        {"no-argument command ignores a bytes payload", "get_settings", "", true, nullptr, nullptr},
        {"missing key", "open_chat", "{}", false, nullptr,
         "invalid args `chatId` for command `open_chat`: command open_chat missing required key chatId"},
        {"no argument object at all", "open_chat", "", false, nullptr,
         "invalid args `chatId` for command `open_chat`: command open_chat missing required key chatId"},
        {"integer sent as text", "open_chat", R"({"chatId":"5"})", false, nullptr,
         "invalid args `chatId` for command `open_chat`: invalid type: string \"5\", expected i64"},
        {"integer sent as float", "open_chat", R"({"chatId":1.5})", false, nullptr,
         "invalid args `chatId` for command `open_chat`: invalid type: floating point `1.5`, expected i64"},
        {"integer out of range", "open_chat", R"({"chatId":18446744073709551615})", false, nullptr,
         "invalid args `chatId` for command `open_chat`: invalid value: integer `18446744073709551615`, "
         "expected i64"},
        {"null for a required integer", "open_chat", R"({"chatId":null})", false, nullptr,
         "invalid args `chatId` for command `open_chat`: invalid type: null, expected i64"},
        {"bytes payload", "open_chat", "", true, nullptr,
         "invalid args `chatId` for command `open_chat`: command open_chat expected a value for key chatId but "
         "the IPC call used a bytes payload"},
        {"extra keys are ignored", "open_chat", R"({"chatId":-7,"other":[1,2]})", false, "-7", nullptr},
        {"a key given twice", "open_chat", R"({"chatId":1,"chatId":2})", false, nullptr,
         "invalid args `chatId` for command `open_chat`: duplicate field `chatId`"},
        {"an undeclared key given twice, before any argument is read", "typed", R"({"label":5,"x":1,"x":2})",
         false, nullptr, "invalid args `x` for command `typed`: duplicate field `x`"},
        {"a key given twice to a command without arguments", "get_settings", R"({"a/b":1,"a/b":2})", false,
         nullptr, "invalid args `a/b` for command `get_settings`: duplicate field `a/b`"},
        {"every type read", "typed", R"({"label":"x","count":4294967295,"ids":[1,-2],"data":[0,255],"on":false})",
         false, R"({"label":"x","count":4294967295,"ids":[1,-2],"data":[0,255],"on":false})", nullptr},
        {"optional null and missing", "typed", R"({"count":0,"ids":[],"data":[],"on":true})", false,
         R"({"label":null,"count":0,"ids":[],"data":[],"on":true})", nullptr},
        {"first failing argument wins", "typed", R"({"label":5,"count":-1})", false, nullptr,
         "invalid args `label` for command `typed`: invalid type: integer `5`, expected a string"},
        {"u32 below range", "typed", R"({"count":-1})", false, nullptr,
         "invalid args `count` for command `typed`: invalid value: integer `-1`, expected u32"},
        {"u32 above range", "typed", R"({"count":4294967296})", false, nullptr,
         "invalid args `count` for command `typed`: invalid value: integer `4294967296`, expected u32"},
        {"list element of the wrong type", "typed", R"({"count":1,"ids":[1,"2"]})", false, nullptr,
         "invalid args `ids` for command `typed`: invalid type: string \"2\", expected i64"},
        {"byte above 255", "typed", R"({"count":1,"ids":[],"data":[256]})", false, nullptr,
         "invalid args `data` for command `typed`: invalid value: integer `256`, expected u8"},
        {"list given an object", "typed", R"({"count":1,"ids":{}})", false, nullptr,
         "invalid args `ids` for command `typed`: invalid type: map, expected a sequence"},
        {"boolean given as text", "typed", R"({"count":1,"ids":[],"data":[],"on":"true"})", false, nullptr,
         "invalid args `on` for command `typed`: invalid type: string \"true\", expected a boolean"},
        {"value that cannot be written", "bad_text", "", false, nullptr,
         "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = call(c.command, c.args, c.bytes);
        if (c.expected_error) {
            ASSERT_FALSE(reply) << reply->dump();
            EXPECT_EQ(reply.error(), c.expected_error);
        } else {
            ASSERT_TRUE(reply) << reply.error();
            if (c.expected_value) {
                // Compared as written text, so the order of the keys and the form of the numbers
                // count too, not just the values.
                EXPECT_EQ(reply->dump(), c.expected_value);
            }
        }
    }
}

// The same text goes to two commands that differ in the declared type of v. The json one fails
// before its body gets a value; the record one receives the value together with the list of
// repeated keys and can decide for itself.
TEST_F(DispatcherTest, ARecordArgumentHandsItsRepeatedKeysToTheBodyWhereAJsonOneRefusesThem) {
    table.add(Command::sync("free", {{"v", ArgType::json}},
                            [](const CommandContext& ctx) -> CommandResult { return OrderedJson(ctx.args().json("v")); }));
    table.add(Command::sync("rec", {{"v", ArgType::record}}, [](const CommandContext& ctx) -> CommandResult {
        const JsonRecord& r = ctx.args().record("v");
        // A copy, because the record is const here. Sorting it keeps the expected text independent
        // of the order in which the repeats were noted.
        auto keys = r.repeated_keys;
        std::sort(keys.begin(), keys.end());
        OrderedJson out;
        out["value"] = r.value;
        out["repeated"] = keys;
        return out;
    }));
    // Keys repeat at two depths: c inside b, and a beside b. The second c comes first in the text,
    // and it is the one the refusal names.
    const char* given = R"({"v":{"b":{"c":1,"c":2},"a":1,"a":3}})";
    auto refused = call("free", given);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `v` for command `free`: duplicate field `c`");

    auto read = call("rec", given);
    ASSERT_TRUE(read) << read.error();
    // The last value of a repeated key wins, giving a 3 and c 2. The pointers start at the
    // argument, "/b/c" and not "/v/b/c", and the value's keys come out sorted, although b was sent
    // before a.
    EXPECT_EQ(read->dump(), R"({"value":{"a":3,"b":{"c":2}},"repeated":["/a","/b/c"]})");

    // Without repeated keys a record is the value as sent; a missing one is refused like any key.
    auto plain = call("rec", R"({"v":[1,null]})");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->dump(), R"({"value":[1,null],"repeated":[]})");
    auto missing = call("rec", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `v` for command `rec`: command rec missing required key v");
}

TEST_F(DispatcherTest, AByteArgumentMayArriveRawAsABinaryValue) {
    // The bridge puts the bytes of a raw frame into the argument object as a binary value;
    // the command reads the same bytes it reads from the JSON list.
    auto r = request("typed", R"({"count":1,"ids":[],"on":true})");
    // The JSON text above leaves data out, so the bytes can come only from this binary value; the
    // reply still shows them as a list of numbers.
    r.args["data"] = Json::binary({0, 7, 255});
    auto reply = call(std::move(r));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"label":null,"count":1,"ids":[],"data":[0,7,255],"on":true})");
}

TEST_F(DispatcherTest, RefusesPagesThatAreNotBuiltIn) {
    auto r = request("get_settings", "");
    // The command is a real one that succeeds elsewhere with the same arguments, so the refusal
    // can be due only to the caller.
    r.caller.builtin_page = false;
    r.caller.origin = "https://example.invalid";
    auto reply = call(std::move(r));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCallerRefused);
}

TEST_F(DispatcherTest, SynchronousCommandsRunOnlyOnTheMainLoop) {
    // Nothing has been answered when invoke returns: the call sits in the shell as one pending
    // task, and draining the shell, which returns the number of tasks it ran, produces the reply.
    dispatcher.invoke(request("get_settings", ""), replies.to("s"));
    EXPECT_EQ(replies.size(), 0u);
    EXPECT_EQ(shell.pending(), 1u);
    EXPECT_EQ(shell.drain(), 1u);
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(DispatcherTest, AFailingSynchronousCommandDoesNotDisturbTheNext) {
    auto failed = call("fails");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "boom");
    auto next = call("get_settings");
    ASSERT_TRUE(next) << next.error();
    // The full settings object has 18 members. Checking the size shows that the answer is complete
    // after the failure; a setting added or removed changes this number.
    EXPECT_EQ(next->size(), 18u);
}

// The slow call is sent first but is due at 200 ms, the fast one at 100 ms. The first advance
// reaches only the fast one, the second brings the total to 200 and releases the slow one.
TEST_F(DispatcherTest, AsynchronousInvocationsAnswerInTheOrderTheyFinish) {
    dispatcher.invoke(request("sleepy", R"({"ms":200})"), replies.to("slow"));
    dispatcher.invoke(request("sleepy", R"({"ms":100})"), replies.to("fast"));
    EXPECT_EQ(shell.pending(), 0u) << "asynchronous commands must not wait for the main loop";
    // Both coroutines must be asleep before the time moves. One that started its sleep after the
    // advance would count from the later time and still be waiting when its reply is expected.
    ASSERT_TRUE(clock.wait_for_waiting(2));
    clock.advance(std::chrono::milliseconds(100));
    // Waiting for the fast reply before the next advance keeps the two from finishing together,
    // which would leave their order to the threads.
    ASSERT_TRUE(replies.wait_for(1));
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(replies.wait_for(2));
    auto got = replies.all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "fast");
    // Replies hold the result already written as JSON text, so the number 100 is compared as
    // "100".
    EXPECT_EQ(got[0].second->text, "100");
    EXPECT_EQ(got[1].first, "slow");
    EXPECT_EQ(got[1].second->text, "200");
}

// Shows that a blocking body held up on one thread does not keep another from running. The first
// call stops at a gate that only the test opens, and the second has to finish in the meantime.
TEST_F(DispatcherTest, BlockingAsynchronousCommandsRunConcurrently) {
    std::promise<void> first_entered;
    std::promise<void> release_first;
    auto release = release_first.get_future().share();
    table.add(Command::blocking("gated", {{"n", ArgType::i64}}, [&](const CommandContext& ctx) -> CommandResult {
        auto n = ctx.args().i64("n");
        // Only call 1 signals and waits. A second set_value on the same promise would throw, and
        // call 2 must pass straight through.
        if (n == 1) {
            first_entered.set_value();
            release.wait();
        }
        return OrderedJson(n);
    }));
    dispatcher.invoke(request("gated", R"({"n":1})"), replies.to("first"));
    // Without this wait the second call could finish before the first had even started, and the
    // order of replies would prove nothing.
    first_entered.get_future().wait();
    dispatcher.invoke(request("gated", R"({"n":2})"), replies.to("second"));
    // The gate is still closed, so this one reply can only be the second call's. Bodies run one at
    // a time would give none here.
    ASSERT_TRUE(replies.wait_for(1));
    release_first.set_value();
    ASSERT_TRUE(replies.wait_for(2));
    auto got = replies.all();
    EXPECT_EQ(got[0].first, "second");
    EXPECT_EQ(got[1].first, "first");
    EXPECT_EQ(got[1].second->text, "1");
}

// Built by hand because the app must not have been set up. Each object is declared after those it
// is given, so it is destroyed before them.
TEST(DispatcherBeforeSetup, AnswersNotReady) {
    FakeShell shell;
    MemoryCredentialStore store;
    ManualClock clock;
    AsyncRuntime runtime(1);
    App app(shell, runtime, clock, store, ".", SetupHooks{});
    CommandTable table;
    register_all_commands(table);
    CommandDispatcher dispatcher(app, table);
    Replies replies;
    IpcRequest r;
    r.command = "get_settings";
    // Marks the caller as a built-in page, so that the answer cannot be the refusal given to other
    // pages.
    r.caller.builtin_page = true;
    dispatcher.invoke(std::move(r), replies.to("x"));
    // get_settings is synchronous, so even the answer that the app is not ready arrives only once
    // the shell is drained.
    shell.drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.all()[0].second.error(), kNotReady);
}

// Every command the interface may call, with the kind it runs as: 44 run on the main loop,
// 94 on the worker pool.
const std::map<std::string_view, CommandKind>& routing_table() {
    // Built on the first call and kept for the rest of the run. The keys are views of string
    // literals, which live as long as the program, so no text is copied.
    static const std::map<std::string_view, CommandKind> m = [] {
        std::map<std::string_view, CommandKind> out;
        for (auto n : {"get_settings", "save_settings", "set_tray_update_badge", "fix_update_permissions",
                       "get_safety_number", "get_identity", "create_identity", "export_keys", "import_keys",
                       "sign_out", "send_message", "send_file", "send_sticker", "get_contacts", "add_contact",
                       "delete_contact", "update_contact", "set_contact_folder", "get_contact_requests",
                       "accept_contact_request", "reject_contact_request", "set_status", "get_stealth_list",
                       "add_stealth", "remove_stealth", "get_chats", "get_messages", "mark_read",
                       "decrypt_message_text", "get_reactions", "add_reaction_cmd", "remove_reaction_cmd",
                       "edit_message_cmd", "delete_message_cmd", "delete_chat", "search_messages", "get_outbox",
                       "cancel_outbox", "create_group", "get_group_members", "send_group_message", "leave_group",
                       "delete_group", "server_disconnect"})
            out[n] = CommandKind::sync;
        // A name that also stood in the first list would be turned from sync to async here without
        // notice; the totals of 138 and 44 checked below would then come out short.
        for (auto n : {
                 // window, link previews, the connection and calls, logins and sessions
                 "open_chat_window", "fetch_link_preview", "server_connect", "server_status", "send_call_invite",
                 "send_call_answer", "send_call_ice", "send_call_hangup", "server_email_login",
                 "server_email_register", "server_totp_verify", "server_totp_status", "server_totp_setup",
                 "server_totp_enable", "server_totp_disable", "server_list_sessions", "server_revoke_session",
                 "server_revoke_all_sessions",
                 // social services
                 "send_contact_request", "send_typing", "send_nudge", "server_search_users", "server_get_user",
                 "server_patch_channel", "server_update_profile", "server_add_contact", "server_accept_contact",
                 "server_reject_contact", "server_get_contact_requests", "server_get_store",
                 "server_get_my_stickers", "server_get_my_gifts", "server_send_gift", "server_buy",
                 "server_get_channels", "server_get_my_channels", "server_create_channel",
                 "server_subscribe_channel", "server_unsubscribe_channel", "server_get_channel_posts",
                 "server_post_channel", "server_delete_channel_post", "server_delete_channel",
                 "get_support_history", "send_support_message", "server_create_poll", "server_vote_poll",
                 "server_pin_message", "server_unpin_message", "server_list_scheduled", "server_delete_scheduled",
                 // organisation workspace
                 "server_get_orgs", "server_create_org", "server_join_org", "server_list_org_members",
                 "server_get_org_teams", "server_create_team", "server_get_org_channels",
                 "server_create_org_channel", "server_get_org_messages", "server_send_org_message",
                 "server_edit_org_message", "server_delete_org_message", "server_react_org_message",
                 "server_unreact_org_message", "server_get_pinned_org_message", "server_pin_org_message",
                 "server_unpin_org_message", "server_get_org_thread", "server_send_thread_message",
                 "server_create_org_invite", "server_get_active_meeting", "server_start_meeting",
                 "server_join_meeting", "server_leave_meeting", "server_end_meeting", "server_send_meeting_signal",
                 "server_send_meeting_broadcast", "server_list_org_tasks", "server_create_org_task",
                 "server_update_org_task", "server_delete_org_task", "server_get_org_activity",
                 "server_mark_org_activity_read", "server_send_org_typing", "server_list_channel_files",
                 "server_upload_org_file", "server_delete_org_file", "server_list_all_org_files",
                 "server_list_org_calendar", "server_create_org_calendar_event",
                 "server_update_org_calendar_event", "server_delete_org_calendar_event",
                 "server_rsvp_org_calendar_event"})
            out[n] = CommandKind::async;
        return out;
    }();
    return m;
}

// Compares the two sets in both directions, so a new command has to be added to the list above,
// under its kind, as well as to the registration, and both totals adjusted.
TEST(CommandTableRows, TheTableIsTheRoutingTable) {
    const auto& routing = routing_table();
    ASSERT_EQ(routing.size(), 138u);
    EXPECT_EQ(std::count_if(routing.begin(), routing.end(), [](auto& kv) { return kv.second == CommandKind::sync; }),
              44);

    CommandTable table;
    register_all_commands(table);
    const auto names = table.names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Nothing in the table that the interface does not know, each with its kind.
    for (auto name : names) {
        auto it = routing.find(name);
        ASSERT_NE(it, routing.end()) << "not a command of the interface: " << name;
        EXPECT_EQ(table.find(name)->kind, it->second) << name;
    }
    // And every command of the interface in the table.
    for (const auto& [name, kind] : routing) EXPECT_TRUE(table.find(name)) << "missing from the table: " << name;
    // The two loops show that the same names are on both sides; the count also rules out a name
    // listed twice.
    EXPECT_EQ(names.size(), 138u);
}

TEST(CommandTableRows, ARepeatedNameIsAFatalStop) {
    // The statement runs in a child process, because the second registration ends it with code
    // 101. The message is looked for in that process's error output and names the first command
    // registered again.
    EXPECT_EXIT(
        {
            CommandTable table;
            register_all_commands(table);
            register_all_commands(table);
        },
        ::testing::ExitedWithCode(101), "command registered twice: get_settings");
}

TEST(IpcJson, NotesRepeatedKeysAsPointers) {
    auto parsed = parse_json_noting_duplicates(
        R"({"id":1,"args":{"settings":{"a/b":1,"a/b":2,"n":[{"x":1,"x":2}]},"k":0,"k":1}})");
    ASSERT_TRUE(parsed) << parsed.error();
    // In a pointer, a slash inside a key is written ~1, so "a/b" becomes "a~1b", and a list
    // element is given by its index, as in n/0. The entries stand in the order in which the
    // repeats occur in the text.
    std::vector<std::string> all{"/args/settings/a~1b", "/args/settings/n/0/x", "/args/k"};
    EXPECT_EQ(parsed->duplicate_keys, all);
    std::vector<std::string> under{"/settings/a~1b", "/settings/n/0/x", "/k"};
    // Removes the given prefix from the pointers, "/args/k" becoming "/k", so that they are
    // relative to the argument object.
    EXPECT_EQ(parsed->duplicates_under("/args"), under);
    EXPECT_EQ(parsed->value["args"]["k"], 1) << "the parsed value keeps the last";
    // Text that breaks off in the middle gives an error value; the parser does not throw.
    EXPECT_FALSE(parse_json_noting_duplicates("{\"a\":"));
}

}  // namespace
}  // namespace tarnik::testing
