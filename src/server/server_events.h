#pragma once
// The server-event dispatcher: each text frame of the link becomes an interface event, a peer
// message for the incoming handler, or nothing. Bad frames (unreadable, unknown type,
// envelopes that do not read, floods of interface-only frames) are dropped, at most with a
// debug record; nothing here can stop the reader.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "messaging/envelope.h"
#include "messaging/peer_message.h"

namespace tarnik {

class App;

inline constexpr const char* kUnknownNickname = "Неизвестный";

struct FrameSinks {
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
    std::function<void(const PeerMessage& message)> peer;
};

// Frames that only produce an interface event (typing, presence, receipts, workspace feed)
// are limited per frame type, so that a flood cannot swamp the interface; peer messages and
// contact requests are never dropped here. Safe from one reader at a time.
class FloodGuard {
public:
    struct Limits {
        double per_second = 50;
        double burst = 200;
    };
    explicit FloodGuard(Clock& clock) : FloodGuard(clock, Limits{}) {}
    FloodGuard(Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}
    bool admit(const std::string& type);

private:
    struct Bucket {
        double tokens = 0;
        Clock::SteadyTime last{};
    };
    Clock& clock_;
    Limits limits_;
    std::mutex mutex_;
    std::map<std::string, Bucket, std::less<>> buckets_;
};

// The envelope of a frame that relays a direct message, read apart from the rest of the
// dispatch so that it can be opened on another thread; nothing for every other frame (which
// dispatch_server_frame then handles, dropping it when it does not read).
std::optional<EncryptedMessage> direct_message_envelope(std::string_view text);

// One frame text. `guard` may be null (no flood limit).
void dispatch_server_frame(std::string_view text, const FrameSinks& sinks, FloodGuard* guard = nullptr);

// The program's dispatcher: events go to every window, peer messages to handle_peer_message.
void handle_server_event(App& app, std::string_view text, FloodGuard* guard = nullptr);

}  // namespace tarnik
