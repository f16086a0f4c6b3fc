/*
 * Gives the socket frame and the link status their field tables, and turns ordered JSON into text.
 */
#include "server/records/records.h"

#include "server/records/record_fields.h"

namespace tarnik {

using namespace record_fields;

namespace {
constexpr auto kWsEnvelopeFields =
    std::make_tuple(field("type", &WsEnvelope::type), field("payload", &WsEnvelope::payload));
constexpr auto kServerStatusFields =
    std::make_tuple(field("connected", &ServerStatus::connected), field("authenticated", &ServerStatus::authenticated),
                    field("public_key", &ServerStatus::public_key));
}  // namespace

// The read-only form of the macro: WsEnvelope declares no to_json(), so TARNIK_RECORD would not
// compile here.
TARNIK_READ_RECORD(WsEnvelope, kWsEnvelopeFields)

TARNIK_RECORD(ServerStatus, kServerStatusFields)

std::string write_json_text(const nlohmann::ordered_json& value) {
    // Without `replace`, dump() would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarnik
