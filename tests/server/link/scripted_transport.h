/*
 * Replaces the network with in-memory queues so that a test thread can play the server. Frames go
 * from push() through incoming_ to the coroutine in read(), and what the client writes collects in
 * written_. Two wake-ups serve the two sides: coroutines suspend on the channel wake_, while test
 * threads block on the condition variable changed_, and mu_ guards the state between them. The
 * connector makes a new transport for each attempt it doesn't refuse and shares its ownership with
 * the client, so a test can still inspect a connection the client has dropped.
 */
#pragma once
// Scripted socket connections for the link tests: the test pushes what the "server" sends,
// reads what the client wrote, and decides whether opening succeeds.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/transport/ws_transport.h"

namespace tarnik::testing {

class ScriptedTransport final : public WsTransport {
public:
    explicit ScriptedTransport(asio::any_io_executor ex) : wake_(ex, 64) {}

    asio::awaitable<WsIncoming> read() override {
        for (;;) {
            {
                // The lock ends with this inner block, before the co_await below: holding a mutex
                // while suspended would block push() and could release it on another thread.
                std::lock_guard lock(mu_);
                if (!incoming_.empty()) {
                    WsIncoming in = std::move(incoming_.front());
                    incoming_.pop_front();
                    if (in.kind == WsIncoming::Kind::closed) open_ = false;
                    else ++frames_;
                    co_return in;
                }
                // Checked only once the queue is empty, so frames pushed before a close are still
                // delivered first.
                if (!open_) co_return WsIncoming{WsIncoming::Kind::closed, "closed"};
            }
            // The channel buffers up to 64 signals, so a push between the check above and this
            // wait isn't lost. A full channel loses nothing either, since the reader then has
            // signals waiting; a surplus one only causes another pass round the loop.
            auto [ec] = co_await wake_.async_receive(asio::as_tuple(asio::use_awaitable));
            (void)ec;
        }
    }

    asio::awaitable<Status> write(WsMessage message) override {
        std::lock_guard lock(mu_);
        if (!open_) co_return fail("closed");
        // Pretends the pong arrived at once: a written ping counts as a received frame. With
        // answers off, frames_ stays put, as with a dead peer.
        if (message.kind == WsMessage::Kind::ping && answer_pings_) ++frames_;
        written_.push_back(std::move(message));
        changed_.notify_all();
        co_return Status{};
    }

    void close() override {
        {
            std::lock_guard lock(mu_);
            open_ = false;
            changed_.notify_all();
        }
        // Wakes a reader suspended in read(), which finds open_ false once the queue is drained.
        wake_.try_send(boost::system::error_code{});
    }
    bool is_open() const override {
        std::lock_guard lock(mu_);
        return open_;
    }
    std::uint64_t frames_seen() const override {
        std::lock_guard lock(mu_);
        return frames_;
    }

    // What the server side does.
    void push(WsIncoming in) {
        {
            std::lock_guard lock(mu_);
            incoming_.push_back(std::move(in));
        }
        wake_.try_send(boost::system::error_code{});
    }
    void push_text(std::string text) { push(WsIncoming{WsIncoming::Kind::text, std::move(text)}); }
    void server_close() { push(WsIncoming{WsIncoming::Kind::closed, "close message"}); }
    void set_answer_pings(bool answer) {
        std::lock_guard lock(mu_);
        answer_pings_ = answer;
    }
    std::vector<WsMessage> written() {
        std::lock_guard lock(mu_);
        return written_;
    }
    bool wait_written(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, limit, [&] { return written_.size() >= n; });
    }
    bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, limit, [&] { return !open_; });
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::deque<WsIncoming> incoming_;
    std::vector<WsMessage> written_;
    bool open_ = true;
    bool answer_pings_ = true;
    std::uint64_t frames_ = 0;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

// Hands out scripted connections in order; with none left, or when told to refuse, opening
// fails with "refused".
class ScriptedConnector final : public WsConnector {
public:
    explicit ScriptedConnector(asio::any_io_executor ex) : ex_(std::move(ex)) {}

    asio::awaitable<Result<std::shared_ptr<WsTransport>>> connect(std::string url) override {
        std::shared_ptr<ScriptedTransport> t;
        {
            std::lock_guard lock(mu_);
            // Recorded before the refusal check, so attempts() also counts refused ones. After one
            // refusal and one success it is 2, while connection(0) is the successful one.
            urls_.push_back(url);
            if (refusals_ > 0) {
                --refusals_;
                changed_.notify_all();
                co_return fail("refused");
            }
            t = std::make_shared<ScriptedTransport>(ex_);
            made_.push_back(t);
            changed_.notify_all();
        }
        co_return std::shared_ptr<WsTransport>(t);
    }

    // Adds to what is left: two calls with 1 refuse the next two attempts.
    void refuse_next(int n) {
        std::lock_guard lock(mu_);
        refusals_ += n;
    }
    std::size_t attempts() {
        std::lock_guard lock(mu_);
        return urls_.size();
    }
    std::vector<std::string> urls() {
        std::lock_guard lock(mu_);
        return urls_;
    }
    // The n-th connection made (0-based), waiting for it.
    std::shared_ptr<ScriptedTransport> connection(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        if (!changed_.wait_for(lock, limit, [&] { return made_.size() > n; })) return nullptr;
        return made_[n];
    }
    bool wait_attempts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, limit, [&] { return urls_.size() >= n; });
    }

private:
    asio::any_io_executor ex_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
    std::vector<std::shared_ptr<ScriptedTransport>> made_;
    int refusals_ = 0;
};

}  // namespace tarnik::testing
