/*
 * Shows desktop notifications from a bounded queue that one worker thread empties. show() escapes
 * the body, queues it and returns, while run() takes one entry at a time and makes the blocking
 * libnotify calls without holding the lock. One mutex guards both the queue and the stop flag, and
 * the condition variable wakes the worker when either changes.
 */
#include <condition_variable>
#include <deque>
#include <thread>

#include <libnotify/notify.h>

#include "common/log.h"
#include "platform/notify/libnotify_notifier.h"

namespace tarnik {

std::string escape_notification_markup(std::string_view text) {
    std::string out;
    // Each input character is handled once, so the ampersand of an inserted entity is not escaped
    // again.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// The D-Bus calls of libnotify block (for seconds when a daemon hangs): they run on this
// worker, never on the socket reader that asks for them.
class LibnotifyNotifier final : public Notifier {
public:
    LibnotifyNotifier(std::string app_name, std::size_t max_pending)
        : app_name_(std::move(app_name)), max_pending_(max_pending) {
        // Started in the body, when the other members are already initialised, because run() uses
        // them at once.
        worker_ = std::thread([this] { run(); });
    }
    // Entries still queued are discarded, since run() tests stop_ before taking one. The join
    // waits for a notification in progress, so destruction can last as long as that D-Bus call.
    ~LibnotifyNotifier() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void show(const std::string& title, const std::string& body) override {
        {
            std::lock_guard lock(mutex_);
            // Counts waiting entries only: with a limit of 8, a ninth may already be with the
            // daemon.
            if (queue_.size() >= max_pending_) {
                log::app().debug("notification dropped: {} waiting", queue_.size());
                return;
            }
            queue_.emplace_back(title, escape_notification_markup(body));
        }
        wake_.notify_one();
    }

private:
    void run() {
        bool ready = false;
        for (;;) {
            std::pair<std::string, std::string> next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) break;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            // Set up on the first notification; after a failure this entry is dropped and the next
            // one tries again.
            if (!ready) ready = notify_is_initted() || notify_init(app_name_.c_str());
            if (!ready) continue;
            NotifyNotification* n = notify_notification_new(next.first.c_str(), next.second.c_str(), nullptr);
            GError* error = nullptr;
            if (!notify_notification_show(n, &error)) {
                // No daemon (ServiceUnknown) and the like: nothing is shown, nothing else happens.
                log::app().debug("notification not shown: {}", error ? error->message : "unknown error");
                if (error) g_error_free(error);
            }
            g_object_unref(G_OBJECT(n));
        }
        if (ready) notify_uninit();
    }

    std::string app_name_;
    std::size_t max_pending_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::string>> queue_;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier(std::string app_name, std::size_t max_pending) {
    return std::make_shared<LibnotifyNotifier>(std::move(app_name), max_pending);
}

}  // namespace tarnik
