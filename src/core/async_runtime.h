#pragma once
// The async runtime: one io_context served by a small pool of worker threads. Asynchronous
// commands and every server task run here, as plain jobs or as C++20 coroutines.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"

namespace tarnik {

namespace asio = boost::asio;

class AsyncRuntime {
public:
    // 0 threads: two, or up to four on larger machines.
    explicit AsyncRuntime(std::size_t threads = 0);
    // Stops the loop and joins the workers; jobs not yet started are dropped.
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }
    std::size_t threads() const { return workers_.size(); }

    // Runs `job` on a worker. Safe from any thread.
    void post(std::function<void()> job) { asio::post(context_, std::move(job)); }

    // Starts a coroutine on the pool without waiting for it. An exception escaping it is a
    // failed expectation (fatal stop), as everywhere else in the program.
    void spawn(asio::awaitable<void> task);

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> workers_;
};

// Suspends the calling coroutine for `d` of `clock`'s time, without holding a worker thread.
asio::awaitable<void> async_sleep(Clock& clock, Clock::Duration d);

}  // namespace tarnik
