#pragma once
// Small shared cells for the server client's fields. Each lock is held only to copy a value in
// or out (or for a short look-up), never across an await or a network request, so a task that
// meets a held lock waits for a few instructions, not for I/O.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tarnik {

// Many readers or one writer.
template <class T>
class RwCell {
public:
    RwCell() = default;
    explicit RwCell(T value) : value_(std::move(value)) {}

    T get() const {
        std::shared_lock lock(mu_);
        return value_;
    }
    void set(T value) {
        std::unique_lock lock(mu_);
        value_ = std::move(value);
    }

private:
    mutable std::shared_mutex mu_;
    T value_{};
};

// One holder at a time; `with` runs a short function on the value under the lock.
template <class T>
class MutexCell {
public:
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mu_);
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mu_;
    T value_{};
};

}  // namespace tarnik
