#pragma once
// Every delay of the program goes through a Clock, so that tests can run hours of retries and
// timeouts in milliseconds by advancing a ManualClock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tarnik {

class Clock {
public:
    using Duration = std::chrono::milliseconds;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Wall-clock time in Unix seconds (UTC).
    virtual std::int64_t unix_now() = 0;
    // Monotonic time, for deadlines and intervals.
    virtual SteadyTime steady_now() = 0;
    // Blocks the calling thread for `d` (threads of their own only, never a worker of the pool).
    virtual void sleep_for(Duration d) = 0;
    // Calls `fn` once `d` has passed, on a thread of the clock's choosing; `fn` must only hand
    // work on (post it), never block. Used by async_sleep() for coroutines.
    virtual void call_after(Duration d, std::function<void()> fn) = 0;
};

// The real clock of the process. Lives until the process ends.
Clock& system_clock();

// A clock that moves only when a test advances it. Sleepers and timers whose deadline is
// reached wake during advance(); the timers' functions run on the advancing thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t unix_start = 1'700'000'000);

    std::int64_t unix_now() override;
    SteadyTime steady_now() override;
    void sleep_for(Duration d) override;
    void call_after(Duration d, std::function<void()> fn) override;

    void advance(Duration d);
    // Sleepers blocked in sleep_for() plus timers not yet fired.
    std::size_t waiting();
    // Blocks (in real time, at most `limit`) until at least `n` are waiting; false on timeout.
    bool wait_for_waiting(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Duration elapsed_{0};
    std::int64_t unix_start_;
    std::size_t sleepers_ = 0;
    std::uint64_t next_timer_ = 0;
    std::multimap<Duration, std::pair<std::uint64_t, std::function<void()>>> timers_;
};

}  // namespace tarnik
