/*
 * Ties the members of Channel and ChannelPost to their JSON keys in one table per record, from
 * which the macro defines descriptor(), from_normal() and to_json(). Table order is both the order
 * of the described fields and the order of the written keys, so moving an entry changes the
 * output.
 */
#include "server/records/channel_records.h"

#include "server/records/record_fields.h"

namespace tarnik {

using namespace record_fields;

namespace {
constexpr auto kChannelFields = std::make_tuple(
    field("id", &Channel::id), field("owner_pk", &Channel::owner_pk), field("owner_nickname", &Channel::owner_nickname),
    field("name", &Channel::name), field("description", &Channel::description),
    field("avatar_url", &Channel::avatar_url), field("subscriber_count", &Channel::subscriber_count),
    field("is_verified", &Channel::is_verified), field("is_subscribed", &Channel::is_subscribed),
    field("is_owner", &Channel::is_owner), field("created_at", &Channel::created_at));
}  // namespace

TARNIK_RECORD(Channel, kChannelFields)

namespace {
// view_count is std::int64_t and so is described as Kind::Int64; the other members are all plain
// text.
constexpr auto kChannelPostFields =
    std::make_tuple(field("id", &ChannelPost::id), field("channel_id", &ChannelPost::channel_id),
                    field("channel_name", &ChannelPost::channel_name), field("author_pk", &ChannelPost::author_pk),
                    field("content", &ChannelPost::content), field("content_type", &ChannelPost::content_type),
                    field("view_count", &ChannelPost::view_count), field("created_at", &ChannelPost::created_at));
}  // namespace

TARNIK_RECORD(ChannelPost, kChannelPostFields)

}  // namespace tarnik
