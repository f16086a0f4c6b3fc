#pragma once
// The outgoing queue of one WebSocket connection: many senders, one writer. Putting a message
// in never waits; the writer awaits the next message. Closing lets the writer drain what is
// already queued and then end.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tarnik {

namespace asio = boost::asio;

struct WsMessage {
    enum class Kind { text, pong, ping };
    Kind kind = Kind::text;
    std::string data;
};

class WsQueue {
public:
    explicit WsQueue(asio::any_io_executor executor);
    ~WsQueue();
    WsQueue(const WsQueue&) = delete;
    WsQueue& operator=(const WsQueue&) = delete;

    // False when the queue is closed (the writer has gone or the connection ended).
    bool push(WsMessage message);
    void close();
    bool closed() const;
    // The next message, or none once the queue is closed and empty.
    asio::awaitable<std::optional<WsMessage>> receive();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnik
