#pragma once
// A value that several threads share, behind its own mutex.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace tarnik {

// A value behind its own mutex. `lock()` gives access for as long as the guard lives; `get`,
// `set` and `with` hold the lock only to copy the value out, put one in, or run a short
// function on it, so a caller never keeps the lock across an await or a network request.
// With `std::shared_mutex` as `Mutex`, `get` copies out under a shared lock: many readers at
// once, one writer.
template <class T, class Mutex = std::mutex>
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
        Guard(std::unique_lock<Mutex> lock, T& v) : lock_(std::move(lock)), value_(&v) {}
        std::unique_lock<Mutex> lock_;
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
    T get() const {
        if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
            std::shared_lock lock(mutex_);
            return value_;
        } else {
            std::lock_guard lock(mutex_);
            return value_;
        }
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs `f` on the value under the lock and hands back what it returns.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable Mutex mutex_;
    T value_;
};

}  // namespace tarnik
