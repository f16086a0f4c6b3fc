// The process-level contract of `--bridge`, through the harness that black-box tests use.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "e2e/bridge_client.h"
#include "support/build_paths.h"

namespace tarnik::test {
namespace {

// Port 0 lets the system pick a free port, so a test has to take the real one from the announced
// address. Each call builds a new Options, to which a test adds its own environment.
BridgeProcess::Options fake_app(std::vector<std::string> args = {"--bridge", "127.0.0.1:0"}) {
    BridgeProcess::Options options;
    options.program = testing::build_paths::bridge_fake_app;
    options.args = std::move(args);
    return options;
}

TEST(BridgeLine, ParsesTheAnnouncement) {
    auto ok = parse_bridge_line("bridge: http://127.0.0.1:4321/?token=abc123");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->host, "127.0.0.1");
    EXPECT_EQ(ok->port, 4321);
    EXPECT_EQ(ok->token, "abc123");
    EXPECT_EQ(ok->url, "http://127.0.0.1:4321/?token=abc123");
    // Each line breaks one rule: empty, no colon after "bridge", no port, port 0, empty token,
    // https, and a path without the token query.
    for (const char* bad : {"", "bridge http://127.0.0.1:1/?token=a", "bridge: http://127.0.0.1/?token=a",
                            "bridge: http://127.0.0.1:0/?token=a", "bridge: http://127.0.0.1:1/?token=",
                            "bridge: https://127.0.0.1:1/?token=a", "bridge: http://127.0.0.1:1/x"}) {
        EXPECT_FALSE(parse_bridge_line(bad)) << bad;
    }
}

TEST(BridgeProcessTest, AnnouncesServesAndEndsOnSigterm) {
    auto options = fake_app();
    options.env = {{"TARNIK_DATA_DIR", "/tmp/bridge-test-data"}};
    auto app = BridgeProcess::start(options);
    ASSERT_TRUE(app) << app.error();
    const auto& address = (*app)->address();
    EXPECT_EQ(address.host, "127.0.0.1");
    // 64 lowercase hex digits spell 32 bytes.
    EXPECT_TRUE(std::regex_match(address.token, std::regex("[0-9a-f]{64}")));

    auto client = (*app)->connect();
    ASSERT_TRUE(client) << client.error();
    auto echoed = (*client)->invoke("echo", {{"x", 1}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, (Json{{"x", 1}}));
    auto env = (*client)->invoke("env", {{"name", "TARNIK_DATA_DIR"}});
    ASSERT_TRUE(env);
    EXPECT_EQ(*env, "/tmp/bridge-test-data");

    // The handler emits before it replies, so the event may already have arrived when wait_event
    // is called.
    ASSERT_TRUE((*client)->invoke("emit", {{"event", "ping"}, {"payload", {{"n", 2}}}}));
    auto event = (*client)->wait_event("ping");
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ((*event)["payload"]["n"], 2);

    auto page = http_request(address.port, {.target = "/?token=" + address.token});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    // Code 0 means that the signal led to an orderly end of the main loop, not to death by the
    // signal.
    auto code = (*app)->stop(SIGTERM);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ((*app)->output(), "") << "the bridge line is the only stdout output";
}

TEST(BridgeProcessTest, ExitCommandEndsTheProcessWithItsCode) {
    auto app = BridgeProcess::start(fake_app());
    ASSERT_TRUE(app) << app.error();
    auto client = (*app)->connect();
    ASSERT_TRUE(client) << client.error();
    // Sent without waiting for the answer, since the process is about to end; the exit code is
    // what this test checks.
    ASSERT_TRUE((*client)->send_request("exit", {{"code", 3}}));
    auto code = (*app)->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 3);
}

// A page ends the program through the shell's own operation, as in the desktop shell, and is
// answered first.
TEST(BridgeProcessTest, ThePagesExitOperationEndsTheProcessWithItsCode) {
    auto app = BridgeProcess::start(fake_app());
    ASSERT_TRUE(app) << app.error();
    auto client = (*app)->connect();
    ASSERT_TRUE(client) << client.error();
    // ScriptedHandler has no such command and would fail it as unknown, so a null answer shows
    // that the shell handled it itself.
    auto answer = (*client)->invoke("shell:process.exit", {{"code", 4}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    auto code = (*app)->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 4);
}

TEST(BridgeProcessTest, RefusedAddressOrFailedSetupNeverAnnounces) {
    auto wide = BridgeProcess::start(fake_app({"--bridge", "0.0.0.0:0"}));
    ASSERT_FALSE(wide);
    // The fake program returns 2 when make_bridge_shell gives an error, here for an address that
    // is not loopback.
    EXPECT_NE(wide.error().find("exited with 2"), std::string::npos) << wide.error();

    auto options = fake_app();
    options.env = {{"FAKE_SETUP_FAIL", "no database"}};
    auto failed = BridgeProcess::start(options);
    ASSERT_FALSE(failed);
    // This code comes out of the shell's run, which main returns unchanged when the set-up step
    // fails.
    EXPECT_NE(failed.error().find("exited with 101"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace tarnik::test
