// The real program, black box: `tarnik --bridge 127.0.0.1:0` over a temporary data directory,
// inside the private keyring session that the test runs in (the database key and the
// identity's seed live in that keyring across restarts).
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"
#include "e2e/bridge_client.h"
#include "support/build_paths.h"

namespace tarnik::test {
namespace {

// Compared as a whole with the command's error, so a change of wording in the program has to be
// made here too.
constexpr const char* kCallerRefused = "IPC call refused: the calling page is not one of the built-in pages";

// Reads the bytes unchanged. A path that cannot be opened gives an empty string, not an error, so
// a search that finds nothing means something only once the content is known to be there.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test framework builds a new fixture for each test, so every test begins with its own data
// directory, while the restarts inside one test share it.
class ProgramTest : public ::testing::Test {
protected:
    tarnik::testing::TempDir data;

    // A function that returns a value cannot use ASSERT, so a failed start is recorded with EXPECT
    // and returned as null. Callers have to assert the pointer before they use it.
    std::unique_ptr<BridgeProcess> start(std::vector<std::string> args = {"--bridge", "127.0.0.1:0"}) {
        BridgeProcess::Options options;
        options.program = testing::build_paths::program;
        options.args = std::move(args);
        options.env = {{"TARNIK_DATA_DIR", data.path().string()}};
        auto process = BridgeProcess::start(options);
        EXPECT_TRUE(process) << process.error();
        return process ? std::move(*process) : nullptr;
    }

    // Null on failure, as with start(); the failure itself is already recorded here.
    std::unique_ptr<BridgeClient> connect(const BridgeProcess& process) {
        auto client = process.connect();
        EXPECT_TRUE(client) << client.error();
        return client ? std::move(*client) : nullptr;
    }

    // Asks for an orderly end with SIGTERM and expects exit code 0. The pointer is taken by
    // reference so that the caller's own is emptied and can receive the next start's process.
    static void stop(std::unique_ptr<BridgeProcess>& process) {
        auto code = process->stop(SIGTERM);
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, 0);
        process.reset();
    }
};

TEST_F(ProgramTest, SettingsAreKeptAcrossARestart) {
    auto program = start();
    ASSERT_TRUE(program);
    auto client = connect(*program);
    ASSERT_TRUE(client);

    // Taken as raw text because the check below is on the order of the fields as sent, with
    // nickname first.
    auto first = client->invoke_text("get_settings");
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(first->find(R"("value":{"nickname":"","public_key":"","status":"")"), std::string::npos)
        << "the record in field order: " << *first;
    // Edits the full record instead of building a small one, since save_settings refuses a record
    // with a missing field, as BadFramesGetClearErrorsAndTheProgramKeepsRunning shows.
    auto settings = Json::parse(*first)["value"];
    settings["theme"] = "dark";
    settings["notify_sounds"] = false;
    settings["status_text"] = "на связи";
    auto saved = client->invoke("save_settings", {{"settings", settings}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->is_null());
    client.reset();
    stop(program);

    program = start();
    ASSERT_TRUE(program);
    client = connect(*program);
    ASSERT_TRUE(client);
    auto again = client->invoke("get_settings");
    ASSERT_TRUE(again) << again.error();
    // Compares the whole record, so a field that was not edited must survive the restart as well.
    EXPECT_EQ(*again, settings);
    EXPECT_EQ(read_file(data.path() / "zedizevar.db").find("на связи"), std::string::npos)
        << "the database file is encrypted";
}

TEST_F(ProgramTest, TheIdentityIsKeptAcrossARestart) {
    auto program = start();
    ASSERT_TRUE(program);
    auto client = connect(*program);
    ASSERT_TRUE(client);
    auto none = client->invoke_text("get_identity");
    ASSERT_TRUE(none) << none.error();
    EXPECT_NE(none->find(R"("value":{"nickname":"","public_key":"","has_identity":false})"), std::string::npos) << *none;

    auto created = client->invoke("create_identity", {{"nickname", "Аня"}});
    ASSERT_TRUE(created) << created.error();
    const std::string public_key = (*created)["public_key"];
    // The seed is kept for two checks: it must not appear in key.dat, and the restarted program
    // must export the same one.
    auto seed = client->invoke("export_keys");
    ASSERT_TRUE(seed) << seed.error();
    client.reset();
    stop(program);

    const std::string key_file = read_file(data.path() / "Tarnik" / "key.dat");
    EXPECT_FALSE(key_file.empty());
    EXPECT_EQ(key_file.find(seed->get<std::string>()), std::string::npos) << "the seed is never written in the clear";

    program = start();
    ASSERT_TRUE(program);
    client = connect(*program);
    ASSERT_TRUE(client);
    auto loaded = client->invoke_text("get_identity");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_NE(loaded->find(R"("value":{"nickname":"Аня","public_key":")" + public_key + R"(","has_identity":true})"),
              std::string::npos)
        << *loaded;
    // A failed call becomes a null Json, which differs from the seed, so it fails the comparison
    // instead of reading a missing value.
    EXPECT_EQ(client->invoke("export_keys").value_or(Json()), *seed);

    // Signed out, the next start loads no identity, and a new one may be made.
    ASSERT_TRUE(client->invoke("sign_out"));
    client.reset();
    stop(program);
    program = start();
    ASSERT_TRUE(program);
    client = connect(*program);
    ASSERT_TRUE(client);
    // A failed call fails this check too: the field looked up in an empty Json is null, not false.
    EXPECT_EQ(client->invoke("get_identity").value_or(Json())["has_identity"], false);
}

// The empty list replaces start()'s default arguments, so no --bridge address is given and the
// program picks the address itself.
TEST_F(ProgramTest, APlainStartServesTheBridgeOnALoopbackPort) {
    // What `make run` starts, until the desktop shell is built in.
    auto program = start({});
    ASSERT_TRUE(program);
    EXPECT_EQ(program->address().host, "127.0.0.1");
    auto client = connect(*program);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->invoke("get_identity"));
    auto page = http_request(program->address().port, {.target = "/?token=" + program->address().token});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    stop(program);
}

// Checks the token and the origin separately. A missing or wrong token stops the connection with
// 403, while a right token without an origin connects but has its command refused.
TEST_F(ProgramTest, OnlyOurOwnPageWithTheTokenRunsCommands) {
    auto program = start();
    ASSERT_TRUE(program);
    const auto& address = program->address();

    struct Case {
        const char* what;
        std::string target;
    };
    // The wrong token is as long as the real one, so its length cannot be what gets it refused.
    const Case refused[] = {
        {"no token", "/ipc"},
        {"wrong token", "/ipc?token=" + std::string(address.token.size(), '0')},
    };
    for (const auto& c : refused) {
        WsConnectOptions options;
        options.port = address.port;
        options.target = c.target;
        // The origin is the proper one here, which leaves the token as the only reason for the
        // refusal.
        options.origin = "http://127.0.0.1:" + std::to_string(address.port);
        auto client = BridgeClient::connect(options);
        ASSERT_FALSE(client) << c.what;
        EXPECT_EQ(client.error(), "HTTP 403") << c.what;
    }
    auto page = http_request(address.port, {.target = "/"});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 403) << "the entry page needs the token too";

    // A program with the token but without a page's origin is not one of our pages.
    WsConnectOptions bare;
    bare.port = address.port;
    bare.target = "/ipc?token=" + address.token;
    auto program_client = BridgeClient::connect(bare);
    ASSERT_TRUE(program_client) << program_client.error();
    // The connection itself was accepted; the refusal arrives as the command's error.
    auto answer = (*program_client)->invoke("get_settings");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kCallerRefused);

    // The same command through the fixture's connect() must succeed, which shows that the refusal
    // above was about the caller and not the command.
    auto client = connect(*program);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->invoke("get_settings"));
}

TEST_F(ProgramTest, BadFramesGetClearErrorsAndTheProgramKeepsRunning) {
    auto program = start();
    ASSERT_TRUE(program);
    auto client = connect(*program);
    ASSERT_TRUE(client);

    struct Case {
        std::string text;
        Json reply;
    };
    // A frame that cannot be parsed has no id to give back, so its reply carries null. The other
    // replies repeat the id they were sent, even when the frame has no command.
    const Case cases[] = {
        {"{\"id\":1,", {{"id", nullptr}, {"ok", false}, {"error", "malformed IPC frame: not valid JSON"}}},
        {R"({"id":2,"hello":"there"})", {{"id", 2}, {"ok", false}, {"error", "unknown IPC frame: no cmd"}}},
        {R"({"id":3,"cmd":"no_such_command"})", {{"id", 3}, {"ok", false}, {"error", "Command no_such_command not found"}}},
        {R"({"id":4,"cmd":"save_settings","args":{"settings":{}}})",
         {{"id", 4},
          {"ok", false},
          {"error", "invalid args `settings` for command `save_settings`: missing field `nickname`"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(client->send_text(c.text));
        auto reply = client->next_frame();
        ASSERT_TRUE(reply) << reply.error();
        // Compares the whole reply, so an extra or missing field fails as well as a changed text.
        EXPECT_EQ(*reply, c.reply);
    }
    EXPECT_TRUE(client->invoke("get_settings")) << "the same connection still serves";

    // A frame over the limit ends that connection only (close code 1009, "message too big").
    (void)client->send_text(std::string(16u * 1024u * 1024u + 1u, ' '));
    // One byte over 16 MiB, 16777217 in all, has been sent. The connection must end with an error
    // of its own: a mere timeout would mean that it was left open.
    auto closed = client->next_frame(20000ms);
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error(), "timed out");

    auto fresh = connect(*program);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->invoke("get_settings"));
    stop(program);
}

}  // namespace
}  // namespace tarnik::test
