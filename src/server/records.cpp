#include "server/records.h"

namespace tarnik {

const strict::RecordDesc& WsEnvelope::descriptor() {
    static const strict::RecordDesc desc{"WsEnvelope",
                                         {{"type", strict::Kind::Text}, {"payload", strict::Kind::Value}}};
    return desc;
}

WsEnvelope WsEnvelope::from_normal(const strict::Json& normal) {
    return WsEnvelope{normal.at("type").get<std::string>(), normal.at("payload")};
}

const strict::RecordDesc& ServerStatus::descriptor() {
    static const strict::RecordDesc desc{"ServerStatus",
                                         {{"connected", strict::Kind::Bool},
                                          {"authenticated", strict::Kind::Bool},
                                          {"public_key", strict::Kind::Text, /*optional=*/true}}};
    return desc;
}

ServerStatus ServerStatus::from_normal(const strict::Json& normal) {
    ServerStatus s;
    s.connected = normal.at("connected").get<bool>();
    s.authenticated = normal.at("authenticated").get<bool>();
    if (const auto& pk = normal.at("public_key"); !pk.is_null()) s.public_key = pk.get<std::string>();
    return s;
}

nlohmann::ordered_json ServerStatus::to_json() const {
    nlohmann::ordered_json j;
    j["connected"] = connected;
    j["authenticated"] = authenticated;
    j["public_key"] = optional_text_json(public_key);
    return j;
}

std::string write_json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarnik
