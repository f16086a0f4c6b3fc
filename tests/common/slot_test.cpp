/*
 * Checks a value kept behind a lock: get() and set() copy it, with() runs a function on it while
 * locked, and try_lock() gives an optional guard. Both the default lock type and std::shared_mutex
 * are covered.
 */
#include <future>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/slot.h"

namespace tarnik {
namespace {

TEST(Slot, GetAndSetCopyInAndOut) {
    Slot<std::optional<std::string>> slot;
    EXPECT_EQ(slot.get(), std::nullopt);
    slot.set(std::string("tok"));
    EXPECT_EQ(slot.get(), std::optional<std::string>("tok"));
    Slot<std::optional<std::string>, std::shared_mutex> shared(std::string("key"));
    EXPECT_EQ(shared.get(), std::optional<std::string>("key"));
    shared.set(std::nullopt);
    EXPECT_EQ(shared.get(), std::nullopt);
}

TEST(Slot, WithRunsUnderTheLockAndHandsBackTheResult) {
    Slot<std::map<std::string, std::string>> ids;
    ids.with([](auto& m) { m["peer"] = "chat-1"; });
    // The probe needs another thread, since trying a standard mutex that this thread already holds
    // is undefined. It uses try_lock() because a blocking call would wait on with() while with()
    // waits for it.
    const bool held_meanwhile = ids.with([&](auto&) {
        // Another thread finds the value taken while the function runs.
        return std::async(std::launch::async, [&] { return !ids.try_lock().has_value(); }).get();
    });
    EXPECT_TRUE(held_meanwhile);
    EXPECT_TRUE(ids.try_lock().has_value());
    EXPECT_EQ(ids.with([](auto& m) -> std::optional<std::string> { return m.at("peer"); }),
              std::optional<std::string>("chat-1"));
}

TEST(Slot, SharedMutexGuardKeepsOthersOut) {
    Slot<int, std::shared_mutex> value(7);
    auto guard = value.try_lock();
    ASSERT_TRUE(guard);
    **guard = 8;
    // A writer's guard blocks readers; once it is gone a reader copies the value out.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return value.try_lock().has_value(); }).get());
    // get() takes the lock itself, so holding the guard here would deadlock.
    guard.reset();
    EXPECT_EQ(value.get(), 8);
}

}  // namespace
}  // namespace tarnik
