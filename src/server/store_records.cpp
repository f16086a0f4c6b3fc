/*
 * Turns the store's JSON answers into typed records and writes those records back out as JSON for
 * the caller. A descriptor states each server record's fields and kinds, from_normal reads a value
 * that already has that shape, and to_json writes the fields in a fixed order. The three must
 * agree on names and types, so a new field has to be added to all of them. Packs and user gifts
 * contain other records and hand those parts to the inner record's own functions. StoreData is
 * only written, since it is put together from separate answers.
 */
#include "server/store_records.h"

#include <cmath>

namespace tarnik {
namespace {

using strict::Kind;

// Null is the one sign of absence: an empty string stays a present, empty text. A value that is
// neither null nor a string makes get throw.
std::optional<std::string> optional_text(const strict::Json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

nlohmann::ordered_json float_json(double v) {
    // The JSON writer already gives the shortest round-trip text with ".0" for whole values;
    // only the non-finite values need handling.
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
}

template <class R>
nlohmann::ordered_json list_json(const std::vector<R>& items) {
    // Starting from an explicit array matters for an empty list: a default value would be written
    // as null instead of [].
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& item : items) a.push_back(item.to_json());
    return a;
}

}  // namespace

// Built on first use and kept until the program ends, which lets ServerStickerPack's descriptor
// store its address.
const strict::RecordDesc& ServerSticker::descriptor() {
    static const strict::RecordDesc desc{"ServerSticker",
                                         {{"id", Kind::Text},
                                          {"pack_id", Kind::Text},
                                          {"file_url", Kind::Text},
                                          {"emoji", Kind::Text},
                                          {"sort_order", Kind::Int32}}};
    return desc;
}

// Expects a value that already fits the descriptor. at throws on a missing key, so a field read
// here but not declared there would turn a sound answer into an exception.
ServerSticker ServerSticker::from_normal(const strict::Json& n) {
    ServerSticker s;
    s.id = n.at("id").get<std::string>();
    s.pack_id = n.at("pack_id").get<std::string>();
    s.file_url = n.at("file_url").get<std::string>();
    s.emoji = n.at("emoji").get<std::string>();
    // get narrows an integer without checking its range, so the bounds rest on the Int32 kind
    // declared in the descriptor.
    s.sort_order = n.at("sort_order").get<std::int32_t>();
    return s;
}

// ordered_json keeps keys in the order they are first assigned, so moving these lines changes the
// text that is produced.
nlohmann::ordered_json ServerSticker::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["pack_id"] = pack_id;
    j["file_url"] = file_url;
    j["emoji"] = emoji;
    j["sort_order"] = sort_order;
    return j;
}

// The call to ServerSticker::descriptor() builds the inner description before this one is
// finished, so the stored pointer refers to a complete object whatever is used first.
const strict::RecordDesc& ServerStickerPack::descriptor() {
    static const strict::RecordDesc desc{"ServerStickerPack",
                                         {{"id", Kind::Text},
                                          {"name", Kind::Text},
                                          {"description", Kind::Text},
                                          {"cover_url", Kind::Text},
                                          {"price", Kind::Float64},
                                          {"is_free", Kind::Bool},
                                          {"is_active", Kind::Bool},
                                          {"stickers", Kind::List, false, &ServerSticker::descriptor()},
                                          {"is_purchased", Kind::Bool}}};
    return desc;
}

ServerStickerPack ServerStickerPack::from_normal(const strict::Json& n) {
    ServerStickerPack p;
    p.id = n.at("id").get<std::string>();
    p.name = n.at("name").get<std::string>();
    p.description = n.at("description").get<std::string>();
    p.cover_url = n.at("cover_url").get<std::string>();
    // A whole number is accepted as well: a price of 3 is read as 3.0 and later written as 3.0.
    p.price = n.at("price").get<double>();
    p.is_free = n.at("is_free").get<bool>();
    p.is_active = n.at("is_active").get<bool>();
    // The inner list is converted as a whole, in contrast to the fields around it, and each
    // sticker keeps its own pack_id next to being nested in the pack.
    p.stickers = records_from_normal_list<ServerSticker>(n.at("stickers"));
    p.is_purchased = n.at("is_purchased").get<bool>();
    return p;
}

nlohmann::ordered_json ServerStickerPack::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["name"] = name;
    j["description"] = description;
    j["cover_url"] = cover_url;
    j["price"] = float_json(price);
    j["is_free"] = is_free;
    j["is_active"] = is_active;
    // A pack without stickers still has this key, with [] as its value.
    j["stickers"] = list_json(stickers);
    j["is_purchased"] = is_purchased;
    return j;
}

// Used in two places: for the catalogue's list of gifts and as the inner record of ServerUserGift.
// A change here therefore alters what both accept.
const strict::RecordDesc& ServerGift::descriptor() {
    static const strict::RecordDesc desc{"ServerGift",
                                         {{"id", Kind::Text},
                                          {"name", Kind::Text},
                                          {"description", Kind::Text},
                                          {"image_url", Kind::Text},
                                          {"price", Kind::Float64},
                                          {"is_active", Kind::Bool}}};
    return desc;
}

ServerGift ServerGift::from_normal(const strict::Json& n) {
    ServerGift g;
    g.id = n.at("id").get<std::string>();
    g.name = n.at("name").get<std::string>();
    g.description = n.at("description").get<std::string>();
    g.image_url = n.at("image_url").get<std::string>();
    g.price = n.at("price").get<double>();
    g.is_active = n.at("is_active").get<bool>();
    return g;
}

nlohmann::ordered_json ServerGift::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["name"] = name;
    j["description"] = description;
    j["image_url"] = image_url;
    j["price"] = float_json(price);
    j["is_active"] = is_active;
    return j;
}

// The gift is a single nested record, not a list. The false before the pointer is the optional
// flag, so a user gift without its gift does not fit; only the message may be missing.
const strict::RecordDesc& ServerUserGift::descriptor() {
    static const strict::RecordDesc desc{"ServerUserGift",
                                         {{"id", Kind::Text},
                                          {"gift", Kind::Record, false, &ServerGift::descriptor()},
                                          {"from_pk", Kind::Text},
                                          {"from_name", Kind::Text},
                                          {"message", Kind::Text, /*optional=*/true},
                                          {"is_visible", Kind::Bool},
                                          {"sent_at", Kind::Text}}};
    return desc;
}

ServerUserGift ServerUserGift::from_normal(const strict::Json& n) {
    ServerUserGift g;
    g.id = n.at("id").get<std::string>();
    // The nested object is passed on whole, so the rules for a gift's fields stay in one place.
    g.gift = ServerGift::from_normal(n.at("gift"));
    g.from_pk = n.at("from_pk").get<std::string>();
    g.from_name = n.at("from_name").get<std::string>();
    // Read with at although it is optional: the key has to be there, with null standing for no
    // message.
    g.message = optional_text(n.at("message"));
    g.is_visible = n.at("is_visible").get<bool>();
    // The time stays the text the server sent; it is neither parsed nor converted here.
    g.sent_at = n.at("sent_at").get<std::string>();
    return g;
}

nlohmann::ordered_json ServerUserGift::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["gift"] = gift.to_json();
    j["from_pk"] = from_pk;
    j["from_name"] = from_name;
    // The key is assigned with or without a message, so the set and order of keys is the same for
    // each gift.
    j["message"] = optional_text_json(message);
    j["is_visible"] = is_visible;
    j["sent_at"] = sent_at;
    return j;
}

// The item's id is the one field that may be missing; the status and amount are required.
const strict::RecordDesc& PaymentResult::descriptor() {
    static const strict::RecordDesc desc{"PaymentResult",
                                         {{"id", Kind::Text},
                                          {"status", Kind::Text},
                                          {"amount", Kind::Float64},
                                          {"currency", Kind::Text},
                                          {"type", Kind::Text},
                                          {"item_id", Kind::Text, /*optional=*/true}}};
    return desc;
}

PaymentResult PaymentResult::from_normal(const strict::Json& n) {
    PaymentResult p;
    p.id = n.at("id").get<std::string>();
    p.status = n.at("status").get<std::string>();
    // The amount is taken as it stands, without rounding, and means something only together with
    // the currency read next.
    p.amount = n.at("amount").get<double>();
    p.currency = n.at("currency").get<std::string>();
    p.type = n.at("type").get<std::string>();
    p.item_id = optional_text(n.at("item_id"));
    return p;
}

nlohmann::ordered_json PaymentResult::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["status"] = status;
    // Goes through float_json like the prices, so a non-finite amount becomes null.
    j["amount"] = float_json(amount);
    j["currency"] = currency;
    j["type"] = type;
    j["item_id"] = optional_text_json(item_id);
    return j;
}

// Has no view of which requests failed, as their lists simply arrive empty. With nothing to show,
// the result is still an object with three keys, each holding [].
nlohmann::ordered_json StoreData::to_json() const {
    nlohmann::ordered_json j;
    j["sticker_packs"] = list_json(sticker_packs);
    j["gifts"] = list_json(gifts);
    j["my_sticker_packs"] = list_json(my_sticker_packs);
    return j;
}

}  // namespace tarnik
