// Text frames of the server socket through the frame dispatcher, with sinks of the target's
// own instead of the program (the dispatcher needs nothing else) and a flood guard on a manual
// clock. The input is a run of frames, one per line, 100 ms apart. Nothing may crash; every
// event must be writable to a page, every peer message must be one the incoming handler
// reads, a relayed envelope must be the one read apart for the receive pipeline, and once the
// guard has let its parked states go each sender's last typing or presence state must be the
// last one the page saw.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "crypto/envelope.h"
#include "server/records/records.h"
#include "server/link/server_events.h"

namespace {

using nlohmann::json;

void check(bool ok) {
    if (!ok) std::abort();
}

std::string text_or_empty(const json& payload, const char* key) {
    if (!payload.is_object()) return {};
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The state a frame tells, under the key the page tells senders apart by, or none.
std::optional<std::string> state_key(const std::string& event, const json& payload) {
    if (event == "contact-status") return "presence\n" + text_or_empty(payload, "pk");
    if (event == "typing") {
        std::string sender = text_or_empty(payload, "sender_pk");
        if (!payload.is_object() || !payload.contains("sender_pk") || !payload["sender_pk"].is_string()) {
            sender = text_or_empty(payload, "from_pk");
        }
        return "typing\n" + sender + '\n' + text_or_empty(payload, "chat_id");
    }
    return std::nullopt;
}

struct Seen {
    std::map<std::string, json> last_shown;  // by state key: what the page saw last
    std::vector<tarnik::PeerMessage> peers;
};

tarnik::FrameSinks sinks_for(Seen& seen) {
    return tarnik::FrameSinks{
        [&seen](const std::string& event, const json& payload) {
            check(!event.empty());
            // The bridge and the desktop shell write payloads as JSON text.
            (void)payload.dump();
            if (auto key = state_key(event, payload)) seen.last_shown[*key] = payload;
        },
        [&seen](tarnik::PeerMessage message) {
            // Every kind names its sender.
            if (auto* sticker = std::get_if<tarnik::StickerMessage>(&message)) check(!sticker->sender_pk.empty());
            if (auto* request = std::get_if<tarnik::ContactRequestMessage>(&message)) check(!request->sender_pk.empty());
            if (auto* accept = std::get_if<tarnik::ContactAcceptMessage>(&message)) check(!accept->from_pk.empty());
            seen.peers.push_back(std::move(message));
        },
    };
}

// What each frame, seen alone and unlimited, shows as a state: the last one per key is what
// the guarded run must end with.
void note_state(std::string_view frame, std::map<std::string, json>& last) {
    Seen alone;
    tarnik::dispatch_server_frame(frame, sinks_for(alone), nullptr);
    for (auto& [key, payload] : alone.last_shown) last[key] = payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tarnik::ManualClock clock;
    // Small enough that a short run of frames goes over it; room to park every sender.
    tarnik::FloodGuard guard(clock, tarnik::FloodGuard::Limits{10, 3, 1024});
    Seen seen;
    const auto sinks = sinks_for(seen);
    std::map<std::string, json> expected;

    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view frame = input.substr(start, end - start);
        start = end + 1;

        const std::size_t peers_before = seen.peers.size();
        tarnik::dispatch_server_frame(frame, sinks, &guard);
        note_state(frame, expected);

        // The receive pipeline opens a relayed envelope apart and must find the same one.
        auto read = tarnik::read_server_frame(frame);
        const tarnik::DirectMessage* direct = read ? tarnik::relayed_direct_message(*read) : nullptr;
        if (direct) {
            check(seen.peers.size() == peers_before + 1);
            const auto* delivered = std::get_if<tarnik::DirectMessage>(&seen.peers.back());
            check(delivered != nullptr && delivered->envelope == direct->envelope);
        } else if (seen.peers.size() > peers_before) {
            check(!std::holds_alternative<tarnik::DirectMessage>(seen.peers.back()));
        }
        clock.advance(std::chrono::milliseconds(100));
        guard.release(sinks.emit);
    }

    // Enough time for every parked state to go out, a burst at a time.
    for (int i = 0; i < 1024 && guard.parked() > 0; ++i) {
        clock.advance(std::chrono::seconds(1));
        guard.release(sinks.emit);
    }
    check(guard.parked() == 0);
    check(seen.last_shown == expected);
    return 0;
}
