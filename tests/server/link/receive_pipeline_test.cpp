// The receive pipeline over a real database: a burst comes out complete, in order and once,
// forged messages are dropped alone, and a program killed in the middle of a burst leaves a
// database in which every announced message is stored whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "app_link_fixture.h"
#include "crypto/envelope.h"
#include "messaging/incoming.h"
#include "server/link/receive_pipeline.h"
#include "server/link/server_link.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;

std::string message_frame(const EncryptedMessage& env) {
    return Json{{"type", "message"},
                {"payload", {{"content", serialize_encrypted_message(env)}, {"sender_pk", env.sender_pk}, {"type", "text"}}}}
        .dump();
}

// The i-th message of a burst; a forged one carries another sender's signature.
std::string burst_frame(const IdentityKeyPair& from, const IdentityKeyPair& other, const std::string& to, int i,
                        bool forged) {
    auto env = encrypt_message(from, to, as_bytes("m" + std::to_string(i)));
    if (forged) {
        auto by_other = encrypt_message(other, to, as_bytes("m" + std::to_string(i)));
        env->signature = by_other->signature;
    }
    return message_frame(*env);
}

void push_all(ReceivePipeline& pipeline, const std::vector<std::string>& frames) {
    for (const auto& f : frames) {
        pipeline.push(f);
        while (pipeline.full()) std::this_thread::sleep_for(1ms);
    }
}

class ReceivePipelineTest : public AppLinkFixture {
protected:
    void SetUp() override {
        AppLinkFixture::SetUp();
        me = generate_key_pair();
        load_identity(me);
    }
    IdentityKeyPair me;
};

TEST_F(ReceivePipelineTest, BurstArrivesCompleteInOrderWithForgedOnesDropped) {
    const IdentityKeyPair a = generate_key_pair(), b = generate_key_pair();
    const std::string me_pk = public_key_text(me);
    std::vector<std::string> frames;
    std::vector<std::string> expected;  // previews of new-message events, "typing" for the others
    for (int i = 0; i < 1000; ++i) {
        const bool forged = i % 97 == 5;
        frames.push_back(burst_frame(i % 3 ? a : b, i % 3 ? b : a, me_pk, i, forged));
        if (!forged) expected.push_back("m" + std::to_string(i));
        if (i % 250 == 100) {
            frames.push_back(Json{{"type", "typing"}, {"payload", {{"from_pk", public_key_text(a)}, {"n", i}}}}.dump());
            expected.push_back("typing");
        }
    }
    {
        // A small bound, so that the reader's wait is part of the run.
        ReceivePipeline pipeline(app, runtime.executor(), 4, ReceivePipeline::Limits{64, 1u << 20});
        push_all(pipeline, frames);
        ASSERT_TRUE(shell.wait_events(kNewMessageEvent, expected.size() - 4));
    }
    std::vector<std::string> seen;
    for (const auto& [name, payload] : shell.events()) {
        if (name == kNewMessageEvent) seen.push_back(payload["preview"].get<std::string>());
        if (name == "typing") seen.push_back("typing");
    }
    EXPECT_EQ(seen, expected);

    // Stored once each, in arrival order, per sender's chat.
    auto db = state().db.lock();
    for (const auto* sender : {&a, &b}) {
        auto chat = db->get_or_create_direct_chat(public_key_text(*sender));
        auto rows = *db->list_messages(*chat, 2000, std::nullopt);
        std::vector<std::string> texts;
        for (const auto& r : rows) texts.push_back(r.plaintext.value_or("?"));
        std::vector<std::string> want;
        for (int i = 0; i < 1000; ++i) {
            if ((sender == &a) == (i % 3 != 0) && i % 97 != 5) want.push_back("m" + std::to_string(i));
        }
        EXPECT_EQ(texts, want);
    }
    EXPECT_EQ(*db->total_unread(), expected.size() - 4);
}

// What the server held while we were offline reaches the page whole: thousands of
// organisation messages and read receipts, each once and in order, through the socket's
// back-pressure, while a flood of typing frames among them stays bounded and ends on each
// sender's last state.
TEST_F(ReceivePipelineTest, HeldBacklogReachesThePageWholeWhileTypingIsPaced) {
    const std::string me_pk = public_key_text(me);
    server.set_hold_for_offline(true);
    constexpr int kEach = 2000;
    for (int i = 0; i < kEach; ++i) {
        server.push_frame(me_pk, Json{{"type", "org_message"},
                                      {"payload", {{"channel_id", "ch"}, {"content", "m" + std::to_string(i)}, {"n", i}}}}
                                     .dump());
        server.push_frame(me_pk, Json{{"type", "read"}, {"payload", {{"chat_id", "c"}, {"n", i}}}}.dump());
        for (const char* who : {"A", "B"}) {
            server.push_frame(me_pk, Json{{"type", "typing"},
                                          {"payload", {{"chat_id", "c"}, {"is_typing", i != kEach - 1}, {"n", i}, {"sender_pk", who}}}}
                                         .dump());
        }
    }
    ASSERT_TRUE(call("server_connect"));
    const auto arrived = [&](const char* name, std::size_t n) {
        return fake::FakeServer::wait_for([&] { return shell.events(name).size() >= n; }, 60s);
    };
    ASSERT_TRUE(arrived("read-receipt-server", kEach));
    ASSERT_TRUE(arrived("org-message", kEach));
    for (const char* name : {"org-message", "read-receipt-server"}) {
        std::vector<int> seen;
        for (const auto& [event, payload] : shell.events(name)) seen.push_back(payload["n"].get<int>());
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEach)) << name;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i) << name;
    }
    // The clock has not moved: the typing burst went out and the rest waits, one per sender.
    EXPECT_EQ(shell.events("typing").size(), 200u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(arrived("typing", 202));
    std::this_thread::sleep_for(300ms);  // nothing more is on its way
    const auto typing = shell.events("typing");
    ASSERT_EQ(typing.size(), 202u);
    for (std::size_t i = 200; i < 202; ++i) {
        EXPECT_EQ(typing[i].second["n"], kEach - 1);
        EXPECT_EQ(typing[i].second["is_typing"], false);
    }
}

// Writes the id of every announced message to a pipe the moment it is announced.
class PipeShell : public FakeShell {
public:
    explicit PipeShell(int fd) : fd_(fd) {}
    void emit(const std::string& event, const Json& payload) override {
        if (event != kNewMessageEvent) return;
        const std::string line = std::to_string(payload["msg_id"].get<std::int64_t>()) + "\n";
        (void)!::write(fd_, line.data(), line.size());
    }

private:
    int fd_;
};

TEST(ReceivePipelineKilled, EveryAnnouncedMessageIsStoredWhole) {
    TempDir dir;
    MemoryCredentialStore store;
    ASSERT_TRUE(open_app_database(store, dir.path()));  // the key now sits in the store
    const IdentityKeyPair me = generate_key_pair(), peer = generate_key_pair();
    const std::string me_pk = public_key_text(me);
    std::vector<std::string> frames;
    for (int i = 0; i < 3000; ++i) frames.push_back(burst_frame(peer, peer, me_pk, i, false));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        PipeShell shell(fds[1]);
        AsyncRuntime runtime(2);
        ManualClock clock;
        App app{shell, runtime, clock, store, dir.path(), SetupHooks{}};
        auto db = open_app_database(store, dir.path());
        if (!db) ::_exit(3);
        app.install_state(std::make_unique<AppState>(std::move(*db)));
        app.require_state().identity.set(me);
        app.require_state().own_profile.set(OwnProfile{"me", me_pk});
        ReceivePipeline pipeline(app, runtime.executor(), 2);
        push_all(pipeline, frames);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    // Killed as soon as the first burst has been announced, while the rest is on its way.
    std::string announced;
    char buf[4096];
    while (announced.find('\n') == std::string::npos) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << "the child ended before announcing anything";
        announced.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(child, SIGKILL);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) announced.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto db = open_app_database(store, dir.path());
    ASSERT_TRUE(db) << db.error();
    auto chat = db->get_or_create_direct_chat(public_key_text(peer));
    auto rows = *db->list_messages(*chat, 5000, std::nullopt);
    std::set<std::int64_t> stored;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Whole rows, in order, with nothing skipped before them.
        EXPECT_EQ(rows[i].plaintext, std::optional<std::string>("m" + std::to_string(i)));
        EXPECT_TRUE(parse_encrypted_message(rows[i].content)) << rows[i].id;
        stored.insert(rows[i].id);
    }
    std::size_t count = 0;
    for (std::size_t start = 0, end; (end = announced.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::int64_t id = std::stoll(announced.substr(start, end - start));
        EXPECT_TRUE(stored.count(id)) << "announced but not stored: " << id;
        ++count;
    }
    EXPECT_GE(rows.size(), count);
    RecordProperty("stored_before_kill", static_cast<int>(rows.size()));
}

}  // namespace
}  // namespace tarnik::testing
