/*
 * Runs posted jobs and coroutines on worker threads that all serve one io_context, and lets a
 * coroutine sleep on a Clock. The work guard keeps the workers' run() from returning while the
 * queue is empty.
 */
#include "core/async_runtime.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>

#include "common/fatal.h"

namespace tarnik {

AsyncRuntime::AsyncRuntime(std::size_t threads) : guard_(asio::make_work_guard(context_)) {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 2, and
    // makes 16 into 4.
    if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
    try {
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { context_.run(); });
    } catch (const std::system_error&) {
        fatal_stop("failed to spawn thread");
    }
}

AsyncRuntime::~AsyncRuntime() {
    guard_.reset();
    context_.stop();
    // A thread cannot join itself, so the destructor must not run on a worker.
    for (auto& w : workers_) w.join();
}

void AsyncRuntime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(context_, std::move(task), [](std::exception_ptr ex) {
        stop_on_escaped_exception(ex, "unknown exception in a background task");
    });
}

asio::awaitable<void> async_sleep(Clock& clock, Clock::Duration d) {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&clock, d, executor](auto handler) {
            // std::function wants a copyable callable; the completion handler is move-only.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            clock.call_after(d, [shared, executor] {
                // Posting resumes the coroutine on its own executor, whichever thread the clock
                // calls from.
                asio::post(executor, [shared] { (*shared)(); });
            });
        },
        asio::use_awaitable);
}

}  // namespace tarnik
