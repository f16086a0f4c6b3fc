/*
 * Lists the fields of two records once each, as tuples that pair a JSON name with a member, and
 * derives the descriptor, the reader and, for ServerStatus, the writer from the same tuple. A
 * field added to a tuple so reaches all of them together.
 */
#include "server/records.h"

#include "server/record_fields.h"

namespace tarnik {

using namespace record_fields;

namespace {
constexpr auto kWsEnvelopeFields =
    std::make_tuple(field("type", &WsEnvelope::type), field("payload", &WsEnvelope::payload));
constexpr auto kServerStatusFields =
    std::make_tuple(field("connected", &ServerStatus::connected), field("authenticated", &ServerStatus::authenticated),
                    field("public_key", &ServerStatus::public_key));
}  // namespace

const strict::RecordDesc& WsEnvelope::descriptor() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const strict::RecordDesc desc = make_desc("WsEnvelope", kWsEnvelopeFields);
    return desc;
}

WsEnvelope WsEnvelope::from_normal(const strict::Json& normal) {
    return read_fields<WsEnvelope>(normal, kWsEnvelopeFields);
}

const strict::RecordDesc& ServerStatus::descriptor() {
    static const strict::RecordDesc desc = make_desc("ServerStatus", kServerStatusFields);
    return desc;
}

ServerStatus ServerStatus::from_normal(const strict::Json& normal) {
    return read_fields<ServerStatus>(normal, kServerStatusFields);
}

nlohmann::ordered_json ServerStatus::to_json() const { return write_fields(*this, kServerStatusFields); }

std::string write_json_text(const nlohmann::ordered_json& value) {
    // Invalid UTF-8 is replaced with U+FFFD instead of making dump throw; the -1 keeps the text on
    // one line.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarnik
