#pragma once
// Desktop notifications behind a small interface: the libnotify one for the program, a
// recording double for tests. Where no notification daemon runs, showing quietly does nothing.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnik {

class Notifier {
public:
    virtual ~Notifier() = default;
    // `title` and `body` are plain text; an implementation escapes what its daemon would read
    // as markup. Never blocks the caller on the daemon; a failure to show is ignored.
    virtual void show(const std::string& title, const std::string& body) = 0;
};

// The body of a notification is read as a small markup language by the daemons: "&", "<",
// ">", "'" and '"' become entities so a message text shows as it was written.
std::string escape_notification_markup(std::string_view text);

// libnotify on a thread of its own. At most `max_pending` notifications wait to be shown;
// more are dropped (a flood of messages is not a flood of pop-ups).
std::shared_ptr<Notifier> make_libnotify_notifier(std::string app_name, std::size_t max_pending = 8);

// Test double: keeps what it was asked to show.
class RecordingNotifier final : public Notifier {
public:
    void show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        shown_.emplace_back(title, body);
    }
    std::vector<std::pair<std::string, std::string>> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace tarnik
