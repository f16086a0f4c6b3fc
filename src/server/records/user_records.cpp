/*
 * Ties a user profile and a contact request to their JSON keys; the macro turns each table into a
 * descriptor, a reader and a writer that share its names and order.
 */
#include "server/records/user_records.h"

#include "server/records/record_fields.h"

namespace tarnik {

using namespace record_fields;

namespace {
// custom_id is the one optional member: null becomes nullopt and is written as null, while an
// empty string stays an empty string.
constexpr auto kServerUserFields =
    std::make_tuple(field("public_key", &ServerUser::public_key), field("nickname", &ServerUser::nickname),
                    field("avatar_url", &ServerUser::avatar_url), field("status_text", &ServerUser::status_text),
                    field("custom_id", &ServerUser::custom_id), field("is_verified", &ServerUser::is_verified),
                    field("is_online", &ServerUser::is_online), field("last_seen", &ServerUser::last_seen));
}  // namespace

TARNIK_RECORD(ServerUser, kServerUserFields)

namespace {
constexpr auto kServerContactRequestFields = std::make_tuple(
    field("from_pk", &ServerContactRequest::from_pk), field("nickname", &ServerContactRequest::nickname),
    field("avatar_url", &ServerContactRequest::avatar_url), field("message", &ServerContactRequest::message));
}  // namespace

TARNIK_RECORD(ServerContactRequest, kServerContactRequestFields)

}  // namespace tarnik
