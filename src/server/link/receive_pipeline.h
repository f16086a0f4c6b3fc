#pragma once
// Between the socket reader and the database. Each text frame is read, and a relayed message's
// envelope verified and opened, on a pool of the machine's cores, while one sequencer takes
// the results in arrival order: direct messages are stored in one transaction per burst (at
// most kBurstMessages messages or kBurstWindow of waiting for the next one) and announced
// after that commit; every other frame is dispatched in its place in the order, after the
// messages before it have been stored and announced. Nothing is announced before it is
// durable, and one message that does not verify is dropped alone.
//
// The reader hands over frames with push() and waits while full() says so, so a peer that
// floods the link meets a bounded backlog instead of an unbounded queue: a backlog the server
// held for us while offline arrives whole, each frame once and in order, however long. Only
// states (typing, presence) are paced, the latest per sender kept (FloodGuard).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "core/async_runtime.h"

namespace tarnik {

class App;

inline constexpr std::size_t kBurstMessages = 200;
inline constexpr std::chrono::milliseconds kBurstWindow{20};

class ReceivePipeline {
public:
    struct Limits {
        std::size_t max_frames = 2048;
        std::size_t max_bytes = 64u << 20;
    };
    // `threads` 0: the machine's cores (two at least, eight at most).
    ReceivePipeline(App& app, asio::any_io_executor executor, std::size_t threads = 0);
    ReceivePipeline(App& app, asio::any_io_executor executor, std::size_t threads, Limits limits);
    // Waits for the frames being opened; their results are still stored and announced.
    ~ReceivePipeline();
    ReceivePipeline(const ReceivePipeline&) = delete;
    ReceivePipeline& operator=(const ReceivePipeline&) = delete;

    // One text frame, in arrival order. Safe from one reader at a time.
    void push(std::string frame);
    // True while the backlog (frames handed over and not yet dispatched) is at its bound.
    bool full() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    asio::thread_pool pool_;
};

}  // namespace tarnik
