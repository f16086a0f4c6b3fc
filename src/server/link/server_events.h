#pragma once
// The server-event dispatcher: each text frame of the link becomes an interface event, a peer
// message for the incoming handler, or nothing. Bad frames (unreadable, unknown type,
// envelopes that do not read) are dropped, at most with a
// debug record; nothing here can stop the reader.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "crypto/envelope.h"
#include "messaging/peer_message.h"
#include "server/records/records.h"

namespace tarnik {

class App;

inline constexpr const char* kUnknownNickname = "Неизвестный";

struct FrameSinks {
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
    std::function<void(PeerMessage message)> peer;
    // Whether a key may ring the user (an unblocked contact); unset lets every caller through.
    std::function<bool(const std::string& caller_pk)> may_call;
};

// What a relayed message frame ("message") carries, by the kind its payload names.
struct RelayedGift {};        // the frame's payload becomes the gift event as it came
struct RelayedNudge {
    std::string sender_pk;
};
struct RelayedNoEnvelope {};  // a message whose content is no envelope: noted and dropped
// std::monostate: no sender, dropped without a word.
using RelayedMessage =
    std::variant<std::monostate, RelayedGift, RelayedNudge, RelayedNoEnvelope, StickerMessage, DirectMessage>;

// One text frame of the link, read once. A relayed message is taken apart with it, so that its
// envelope can be opened on another thread and nothing of the frame is read again.
struct ServerFrame {
    WsEnvelope frame;
    std::optional<RelayedMessage> relayed;  // set for a relayed message frame
};

// Nothing for a frame that does not read (it is dropped).
std::optional<ServerFrame> read_server_frame(std::string_view text);

// The direct message a frame relays, or null for every other frame.
DirectMessage* relayed_direct_message(ServerFrame& frame);

// Frames that only tell a state (typing, presence) are limited per frame type, so that a
// flood cannot swamp the interface. A state over the limit is not lost but parked, the
// latest per sender replacing an earlier one, and emitted by release() once the limit allows:
// what the page shows in the end is each sender's last state. Every other frame passes;
// the receive pipeline's bounded backlog holds the reader back instead. Safe from one reader
// at a time.
class FloodGuard {
public:
    struct Limits {
        double per_second = 50;
        double burst = 200;
        // Senders with a parked state; a state from one more sender is dropped (the sender's
        // next one tells it again).
        std::size_t max_parked = 1024;
    };
    explicit FloodGuard(Clock& clock) : FloodGuard(clock, Limits{}) {}
    FloodGuard(Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}

    // True when a state frame may be emitted now. Otherwise the event is parked under `key`
    // (one per sender and place), replacing what was parked there.
    bool admit_state(const std::string& type, const std::string& key, const std::string& event,
                     const nlohmann::json& payload);
    // Emits the parked states the limit now allows, oldest first.
    void release(const std::function<void(const std::string&, const nlohmann::json&)>& emit);
    std::size_t parked() const;

private:
    struct Bucket {
        double tokens = 0;
        Clock::SteadyTime last{};
    };
    struct Parked {
        std::string type, key, event;
        nlohmann::json payload;
    };
    bool take_token(const std::string& type);

    Clock& clock_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::map<std::string, Bucket, std::less<>> buckets_;
    std::map<std::uint64_t, Parked> parked_;     // by the order they were parked
    std::map<std::string, std::uint64_t> slots_;  // key -> its entry in parked_
    std::uint64_t next_slot_ = 0;
};

// One frame, read or as text. `guard` may be null (no flood limit).
void dispatch_server_frame(ServerFrame frame, const FrameSinks& sinks, FloodGuard* guard = nullptr);
void dispatch_server_frame(std::string_view text, const FrameSinks& sinks, FloodGuard* guard = nullptr);

// The program's dispatcher: events go to every window, peer messages to handle_peer_message.
void handle_server_event(App& app, ServerFrame frame, FloodGuard* guard = nullptr);
void handle_server_event(App& app, std::string_view text, FloodGuard* guard = nullptr);
// The guard's parked states that may go now, to every window.
void release_parked_states(App& app, FloodGuard& guard);

}  // namespace tarnik
