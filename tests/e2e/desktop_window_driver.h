#pragma once
// One user's desktop window for the end-to-end tests: the real program (desktop_window.cpp,
// the window with a test's hand in its pages) in the user's keyring session, on a virtual
// display of its own, pointed at the fake relay. The test steers the page one step at a time.
//
//   DesktopWindow alice("alice", dir / "alice", server);   // the user's data and keyring home
//   ASSERT_TRUE(alice.start());                              // waits for the page's first ask
//   auto ready = alice.step({{"op", "ready"}});              // the step's outcome, or its error
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <sys/types.h>

#include "common/result.h"
#include "e2e/bridge_client.h"
#include "fake_server.h"

namespace tarnik::test {

class DesktopWindow {
public:
    DesktopWindow(std::string name, std::filesystem::path root, const fake::FakeServer& server);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // Starts the window and waits until its page asks for the first step.
    Status start();
    // One step of the page script; its outcome, or the error it reported.
    Result<Json> step(Json op, std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Ends the window (its steps end) and whatever its wrapper left behind.
    void stop();

private:
    void read_lines(int fd);
    Result<Json> next_outcome(std::chrono::milliseconds timeout);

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
#define DESKTOP_STEP(out, window, ...)                   \
    do {                                                 \
        auto outcome_ = (window).step(__VA_ARGS__);      \
        ASSERT_TRUE(outcome_) << outcome_.error();       \
        (out) = *outcome_;                               \
    } while (0)

}  // namespace tarnik::test
