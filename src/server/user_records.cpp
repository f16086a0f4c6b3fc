/*
 * Converts two records, users and contact requests, between JSON objects and structs. Each has a
 * descriptor naming its fields and their kinds, a reader that fills the struct from an object, and
 * a writer that produces JSON again. The key lists are kept by hand, so a new field has to go into
 * the descriptor, the reader and the writer together. The readers make no checks of their own:
 * they rely on the lookup and conversion calls to throw.
 */
#include "server/user_records.h"

namespace tarnik {
namespace {

using strict::Kind;

// Null becomes an empty optional while an empty string stays a present value, so the two remain
// distinct after reading.
std::optional<std::string> optional_text(const strict::Json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

}  // namespace

const strict::RecordDesc& ServerUser::descriptor() {
    static const strict::RecordDesc desc{"ServerUser",
                                         {{"public_key", Kind::Text},
                                          {"nickname", Kind::Text},
                                          {"avatar_url", Kind::Text},
                                          {"status_text", Kind::Text},
                                          {"custom_id", Kind::Text, /*optional=*/true},
                                          {"is_verified", Kind::Bool},
                                          {"is_online", Kind::Bool},
                                          {"last_seen", Kind::Text}}};
    return desc;
}

// custom_id is fetched with at() like the rest, so an absent optional field must already be an
// explicit null here; a missing key throws.
ServerUser ServerUser::from_normal(const strict::Json& n) {
    ServerUser u;
    u.public_key = n.at("public_key").get<std::string>();
    u.nickname = n.at("nickname").get<std::string>();
    u.avatar_url = n.at("avatar_url").get<std::string>();
    u.status_text = n.at("status_text").get<std::string>();
    u.custom_id = optional_text(n.at("custom_id"));
    u.is_verified = n.at("is_verified").get<bool>();
    u.is_online = n.at("is_online").get<bool>();
    u.last_seen = n.at("last_seen").get<std::string>();
    return u;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json ServerUser::to_json() const {
    nlohmann::ordered_json j;
    j["public_key"] = public_key;
    j["nickname"] = nickname;
    j["avatar_url"] = avatar_url;
    j["status_text"] = status_text;
    j["custom_id"] = optional_text_json(custom_id);
    j["is_verified"] = is_verified;
    j["is_online"] = is_online;
    j["last_seen"] = last_seen;
    return j;
}

const strict::RecordDesc& ServerContactRequest::descriptor() {
    static const strict::RecordDesc desc{"ServerContactRequest",
                                         {{"from_pk", Kind::Text},
                                          {"nickname", Kind::Text},
                                          {"avatar_url", Kind::Text},
                                          {"message", Kind::Text, /*optional=*/true}}};
    return desc;
}

ServerContactRequest ServerContactRequest::from_normal(const strict::Json& n) {
    ServerContactRequest r;
    r.from_pk = n.at("from_pk").get<std::string>();
    r.nickname = n.at("nickname").get<std::string>();
    r.avatar_url = n.at("avatar_url").get<std::string>();
    r.message = optional_text(n.at("message"));
    return r;
}

nlohmann::ordered_json ServerContactRequest::to_json() const {
    nlohmann::ordered_json j;
    j["from_pk"] = from_pk;
    j["nickname"] = nickname;
    j["avatar_url"] = avatar_url;
    j["message"] = optional_text_json(message);
    return j;
}

}  // namespace tarnik
