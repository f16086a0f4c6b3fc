#pragma once
// Desktop notifications behind a small interface: the libnotify one for the program
// (platform/notify/libnotify_notifier.h), a recording double for tests.
#include <memory>
#include <mutex>
#include <string>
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
