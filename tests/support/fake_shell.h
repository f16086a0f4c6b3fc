/*
 * Stands in for the window system and carries a command from request to answer on the test's own
 * thread. call_command hands the request to a handler together with a reply function from Replies,
 * then alternates between draining the FakeShell's queue and looking for its answer, which may
 * arrive from another thread. FakeShell guards its job queue, trace and payloads with one mutex;
 * its public members, such as windows and close_handlers, have no lock.
 */
#pragma once
// A window shell for tests: posted jobs wait until the test drains them on its own thread,
// and every window call is written to a trace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc.h"
#include "core/ipc_json.h"
#include "core/window_shell.h"

namespace tarnik::testing {

class FakeShell : public WindowShell {
public:
    std::set<std::string> windows{"main"};
    // Called inside show_window, before it is traced (to look at the program at that moment).
    std::function<void(const std::string&)> on_show;

    void set_ipc_handler(IpcHandler* h) override { handler = h; }
    int run(std::function<Status()> setup) override {
        auto done = setup();
        return done ? 0 : 1;
    }
    void post(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
    }
    // Runs posted jobs (and jobs they post) on the calling thread; returns how many ran.
    std::size_t drain() {
        std::size_t n = 0;
        for (;;) {
            std::function<void()> job;
            {
                // The lock covers only taking the job off the queue. The job itself runs unlocked,
                // because it may call post or record, which take the same non-recursive mutex and
                // would deadlock.
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return n;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            ++n;
        }
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

    bool has_window(const std::string& label) override { return windows.count(label) > 0; }
    void show_window(const std::string& label) override {
        if (on_show) on_show(label);
        record("show:" + label);
    }
    void hide_window(const std::string& label) override { record("hide:" + label); }
    void focus_window(const std::string& label) override { record("focus:" + label); }
    void call_page_hook(const std::string& label, const std::string& hook, const std::string& argument) override {
        record("hook:" + label + ":" + hook + "(" + argument + ")");
    }
    void minimize_window(const std::string& label) override { record("minimize:" + label); }
    // An empty answer means either that the window does not exist or that the test put no entry
    // for it in visible. Showing and hiding a window only write to the trace and do not change
    // that map.
    std::optional<bool> is_window_visible(const std::string& label) override {
        if (!windows.count(label)) return std::nullopt;
        auto it = visible.find(label);
        if (it == visible.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> window_labels() override { return {windows.begin(), windows.end()}; }
    Status open_window(const WindowSpec& spec) override {
        record("open:" + spec.label + ":" + spec.page + ":" + spec.title + ":" + std::to_string(spec.width) + "x" +
               std::to_string(spec.height) + ":min " + std::to_string(spec.min_width) + "x" +
               std::to_string(spec.min_height));
        // The attempt is already in the trace when it fails, but the label is not added to
        // windows, so has_window does not start reporting it.
        if (!open_error.empty()) return fail(open_error);
        windows.insert(spec.label);
        return {};
    }
    void set_close_handler(const std::string& label, std::function<bool()> on_close) override {
        close_handlers[label] = std::move(on_close);
    }
    // What the shell does when the user closes a window: true when it closed.
    bool request_close(const std::string& label) {
        // A handler that returns true keeps the window open, so the result here is the reverse:
        // false for a refused close. Without a handler the window closes at once.
        auto it = close_handlers.find(label);
        if (it != close_handlers.end() && it->second()) return false;
        windows.erase(label);
        return true;
    }
    void exit(int code) override { record("exit:" + std::to_string(code)); }
    void emit(const std::string& event, const Json& payload) override {
        // record takes and releases the mutex itself, so it must run before the lock below. The
        // trace holds just the event name; the payload goes to payloads_, which emit_to does not
        // fill.
        record("emit:" + event);
        std::lock_guard lock(mutex_);
        payloads_.push_back(payload);
    }
    std::vector<Json> payloads() {
        std::lock_guard lock(mutex_);
        return payloads_;
    }
    void emit_to(const std::string& window, const std::string& event, const Json&) override {
        record("emit:" + window + ":" + event);
    }

    void record(const std::string& entry) {
        std::lock_guard lock(mutex_);
        trace_.push_back(entry);
    }
    std::vector<std::string> trace() {
        std::lock_guard lock(mutex_);
        return trace_;
    }

    IpcHandler* handler = nullptr;
    std::map<std::string, bool> visible;
    std::map<std::string, std::function<bool()>> close_handlers;
    std::string open_error;

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::string> trace_;
    std::vector<Json> payloads_;
};

// Collects replies from any thread.
class Replies {
public:
    // The returned function keeps a pointer to this object, so Replies must outlive any answer
    // still to come. The tag is copied into it.
    ReplyFn to(std::string tag) {
        return [this, tag](Result<JsonText> r) {
            std::lock_guard lock(mutex_);
            got_.emplace_back(tag, std::move(r));
            changed_.notify_all();
        };
    }
    // Waits (real time, bounded) until `n` replies arrived.
    bool wait_for(std::size_t n) {
        // The predicate is checked before sleeping and after each wake-up, so replies that came
        // earlier count and spurious wake-ups do no harm.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    }
    std::vector<std::pair<std::string, Result<JsonText>>> all() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return got_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Result<JsonText>>> got_;
};

// An invocation from the main window's built-in page.
inline IpcRequest main_page_request(std::string command, Json args = Json::object()) {
    IpcRequest r;
    r.command = std::move(command);
    r.args = std::move(args);
    r.caller = IpcCaller{"main", "tarnik://localhost", true};
    return r;
}

// Runs `request` through `handler` and drains the fake shell's main loop until it is
// answered: the command's value, or its error text.
inline Result<OrderedJson> call_command(IpcHandler& handler, FakeShell& shell, Replies& replies, IpcRequest request,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // One Replies object gathers the answers of many calls, so each call gets its own tag. A late
    // answer to call-0 is then not taken for the answer to call-1.
    static std::atomic<int> next_tag{0};
    const std::string tag = "call-" + std::to_string(next_tag++);
    const std::string command = request.command;
    handler.invoke(std::move(request), replies.to(tag));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Draining is repeated each round because a worker may post a job the answer depends on at
        // a later moment. The deadline is checked between rounds, so it does not cut a running job
        // short.
        shell.drain();
        for (auto& [t, reply] : replies.all()) {
            if (t != tag) continue;
            if (!reply) return fail(reply.error());
            return OrderedJson::parse(reply->text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A timeout marks the test as failed without stopping it, and the caller still gets an error
    // result to handle.
    ADD_FAILURE() << "no reply to " << command;
    return fail("no reply");
}

}  // namespace tarnik::testing
