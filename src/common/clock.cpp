/*
 * Provides the real clock and one that tests move by hand. Both keep timers in a map ordered by
 * deadline and run the timer functions with the mutex released, so such a function may use the
 * clock again. The real clock serves its timers from one detached thread started by the first
 * call_after(); the manual clock runs them inside advance(), or at once when the delay is not
 * positive.
 */
#include "common/clock.h"

#include <thread>
#include <vector>

#include "common/fatal.h"

namespace tarnik {
namespace {

// One timer thread for the whole process; call_after functions only post work elsewhere,
// so a single thread keeps up.
class SystemClock final : public Clock {
public:
    std::int64_t unix_now() override {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    SteadyTime steady_now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
    void call_after(Duration d, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        // The mutex stays held while the thread starts, so timer_loop() cannot look at the map
        // before the first timer is in it.
        if (!started_) {
            try {
                std::thread([this] { timer_loop(); }).detach();
            } catch (const std::system_error&) {
                fatal_stop("failed to spawn thread");
            }
            started_ = true;
        }
        timers_.emplace(steady_now() + d, std::move(fn));
        // Needed even when other timers are pending: the new one may be due before the deadline
        // being waited for.
        wake_.notify_one();
    }

private:
    void timer_loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (timers_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = timers_.begin();
            // After a wait the loop starts over and picks the first timer afresh, which covers
            // early wake-ups and newly added earlier timers.
            if (first->first > steady_now()) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            auto fn = std::move(first->second);
            timers_.erase(first);
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    std::multimap<SteadyTime, std::function<void()>> timers_;
};

}  // namespace

Clock& system_clock() {
    // Never destroyed: its timer thread may still be waiting when the process ends.
    static SystemClock* clock = new SystemClock();
    return *clock;
}

ManualClock::ManualClock(std::int64_t unix_start) : unix_start_(unix_start) {}

std::int64_t ManualClock::unix_now() {
    std::lock_guard lock(mutex_);
    return unix_start_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

Clock::SteadyTime ManualClock::steady_now() {
    std::lock_guard lock(mutex_);
    return SteadyTime{} + elapsed_;
}

void ManualClock::sleep_for(Duration d) {
    std::unique_lock lock(mutex_);
    const Duration deadline = elapsed_ + d;
    ++sleepers_;
    // Wakes wait_for_waiting(), which counts this sleeper from now on.
    changed_.notify_all();
    changed_.wait(lock, [&] { return elapsed_ >= deadline; });
    // Runs once the sleeper has the mutex again, so waiting() may still count it just after
    // advance() returns.
    --sleepers_;
}

void ManualClock::call_after(Duration d, std::function<void()> fn) {
    if (d <= Duration::zero()) {
        fn();
        return;
    }
    std::lock_guard lock(mutex_);
    timers_.emplace(elapsed_ + d, std::make_pair(next_timer_++, std::move(fn)));
    changed_.notify_all();
}

void ManualClock::advance(Duration d) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        elapsed_ += d;
        // With timers at 100 and 300 ms, advance(200) from zero takes the first and leaves the
        // second.
        while (!timers_.empty() && timers_.begin()->first <= elapsed_) {
            due.push_back(std::move(timers_.begin()->second.second));
            timers_.erase(timers_.begin());
        }
        changed_.notify_all();
    }
    // A timer added by one of these functions counts from the new time: 50 ms requested during
    // advance(200) from zero falls due at 250 and waits for a later advance.
    for (auto& fn : due) fn();
}

std::size_t ManualClock::waiting() {
    std::lock_guard lock(mutex_);
    return sleepers_ + timers_.size();
}

bool ManualClock::wait_for_waiting(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleepers_ + timers_.size() >= n; });
}

}  // namespace tarnik
