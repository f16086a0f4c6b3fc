#pragma once
// A value that several threads share, behind its own mutex.
#include <mutex>
#include <optional>
#include <utility>

namespace tarnik {

// A value behind its own mutex. `lock()` gives access for as long as the guard lives.
template <class T>
class Slot {
public:
    template <class... Args>
    explicit Slot(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class Guard {
    public:
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

    private:
        friend class Slot;
        Guard(std::unique_lock<std::mutex> lock, T& v) : lock_(std::move(lock)), value_(&v) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guard lock() { return Guard(std::unique_lock(mutex_), value_); }
    // No guard when another holder has the value right now.
    std::optional<Guard> try_lock() {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return Guard(std::move(lock), value_);
    }

    // Copy out under the lock.
    T get() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace tarnik
