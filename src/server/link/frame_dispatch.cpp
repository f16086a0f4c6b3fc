// The frame table, the flood guard and the dispatch of one frame: everything of the dispatcher
// that needs no running program, so that it can be driven alone (tests, fuzzing).
#include "server/link/server_events.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/log.h"
#include "crypto/envelope.h"
#include "server/org/org_events.h"
#include "server/records/records.h"

namespace tarnik {
namespace {

// How a frame type is handled: as_is forwards the payload unchanged, nothing swallows the frame,
// and message is taken apart at reading. The other four act only when the payload names a
// non-empty peer key.
enum class Action { as_is, nothing, message, presence, contact_accept, contact_request, call_invite };

struct Row {
    Action action;
    // Null for the rows whose handling does not read it: ping, message and contact_request.
    const char* event;
};

// Built once, on the first call. The string_view keys point at literals, so they stay valid for
// the whole run.
const std::unordered_map<std::string_view, Row>& frame_table() {
    static const std::unordered_map<std::string_view, Row> table{
        {"read", {Action::as_is, "read-receipt-server"}},
        {"gift", {Action::as_is, "gift-received"}},
        {"ping", {Action::nothing, nullptr}},
        {"typing", {Action::as_is, "typing"}},
        {"message", {Action::message, nullptr}},
        {"presence", {Action::presence, "contact-status"}},
        {"call_ice", {Action::as_is, "call-ice"}},
        {"pin_update", {Action::as_is, "pin-update"}},
        {"call_invite", {Action::call_invite, "call-invite"}},
        {"call_answer", {Action::as_is, "call-answer"}},
        {"call_hangup", {Action::as_is, "call-hangup"}},
        {"poll_update", {Action::as_is, "poll-update"}},
        {"contact_accept", {Action::contact_accept, "contact-accepted"}},
        {"contact_request", {Action::contact_request, nullptr}},
    };
    return table;
}

// A key read as text: missing, not a string, or a payload that is no object counts as absent.
std::optional<std::string> text_of(const nlohmann::json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A sink left unset drops the event, so a caller can supply only the sinks it wants.
void emit(const FrameSinks& sinks, const char* event, const nlohmann::json& payload) {
    if (sinks.emit) sinks.emit(event, payload);
}

void peer(const FrameSinks& sinks, PeerMessage message) {
    if (sinks.peer) sinks.peer(std::move(message));
}

// A relayed message's payload, by the kind it names.
RelayedMessage read_relayed(const nlohmann::json& payload) {
    // The sender is checked before the kind, so even a gift without a sender_pk ends as monostate,
    // which is dropped without a log line.
    std::string sender_pk = text_of(payload, "sender_pk").value_or("");
    if (sender_pk.empty()) return std::monostate{};
    std::string content = text_of(payload, "content").value_or("");
    // A missing or non-text type counts as "text". That and every kind not named below go on to
    // the envelope parser.
    const std::string kind = text_of(payload, "type").value_or("text");
    if (kind == "gift") return RelayedGift{};
    if (kind == "sticker") return StickerMessage{std::move(sender_pk), text_of(payload, "sticker_id"), std::move(content)};
    if (kind == "nudge") return RelayedNudge{std::move(sender_pk)};
    auto envelope = parse_encrypted_message(content);
    if (!envelope) return RelayedNoEnvelope{};
    return DirectMessage{std::move(*envelope)};
}

// Picks a visitor's call operator for each kind of the variant.
template <class... Kinds>
struct OnKind : Kinds... {
    using Kinds::operator()...;
};
// Lets OnKind{...} take its base classes from the lambdas passed to it.
template <class... Kinds>
OnKind(Kinds...) -> OnKind<Kinds...>;

// Taken by value so that the sticker and direct visitors can move the message into the sink. A
// gift passes on the original payload, a nudge only the sender's key.
void deliver_relayed(RelayedMessage relayed, const nlohmann::json& payload, const FrameSinks& sinks) {
    std::visit(OnKind{
                   [](std::monostate) {},
                   [&](RelayedGift) { emit(sinks, "gift-received", payload); },
                   [&](RelayedNudge& nudge) { emit(sinks, "nudge", nlohmann::json{{"sender_pk", nudge.sender_pk}}); },
                   [](RelayedNoEnvelope) {
                       log::server().debug("Server WS: dropped a message frame whose content is no envelope");
                   },
                   [&](StickerMessage& sticker) { peer(sinks, std::move(sticker)); },
                   [&](DirectMessage& direct) { peer(sinks, std::move(direct)); },
               },
               relayed);
}

}  // namespace

// A token bucket for each frame type, shared by all senders of that type. mutex_ must be held:
// admit_state and release lock it before calling. A refused call still adds the refill and moves
// the time stamp, so fractions of a token build up over several calls.
bool FloodGuard::take_token(const std::string& type) {
    const auto now = clock_.steady_now();
    auto [it, inserted] = buckets_.try_emplace(type);
    Bucket& b = it->second;
    if (inserted) {
        b.tokens = limits_.burst;
    } else {
        const double elapsed = std::chrono::duration<double>(now - b.last).count();
        // With a burst of 10 and 5 per second, 9 tokens after 0.4 s become min(10, 9 + 2) = 10. A
        // negative time gap adds nothing.
        b.tokens = std::min(limits_.burst, b.tokens + std::max(0.0, elapsed) * limits_.per_second);
    }
    b.last = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

// True means the caller emits the state now. False means it must not: the state is parked until
// release hands it out, or dropped.
bool FloodGuard::admit_state(const std::string& type, const std::string& key, const std::string& event,
                             const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    auto slot = slots_.find(key);
    // Nothing of this sender may overtake a parked state of the same sender: the newer one
    // takes the parked one's place in the queue (at its end).
    if (slot == slots_.end() && take_token(type)) return true;
    // A key that is already parked skips the size limit, since it gives up its old place first.
    // Only a new key can be dropped when the queue is full.
    if (slot != slots_.end()) {
        parked_.erase(slot->second);
        slots_.erase(slot);
    } else if (slots_.size() >= limits_.max_parked) {
        log::server().debug("Server WS: flood of {} frames from many senders, one dropped", type);
        return false;
    }
    // Growing numbers put the newest state last. parked_ and slots_ change together, so each
    // parked key has one entry in both.
    const std::uint64_t n = next_slot_++;
    parked_.emplace(n, Parked{type, key, event, payload});
    slots_.emplace(key, n);
    return false;
}

// Spends the tokens regained so far on the parked states. A type without a token is skipped
// instead of ending the walk, because another type has its own bucket. The due states are
// collected under the lock and emitted after it, so emit does not run with mutex_ held.
void FloodGuard::release(const std::function<void(const std::string&, const nlohmann::json&)>& emit) {
    std::vector<Parked> due;
    {
        std::lock_guard lock(mutex_);
        for (auto it = parked_.begin(); it != parked_.end();) {
            if (!take_token(it->second.type)) {
                ++it;
                continue;
            }
            // The key has to be used before the next line moves the entry away.
            slots_.erase(it->second.key);
            due.push_back(std::move(it->second));
            it = parked_.erase(it);
        }
    }
    for (const auto& p : due) emit(p.event, p.payload);
}

std::size_t FloodGuard::parked() const {
    std::lock_guard lock(mutex_);
    return parked_.size();
}

// Relayed payloads are parsed here, so a caller can look at the result through
// relayed_direct_message and then dispatch the same frame without a second parse.
std::optional<ServerFrame> read_server_frame(std::string_view text) {
    auto frame = read_server_record<WsEnvelope>(text);
    if (!frame) return std::nullopt;
    ServerFrame out{std::move(*frame), std::nullopt};
    const auto& table = frame_table();
    if (auto row = table.find(out.frame.type); row != table.end() && row->second.action == Action::message) {
        out.relayed = read_relayed(out.frame.payload);
    }
    return out;
}

// The pointer leads into `frame` and must not be used once the frame has been moved or destroyed.
DirectMessage* relayed_direct_message(ServerFrame& frame) {
    return frame.relayed ? std::get_if<DirectMessage>(&*frame.relayed) : nullptr;
}

void dispatch_server_frame(std::string_view text, const FrameSinks& sinks, FloodGuard* guard) {
    auto frame = read_server_frame(text);
    if (!frame) return;
    dispatch_server_frame(std::move(*frame), sinks, guard);
}

// Relayed messages go first, then the frame table, then the organisation events, so a type in the
// table is not offered to org_frame_event. With a null guard, typing and presence states go out at
// once.
void dispatch_server_frame(ServerFrame read, const FrameSinks& sinks, FloodGuard* guard) {
    // A relayed message was taken apart when it was read.
    if (read.relayed) return deliver_relayed(std::move(*read.relayed), read.frame.payload, sinks);
    const WsEnvelope* frame = &read.frame;
    const auto& table = frame_table();
    auto row = table.find(frame->type);
    // The organisation workspace names its own frames and events.
    auto org_event = row == table.end() ? org::org_frame_event(frame->type, frame->payload) : std::nullopt;
    if (row == table.end() && !org_event) {
        log::server().debug("Unknown server WS event: {}", frame->type);
        return;
    }
    if (org_event) {
        if (frame->type == "org_typing" && guard) {
            // Sender and channel are both in the key, so one person typing in two channels can
            // hold two parked states. The newline keeps the parts apart: "ab" + "c" differs from
            // "a" + "bc".
            const std::string key = frame->type + '\n' + text_of(frame->payload, "sender_pk").value_or("") + '\n' +
                                    text_of(frame->payload, "channel_id").value_or("");
            if (!guard->admit_state(frame->type, key, org_event->first, org_event->second)) return;
        }
        if (sinks.emit) sinks.emit(org_event->first, org_event->second);
        return;
    }
    const Row& r = row->second;
    const nlohmann::json& payload = frame->payload;
    switch (r.action) {
        case Action::nothing:
            return;
        case Action::as_is:
            if (frame->type == "typing" && guard) {
                // from_pk counts only when sender_pk is absent or not text; an empty sender_pk is
                // kept.
                const std::string sender =
                    text_of(payload, "sender_pk").value_or(text_of(payload, "from_pk").value_or(""));
                const std::string key = "typing\n" + sender + '\n' + text_of(payload, "chat_id").value_or("");
                if (!guard->admit_state(frame->type, key, r.event, payload)) return;
            }
            emit(sinks, r.event, payload);
            return;
        case Action::presence: {
            const std::string pk = text_of(payload, "user_pk").value_or("");
            if (pk.empty()) return;
            // Built anew from the key and status alone; a missing or non-text status becomes
            // "offline".
            nlohmann::json status{{"avatar", ""},
                                  {"pk", pk},
                                  {"status", text_of(payload, "status").value_or("offline")},
                                  {"status_text", ""}};
            // The guard gets the rebuilt status, not the payload, so a parked state released later
            // has the same shape as one emitted here.
            if (guard && !guard->admit_state(frame->type, "presence\n" + pk, r.event, status)) return;
            emit(sinks, r.event, status);
            return;
        }
        case Action::contact_accept: {
            const std::string pk = text_of(payload, "from_pk").value_or("");
            if (pk.empty()) return;
            const std::string nickname = text_of(payload, "nickname").value_or("");
            // Stored first, so that a page reloading its contacts on the event finds the peer.
            peer(sinks, ContactAcceptMessage{pk, nickname});
            emit(sinks, r.event, nlohmann::json{{"nickname", nickname}, {"pk", pk}});
            return;
        }
        case Action::call_invite: {
            // A call rings only from a contact the user has not blocked, as only their
            // messages reach the user; an invitation without a caller cannot be answered.
            const std::string pk = text_of(payload, "from_pk").value_or("");
            // The empty key is refused before may_call is asked. Without a may_call sink, an
            // invitation that names a caller goes through.
            if (pk.empty() || (sinks.may_call && !sinks.may_call(pk))) {
                log::server().debug("Server WS: a call invitation from a key that may not call was dropped");
                return;
            }
            emit(sinks, r.event, payload);
            return;
        }
        case Action::contact_request: {
            const std::string pk = text_of(payload, "from_pk").value_or("");
            if (pk.empty()) return;
            // A request without a nickname gets kUnknownNickname, whereas an acceptance passes on
            // the empty text.
            peer(sinks, ContactRequestMessage{pk, text_of(payload, "nickname").value_or(kUnknownNickname)});
            return;
        }
        case Action::message:
            // Read with the frame (read_server_frame): never here.
            return;
    }
}

}  // namespace tarnik
