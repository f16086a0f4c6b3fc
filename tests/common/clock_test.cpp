/*
 * Checks a hand-driven clock and the real one. Manual time stands still until advance() moves it,
 * which releases sleepers and runs timers that have come due, while the system clock's timer runs
 * its callback away from the calling thread. The sleeper and the timers are registered before time
 * moves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/clock.h"

namespace tarnik {
namespace {

using std::chrono::milliseconds;

TEST(ManualClock, MovesOnlyWhenAdvanced) {
    ManualClock clock(1000);
    const auto start = clock.steady_now();
    EXPECT_EQ(clock.unix_now(), 1000);
    clock.advance(milliseconds(2500));
    // 1000 s plus 2.5 s reads as 1002, because unix_now() gives whole seconds and drops the half
    // that steady_now() keeps.
    EXPECT_EQ(clock.unix_now(), 1002);
    EXPECT_EQ(clock.steady_now() - start, milliseconds(2500));
}

TEST(ManualClock, SleepersWakeAtTheirDeadline) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleep_for(milliseconds(2000));
        woke = true;
    });
    // Advancing before the thread is asleep would count its 2000 ms from a later time, and join()
    // would then hang.
    ASSERT_TRUE(clock.wait_for_waiting(1));
    clock.advance(milliseconds(1999));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(woke);
    clock.advance(milliseconds(1));
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.waiting(), 0u);
}

TEST(ManualClock, TimersFireInDeadlineOrderDuringAdvance) {
    ManualClock clock;
    std::vector<int> fired;
    clock.call_after(milliseconds(300), [&] { fired.push_back(3); });
    clock.call_after(milliseconds(100), [&] { fired.push_back(1); });
    clock.call_after(milliseconds(200), [&] { fired.push_back(2); });
    EXPECT_EQ(clock.waiting(), 3u);
    // Time stops at 250 ms, short of the timer at 300.
    clock.advance(milliseconds(250));
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    clock.advance(milliseconds(50));
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

TEST(SystemClock, CallAfterFiresOnItsOwnThread) {
    std::promise<std::thread::id> fired;
    const auto start = std::chrono::steady_clock::now();
    system_clock().call_after(milliseconds(20), [&] { fired.set_value(std::this_thread::get_id()); });
    auto id = fired.get_future().get();
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
}

}  // namespace
}  // namespace tarnik
