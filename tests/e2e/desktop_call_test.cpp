// A video call between two desktop windows of the real program on the loopback relay, the
// pictures and sound carried by the program's own call engine (the window's web engine has
// none) from its test sources. Alice calls Boris from their chat, Boris accepts; each window
// draws the other's pictures, plays them in the call's video element and hears sound above
// silence; Alice hangs up and both call windows close.
//
// The identities and the contact are made through the browser bridge first (the black-box
// fixtures); then each user's data directory and keyring open in a desktop window, whose
// page the test steers with desktop_window.cpp's step script.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/two_programs.h"

namespace tarnik::test {
namespace {

using namespace std::chrono_literals;

// One user's desktop window: the program in the user's keyring session, on a virtual display
// of its own.
class DesktopWindow {
public:
    DesktopWindow(std::string name, std::filesystem::path root, const fake::FakeServer& server)
        : name_(std::move(name)), root_(std::move(root)), server_(server) {}
    ~DesktopWindow() { stop(); }

    Status start() {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return fail("pipe");
        std::vector<std::pair<std::string, std::string>> env = {
            {"KEYRING_TEST_HOME", (root_ / "home").string()},
            {"TARNIK_DATA_DIR", (root_ / "data").string()},
            {"TARNIK_SERVER_URL", server_.rest_url()},
            {"TARNIK_WS_URL", server_.ws_url()},
            {"TARNIK_CA_FILE", server_.ca_file()},
            {"TARNIK_MEDIA_TEST_SOURCES", "1"},
            {"NO_AT_BRIDGE", "1"},
            {"ASAN_OPTIONS", "detect_leaks=0"},
        };
        const std::string wrapper = default_keyring_wrapper();
        const std::string program = TARNIK_DESKTOP_WINDOW;
        pid_ = ::fork();
        if (pid_ < 0) return fail("fork");
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            // A display of its own: a window that another covers is not painted, and its
            // player shows nothing.
            ::execl(wrapper.c_str(), wrapper.c_str(), "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                    program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = to_child[1];
        reader_ = std::thread([this, fd = from_child[0]] { read_lines(fd); });
        auto hello = next_outcome(90s);
        if (!hello) return fail(name_ + ": the window never asked for a step: " + hello.error());
        return {};
    }

    // One step of the page script; its outcome, or the error it reported.
    Result<Json> step(Json op, std::chrono::milliseconds timeout = 120s) {
        const std::string what = op.value("op", "");
        std::string line = op.dump() + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return fail(name_ + ": " + what + ": the window is gone");
        }
        auto outcome = next_outcome(timeout);
        if (!outcome) return fail(name_ + ": " + what + ": " + outcome.error());
        if (outcome->contains("error")) return fail(name_ + ": " + what + ": " + (*outcome)["error"].dump());
        return outcome;
    }

    void stop() {
        if (pid_ <= 0) return;
        if (to_ >= 0) ::close(to_);  // the window ends when its steps end
        to_ = -1;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (::waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        // Whatever the wrapper left (the session bus, the keyring daemon) goes with the group.
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, WNOHANG);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
    }

private:
    void read_lines(int fd) {
        static constexpr std::string_view kMarker = "@@desktop-step ";
        std::string buffer;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
                std::string line = buffer.substr(0, end);
                const auto at = line.find(kMarker);
                if (at == std::string::npos) {
                    std::fprintf(stderr, "[%s] %s\n", name_.c_str(), line.c_str());
                    continue;
                }
                std::lock_guard lock(mu_);
                outcomes_.push_back(line.substr(at + kMarker.size()));
                cv_.notify_all();
            }
        }
        ::close(fd);
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    Result<Json> next_outcome(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, timeout, [this] { return !outcomes_.empty() || ended_; })) return fail("timed out");
        if (outcomes_.empty()) return fail("the window ended");
        std::string text = std::move(outcomes_.front());
        outcomes_.pop_front();
        auto parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return fail("unreadable outcome: " + text);
        return parsed;
    }

    std::string name_;
    std::filesystem::path root_;
    const fake::FakeServer& server_;
    pid_t pid_ = -1;
    int to_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> outcomes_;
    bool ended_ = false;
};

// Runs one step of a window's page script into `out`, failing the test where it fails.
#define STEP(out, window, ...)                           \
    do {                                                 \
        auto outcome_ = (window).step(__VA_ARGS__);      \
        ASSERT_TRUE(outcome_) << outcome_.error();       \
        (out) = *outcome_;                               \
    } while (0)

TEST(DesktopCall, TwoWindowsCallSeeAndHearEachOtherAndAHangUpClosesBoth) {
    fake::FakeServer server{fake::FakeServer::Options{.hold_for_offline = true, .presence = true}};
    tarnik::testing::TempDir dir;
    std::string alice_pk, boris_pk;
    {
        User alice("alice", dir.path() / "alice", server), boris("boris", dir.path() / "boris", server);
        auto a = alice.start_with_identity("Алиса");
        ASSERT_TRUE(a) << a.error();
        auto b = boris.start_with_identity("Борис");
        ASSERT_TRUE(b) << b.error();
        auto contacts = make_contacts(alice, boris);
        ASSERT_TRUE(contacts) << contacts.error();
        alice_pk = alice.public_key();
        boris_pk = boris.public_key();
        ASSERT_TRUE(alice.stop());
        ASSERT_TRUE(boris.stop());
    }

    Json ignored;
    DesktopWindow alice("alice", dir.path() / "alice", server), boris("boris", dir.path() / "boris", server);
    // One after the other: each display is taken once its window has asked for a step, so
    // the second start finds the first one's display number in use.
    auto started = alice.start();
    ASSERT_TRUE(started) << started.error();
    started = boris.start();
    ASSERT_TRUE(started) << started.error();
    for (DesktopWindow* w : {&alice, &boris}) {
        Json ready;
        STEP(ready, *w, {{"op", "ready"}});
        // The window's web engine has no WebRTC of its own: the program's engine carries the call.
        EXPECT_EQ(ready.value("engine", ""), "object");
    }

    STEP(ignored, alice, {{"op", "open_chat"}, {"pk", boris_pk}});
    STEP(ignored, alice, {{"op", "header"}, {"name", "Видеозвонок"}});
    STEP(ignored, alice, {{"op", "phase"}, {"phase", "outgoing"}});
    Json ringing;
    STEP(ringing, boris, {{"op", "phase"}, {"phase", "incoming"}});
    EXPECT_EQ(ringing.value("name", ""), "Алиса");
    STEP(ignored, boris, {{"op", "press"}, {"name", "Принять"}});
    STEP(ignored, boris, {{"op", "phase"}, {"phase", "active"}});
    STEP(ignored, alice, {{"op", "phase"}, {"phase", "active"}});

    for (DesktopWindow* w : {&alice, &boris}) {
        Json seen;
        STEP(seen, *w, {{"op", "media"}, {"frames", 10}, {"db", -40.0}});
        EXPECT_GE(seen.value("frames", 0), 10) << seen.dump();
        EXPECT_GT(seen.value("loudestDb", -1000.0), -40.0) << seen.dump();
        EXPECT_GT(seen.value("videoWidth", 0), 0) << seen.dump();
    }

    STEP(ignored, alice, {{"op", "press"}, {"name", "Завершить"}});
    STEP(ignored, alice, {{"op", "closed"}});
    STEP(ignored, boris, {{"op", "closed"}});
}

}  // namespace
}  // namespace tarnik::test
