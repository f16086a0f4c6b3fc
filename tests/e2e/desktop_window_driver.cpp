/*
 * Runs a desktop window program as a child process and talks to it over two pipes: JSON steps go
 * to its standard input and outcomes come back on its standard output. start() forks and starts a
 * reader thread, which queues outcomes under mu_, and step() writes one line and takes the front
 * of that queue. So start() has to succeed before the first step, and steps run one after another.
 * stop(), which the destructor also calls, closes the input, waits, kills the process group and
 * joins the reader.
 */
#include "e2e/desktop_window_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/two_programs.h"

namespace tarnik::test {

DesktopWindow::DesktopWindow(std::string name, std::filesystem::path root, const fake::FakeServer& server)
    : name_(std::move(name)), root_(std::move(root)), server_(server) {}

DesktopWindow::~DesktopWindow() { stop(); }

Status DesktopWindow::start() {
    // A sound output that plays into nothing: the test machine has no sound card, and the web
    // engine's player waits for ever for one that cannot open.
    std::error_code ec;
    std::filesystem::create_directories(root_ / "home", ec);
    {
        std::ofstream sound(root_ / "home" / ".asoundrc");
        sound << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
        if (!sound) return fail(name_ + ": the sound output's settings were not written");
    }
    int to_child[2], from_child[2];
    // dup2 clears close-on-exec on descriptors 0 and 1, so just those two pipe ends outlive the
    // exec. If the child kept a write end of its own input, closing to_ in stop() would never
    // reach it as end of file.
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
    // Parent and child both call setpgid, so the group exists whichever of them runs first, and
    // stop() can signal it by -pid_.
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
    // The page's first ask arrives like an outcome. Taking it off the queue here leaves the next
    // entry for the first step().
    auto hello = next_outcome(std::chrono::seconds(90));
    if (!hello) return fail(name_ + ": the window never asked for a step: " + hello.error());
    return {};
}

Result<Json> DesktopWindow::step(Json op, std::chrono::milliseconds timeout) {
    const std::string what = op.value("op", "");
    std::string line = op.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return fail(name_ + ": " + what + ": the window is gone");
    }
    // Outcomes are matched to steps by order alone.
    auto outcome = next_outcome(timeout);
    if (!outcome) return fail(name_ + ": " + what + ": " + outcome.error());
    if (outcome->contains("error")) return fail(name_ + ": " + what + ": " + (*outcome)["error"].dump());
    return outcome;
}

void DesktopWindow::stop() {
    if (pid_ <= 0) return;
    if (to_ >= 0) ::close(to_);  // the window ends when its steps end
    to_ = -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Whatever the wrapper left (the session bus, the keyring daemon) goes with the group.
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, WNOHANG);
    // Makes a second stop() return at once, as when a test stops the window and the destructor
    // follows.
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
}

void DesktopWindow::read_lines(int fd) {
    static constexpr std::string_view kMarker = "@@desktop-step ";
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // A read may end inside a line or hold several: "ab\ncd" yields "ab" and leaves "cd" for
        // the next chunk. The erase sits in the loop header so that `continue` runs it too.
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

Result<Json> DesktopWindow::next_outcome(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return !outcomes_.empty() || ended_; })) return fail("timed out");
    // Reached with an empty queue only after ended_ is set; outcomes queued before the end are
    // still handed out first.
    if (outcomes_.empty()) return fail("the window ended");
    std::string text = std::move(outcomes_.front());
    outcomes_.pop_front();
    // The last argument turns parse exceptions off, so bad text comes back as a discarded value.
    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return fail("unreadable outcome: " + text);
    return parsed;
}

}  // namespace tarnik::test
