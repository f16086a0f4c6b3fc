#pragma once
// One WebSocket connection to the relay server, behind a small interface: the implementation
// (ws_transport.cpp) is the only translation unit of the program that includes the Beast
// WebSocket stream, and tests put scripted connections in its place.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "server/transport/ws_queue.h"

namespace tarnik {

// Largest incoming message kept: a file travels whole inside one envelope in one frame. A
// larger message is read to its end and dropped; the connection stays up.
inline constexpr std::size_t kMaxIncomingMessageBytes = 64 * 1024 * 1024;

struct WsIncoming {
    enum class Kind { text, binary, closed };
    Kind kind = Kind::closed;
    std::string data;  // the message (text, binary); why the connection ended (closed)
};

class WsTransport {
public:
    virtual ~WsTransport() = default;
    // The next data message; `closed` once the connection has ended (close message, read
    // error, end of stream, or close() from this side). Pings are answered with the same
    // payload as they arrive. Only one task reads.
    virtual asio::awaitable<WsIncoming> read() = 0;
    // Sends one message (text, ping or pong). Only one task writes.
    virtual asio::awaitable<Status> write(WsMessage message) = 0;
    // Ends the connection from any thread; a pending read or write then completes.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Frames of any kind received so far (data, ping, pong): proof that the peer is alive.
    virtual std::uint64_t frames_seen() const = 0;
};

class WsConnector {
public:
    virtual ~WsConnector() = default;
    // Opens TLS and the upgrade to `url` (wss://host[:port]/path?query). The error is the
    // library's own message; it never repeats the URL, which carries the session token.
    virtual asio::awaitable<Result<std::shared_ptr<WsTransport>>> connect(std::string url) = 0;
};

struct WsConnectorConfig {
    std::string ca_file;  // extra trusted CA (PEM), empty for the system roots alone
    std::size_t max_message_bytes = kMaxIncomingMessageBytes;
};

// Certificates and host names are always verified.
std::shared_ptr<WsConnector> make_ws_connector(asio::any_io_executor executor, WsConnectorConfig config);

}  // namespace tarnik
