/*
 * Passes messages from many threads to one awaiting writer. The deque and closed flag under the
 * mutex hold the real state; the one-slot channel only tells the writer to look again.
 */
#include "server/transport/ws_queue.h"

#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnik {

struct WsQueue::Impl {
    explicit Impl(asio::any_io_executor ex) : wake(std::move(ex), 1) {}
    mutable std::mutex mu;
    std::deque<WsMessage> items;
    bool closed = false;
    // Holds at most one pending wake-up, so a push between the writer's check and its wait is
    // never lost.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

WsQueue::WsQueue(asio::any_io_executor executor) : impl_(std::make_unique<Impl>(std::move(executor))) {}
WsQueue::~WsQueue() = default;

bool WsQueue::push(WsMessage message) {
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->closed) return false;
        impl_->items.push_back(std::move(message));
    }
    // A failed send means a wake-up is already pending, and one is enough because receive empties
    // the deque before it waits. Three pushes may leave one wake-up; the leftover merely causes an
    // extra check.
    impl_->wake.try_send(boost::system::error_code{});
    return true;
}

void WsQueue::close() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->closed = true;
    }
    impl_->wake.try_send(boost::system::error_code{});
}

// The answer can be outdated at once; only push's result tells whether a message was accepted.
bool WsQueue::closed() const {
    std::lock_guard lock(impl_->mu);
    return impl_->closed;
}

asio::awaitable<std::optional<WsMessage>> WsQueue::receive() {
    for (;;) {
        {
            std::lock_guard lock(impl_->mu);
            // Items are checked before the closed flag, so messages queued before close are still
            // delivered.
            if (!impl_->items.empty()) {
                WsMessage m = std::move(impl_->items.front());
                impl_->items.pop_front();
                co_return m;
            }
            if (impl_->closed) co_return std::nullopt;
        }
        // The lock is released before this wait, otherwise senders would block while the writer
        // sleeps.
        auto [ec] = co_await impl_->wake.async_receive(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }
}

}  // namespace tarnik
