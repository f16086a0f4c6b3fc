// Hostile input from a page, through the real command table and dispatcher behind the browser
// bridge: megabyte keys, ids and texts are answered with their error at once, and another
// page is served meanwhile.
#include <gtest/gtest.h>

#include <thread>

#include "core/app.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "app/setup.h"
#include "e2e/bridge_client.h"
#include "support/fake_shell.h"
#include "crypto/envelope.h"
#include "messaging/identity_store.h"
#include "platform/shell/bridge/bridge_shell.h"
#include "support/temp_dir.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;
using test::BridgeClient;

// Two tests drive one running shell over real client connections. SetUp opens the database,
// installs the application state, registers every command and gives the dispatcher to the shell
// before a second thread starts running it. The tests then send requests from the gtest thread and
// pair replies with them by request id. The first sends a batch of oversized requests on one
// connection and asks for the identity on another; the second sends hand-written frames with a
// repeated JSON key and compares the whole refusal. TearDown ends the loop before the members it
// uses are destroyed.
constexpr std::size_t kMegabyte = 1024 * 1024;
// Generous: the guard only turns a hang into a failure (a megabyte Base58 key used to hold
// the main loop for minutes).
constexpr auto kGuard = 60s;

class HostileInputTest : public ::testing::Test {
protected:
    // The thread starts last, so the state, the command table and the handler are in place before
    // a request can arrive. A failed ASSERT returns early and leaves the later members null, which
    // TearDown has to cope with.
    void SetUp() override {
        ::setenv("TARNIK_DATA_DIR", dir.path().c_str(), 1);
        auto db = open_app_database(store, dir.path());
        ASSERT_TRUE(db) << db.error();
        BridgeOptions options;
        options.announce = nullptr;
        options.handle_signals = false;
        auto opened = open_bridge_shell(std::move(options));
        ASSERT_TRUE(opened) << opened.error();
        shell = std::move(*opened);
        app = std::make_unique<App>(*shell, *runtime, system_clock(), store, dir.path(), SetupHooks{});
        app->install_state(std::make_unique<AppState>(std::move(*db)));
        register_all_commands(table);
        dispatcher = std::make_unique<CommandDispatcher>(*app, table);
        // The shell gets a raw pointer and the fixture keeps ownership, so the dispatcher must
        // stay alive until the loop has been joined.
        shell->set_ipc_handler(dispatcher.get());
        loop = std::thread([this] { shell->run({}); });
    }

    // After a partial SetUp the shell may be null and the thread never started, hence both checks.
    // The join cannot be skipped: destroying a joinable std::thread terminates the process. The
    // runtime is reset by hand because reverse member order would destroy it only after the
    // dispatcher and the App.
    void TearDown() override {
        if (shell) shell->exit(0);
        if (loop.joinable()) loop.join();
        runtime.reset();
        ::unsetenv("TARNIK_DATA_DIR");
    }

    // Each call opens a separate connection, which stands for one page. ASSERT cannot be used in a
    // function that returns a value, so a failure is recorded with EXPECT and null is returned;
    // callers must check the pointer.
    std::unique_ptr<BridgeClient> connect() {
        auto client = BridgeClient::connect(shell->port(), shell->token());
        EXPECT_TRUE(client) << client.error();
        return client ? std::move(*client) : nullptr;
    }

    // Members are destroyed in reverse order, so what the App is built from (directory, store,
    // shell, runtime) is declared before it, and the directory goes last, after the state that
    // holds the open database.
    TempDir dir;
    MemoryCredentialStore store;
    std::unique_ptr<BridgeShell> shell;
    std::unique_ptr<AsyncRuntime> runtime = std::make_unique<AsyncRuntime>(2);
    std::unique_ptr<App> app;
    CommandTable table;
    std::unique_ptr<CommandDispatcher> dispatcher;
    std::thread loop;
};

// Starts from an envelope with every field present and overwrites one, so that a refusal can be
// traced to that field. A misspelled name would add a new field and leave the intended one
// unchanged.
std::string envelope_with(const std::string& own_key, const std::string& field, const std::string& value) {
    Json envelope{{"version", 1},         {"sender_pk", own_key}, {"ephemeral_pk", own_key},
                  {"nonce", "AAAAAAAAAAAAAAAA"}, {"ciphertext", "AAAA"}, {"signature", std::string(86, 'A')},
                  {"timestamp", 1}};
    envelope[field] = value;
    return envelope.dump();
}

// What a reply must be: this exact error, some error, or a value.
enum class Want { error, any_error, value };

TEST_F(HostileInputTest, MegabyteArgumentsAreAnsweredAndAnotherPageIsServedMeanwhile) {
    auto page = connect();
    auto other = connect();
    ASSERT_TRUE(page && other);
    auto created = page->invoke("create_identity", {{"nickname", "Аня"}}, kGuard);
    ASSERT_TRUE(created) << created.error();
    const std::string own_key = (*created)["public_key"];
    // A contact whose "key" is a megabyte of Base58 digits: add_contact takes any text.
    const std::string long_key(kMegabyte, 'z');
    // Waits for the answer, so the contact is stored before the sending cases below refer to it.
    ASSERT_TRUE(page->invoke("add_contact", {{"publicKey", long_key}, {"nickname", "x"}}, kGuard));

    const std::string long_text(kMegabyte, 'q');
    // The error text is compared only for Want::error; the other kinds leave it empty.
    struct Case {
        const char* family;
        const char* command;
        Json args;
        Want want;
        std::string error = {};
    };
    // The envelope cases need own_key, so the table is built after the identity exists. In the
    // bad-last-character case the valid digits fill bytes 0 to 1048575, so the error must name
    // byte 1048576. The sticker key is made of 'y' and was never added as a contact, yet it must
    // get the same length error. The deletion uses the 'q' text, which leaves the 'z' contact in
    // place for the other cases.
    const Case cases[] = {
        {"identity: a megabyte seed", "import_keys", {{"encoded", long_key}, {"nickname", "Аня"}}, Want::error,
         std::string(kKeyLengthMismatch)},
        {"identity: a megabyte seed with a bad last character", "import_keys",
         {{"encoded", long_key + "0"}, {"nickname", "Аня"}}, Want::error,
         std::string(kImportDecodeError) + "provided string contained invalid character '0' at byte " +
             std::to_string(kMegabyte)},
        {"identity: safety number with a megabyte key", "get_safety_number", {{"peerPk", long_key}}, Want::value},
        {"sending: text to a megabyte contact key", "send_message", {{"recipientPk", long_key}, {"text", "hi"}},
         Want::error, std::string(kKeyLengthMismatch)},
        {"sending: file to a megabyte contact key", "send_file",
         {{"recipientPk", long_key}, {"fileName", "a.txt"}, {"mimeType", "text/plain"}, {"dataBase64", "aGk="}},
         Want::error, std::string(kKeyLengthMismatch)},
        {"sending: sticker to a megabyte key", "send_sticker",
         {{"recipientPk", std::string(kMegabyte, 'y')}, {"stickerId", "s"}, {"stickerUrl", "u"}}, Want::error,
         std::string(kKeyLengthMismatch)},
        {"envelope: megabyte sender key", "decrypt_message_text",
         {{"encryptedJson", envelope_with(own_key, "sender_pk", long_key)}}, Want::error,
         std::string(kBadSenderKeyLength)},
        {"envelope: megabyte ephemeral key", "decrypt_message_text",
         {{"encryptedJson", envelope_with(own_key, "ephemeral_pk", long_key)}}, Want::error,
         std::string(kBadEphemeralKeyLength)},
        {"envelope: megabyte signature", "decrypt_message_text",
         {{"encryptedJson", envelope_with(own_key, "signature", std::string(kMegabyte, 'A'))}}, Want::error,
         std::string(kBadSignatureLength)},
        {"contacts: delete a megabyte key", "delete_contact", {{"publicKey", long_text}}, Want::value},
        {"chats: search for a megabyte text", "search_messages", {{"query", long_text}}, Want::value},
        {"groups: members of a megabyte id", "get_group_members", {{"groupId", long_text}}, Want::value},
        {"groups: send to a megabyte id", "send_group_message", {{"groupId", long_text}, {"text", "x"}},
         Want::any_error},
        {"organisations: a megabyte organisation id", "server_get_org_messages",
         {{"orgId", long_text}, {"channelId", long_text}, {"limit", 1}, {"offset", 0}}, Want::any_error},
        {"link previews: a megabyte address", "fetch_link_preview", {{"url", long_text}}, Want::any_error},
        {"arguments: a megabyte text where an id belongs", "get_messages",
         {{"chatId", long_text}, {"limit", 1}}, Want::any_error},
    };
    // Every request goes out before any answer is read: the other page asks while they are
    // being answered.
    std::vector<std::int64_t> ids;
    // Ids are stored in table order, so ids[i] belongs to cases[i] when the replies are read.
    for (const auto& c : cases) {
        auto id = page->send_request(c.command, c.args);
        ASSERT_TRUE(id) << c.family << ": " << id.error();
        ids.push_back(*id);
    }
    // This blocks until the second page has its answer, while none of the first page's replies has
    // been read yet.
    auto identity = other->invoke("get_identity", Json::object(), kGuard);
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ((*identity)["public_key"], own_key);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.family);
        auto reply = page->wait_reply(ids[i], kGuard);
        ASSERT_TRUE(reply) << reply.error();
        const bool ok = (*reply)["ok"].get<bool>();
        if (c.want == Want::value) {
            // The dump is cut to 300 characters because a reply could carry a megabyte of text
            // into the test log.
            EXPECT_TRUE(ok) << reply->dump().substr(0, 300);
            continue;
        }
        // Fatal, because the error text is read from the reply next.
        ASSERT_FALSE(ok) << reply->dump().substr(0, 300);
        const std::string error = (*reply)["error"];
        // For Want::any_error this is the only demand on the text, so the wording of those errors
        // may change freely.
        EXPECT_FALSE(error.empty());
        if (c.want == Want::error) {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_TRUE(other->invoke("get_identity", Json::object(), kGuard)) << "the other page is still served";
}

// The frames are raw text because a Json object holds one value per key: building the arguments as
// Json would drop the duplicate before it was sent.
TEST_F(HostileInputTest, ARepeatedArgumentKeyIsRefusedForEveryCommand) {
    auto page = connect();
    ASSERT_TRUE(page);
    struct Case {
        const char* what;
        std::string frame;
        std::string error;
    };
    // The first name in an error is the top-level argument and the last is the repeated field.
    // They are equal when the arguments themselves repeat a key, but for send_call_ice the
    // argument is `candidate` and the field inside it is `c`.
    const Case cases[] = {
        {"a declared key", R"({"id":1,"cmd":"send_message","args":{"recipientPk":"a","text":"x","recipientPk":"b"}})",
         "invalid args `recipientPk` for command `send_message`: duplicate field `recipientPk`"},
        {"a key the command does not read", R"({"id":2,"cmd":"get_chats","args":{"x":1,"x":2}})",
         "invalid args `x` for command `get_chats`: duplicate field `x`"},
        {"an asynchronous command", R"({"id":3,"cmd":"open_chat_window","args":{"chatId":1,"chatId":2}})",
         "invalid args `chatId` for command `open_chat_window`: duplicate field `chatId`"},
        {"inside a free-form value", R"({"id":4,"cmd":"send_call_ice","args":{"toPk":"k","candidate":{"c":1,"c":2}}})",
         "invalid args `candidate` for command `send_call_ice`: duplicate field `c`"},
        {"a settings field", R"({"id":5,"cmd":"save_settings","args":{"settings":{"theme":"a","theme":"b"}}})",
         "invalid args `settings` for command `save_settings`: duplicate field `theme`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(page->send_text(c.frame));
        auto reply = page->wait_reply(Json::parse(c.frame)["id"], kGuard);
        ASSERT_TRUE(reply) << reply.error();
        // Comparing the whole object also fails on an additional field in the reply.
        EXPECT_EQ(*reply, (Json{{"id", Json::parse(c.frame)["id"]}, {"ok", false}, {"error", c.error}}));
    }
}

}  // namespace
}  // namespace tarnik::testing
