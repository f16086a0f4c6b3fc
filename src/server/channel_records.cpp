/*
 * Maps two record types between JSON and C++ structs. Each type has a descriptor that names its
 * fields and their kinds, a reader that fills the struct from a JSON object, and a writer that
 * produces one. The three lists are kept by hand and have to agree: a new field needs an entry in
 * each, with the same key and a matching type. Nothing is checked against the descriptor here; it
 * is only handed out.
 */
#include "server/channel_records.h"

namespace tarnik {

using strict::Kind;

// The local static is built on the first call, which C++ makes thread-safe, and the returned
// reference stays valid afterwards.
const strict::RecordDesc& Channel::descriptor() {
    static const strict::RecordDesc desc{"Channel",
                                         {{"id", Kind::Text},
                                          {"owner_pk", Kind::Text},
                                          {"owner_nickname", Kind::Text},
                                          {"name", Kind::Text},
                                          {"description", Kind::Text},
                                          {"avatar_url", Kind::Text},
                                          {"subscriber_count", Kind::Int64},
                                          {"is_verified", Kind::Bool},
                                          {"is_subscribed", Kind::Bool},
                                          {"is_owner", Kind::Bool},
                                          {"created_at", Kind::Text}}};
    return desc;
}

// Every key is required: at() throws on a missing one instead of leaving the default, so the
// object should already match the descriptor.
Channel Channel::from_normal(const strict::Json& n) {
    Channel c;
    c.id = n.at("id").get<std::string>();
    c.owner_pk = n.at("owner_pk").get<std::string>();
    c.owner_nickname = n.at("owner_nickname").get<std::string>();
    c.name = n.at("name").get<std::string>();
    c.description = n.at("description").get<std::string>();
    c.avatar_url = n.at("avatar_url").get<std::string>();
    c.subscriber_count = n.at("subscriber_count").get<std::int64_t>();
    c.is_verified = n.at("is_verified").get<bool>();
    c.is_subscribed = n.at("is_subscribed").get<bool>();
    c.is_owner = n.at("is_owner").get<bool>();
    c.created_at = n.at("created_at").get<std::string>();
    return c;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output; it follows the descriptor.
nlohmann::ordered_json Channel::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["owner_pk"] = owner_pk;
    j["owner_nickname"] = owner_nickname;
    j["name"] = name;
    j["description"] = description;
    j["avatar_url"] = avatar_url;
    j["subscriber_count"] = subscriber_count;
    j["is_verified"] = is_verified;
    j["is_subscribed"] = is_subscribed;
    j["is_owner"] = is_owner;
    j["created_at"] = created_at;
    return j;
}

// Built once and shared, as for Channel. The view count is the only field that is not text.
const strict::RecordDesc& ChannelPost::descriptor() {
    static const strict::RecordDesc desc{"ChannelPost",
                                         {{"id", Kind::Text},
                                          {"channel_id", Kind::Text},
                                          {"channel_name", Kind::Text},
                                          {"author_pk", Kind::Text},
                                          {"content", Kind::Text},
                                          {"content_type", Kind::Text},
                                          {"view_count", Kind::Int64},
                                          {"created_at", Kind::Text}}};
    return desc;
}

// Reads strictly like Channel::from_normal, so an object without channel_name, for example, throws
// rather than giving an empty name.
ChannelPost ChannelPost::from_normal(const strict::Json& n) {
    ChannelPost p;
    p.id = n.at("id").get<std::string>();
    p.channel_id = n.at("channel_id").get<std::string>();
    p.channel_name = n.at("channel_name").get<std::string>();
    p.author_pk = n.at("author_pk").get<std::string>();
    p.content = n.at("content").get<std::string>();
    p.content_type = n.at("content_type").get<std::string>();
    p.view_count = n.at("view_count").get<std::int64_t>();
    p.created_at = n.at("created_at").get<std::string>();
    return p;
}

// Writes all eight fields even when they are empty or zero, so readers can rely on each key being
// there.
nlohmann::ordered_json ChannelPost::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["channel_id"] = channel_id;
    j["channel_name"] = channel_name;
    j["author_pk"] = author_pk;
    j["content"] = content;
    j["content_type"] = content_type;
    j["view_count"] = view_count;
    j["created_at"] = created_at;
    return j;
}

}  // namespace tarnik
