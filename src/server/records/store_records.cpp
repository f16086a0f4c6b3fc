/*
 * Ties the store's records to their JSON keys through field tables, from which the macro defines
 * each descriptor, reader and writer. Sticker packs and received gifts contain other records, so
 * describing, reading or writing the outer one calls the matching function of the inner one.
 * StoreData stays outside this scheme: it has a writer alone, put together by hand from the list
 * codecs.
 */
#include "server/records/store_records.h"

#include "server/records/record_fields.h"

namespace tarnik {

using namespace record_fields;

namespace {
constexpr auto kServerStickerFields =
    std::make_tuple(field("id", &ServerSticker::id), field("pack_id", &ServerSticker::pack_id),
                    field("file_url", &ServerSticker::file_url), field("emoji", &ServerSticker::emoji),
                    field("sort_order", &ServerSticker::sort_order));
}  // namespace

TARNIK_RECORD(ServerSticker, kServerStickerFields)

namespace {
// stickers is a vector of a record type, so it becomes Kind::List with the ServerSticker
// descriptor nested in it.
constexpr auto kServerStickerPackFields = std::make_tuple(
    field("id", &ServerStickerPack::id), field("name", &ServerStickerPack::name),
    field("description", &ServerStickerPack::description), field("cover_url", &ServerStickerPack::cover_url),
    field("price", &ServerStickerPack::price), field("is_free", &ServerStickerPack::is_free),
    field("is_active", &ServerStickerPack::is_active), field("stickers", &ServerStickerPack::stickers),
    field("is_purchased", &ServerStickerPack::is_purchased));
}  // namespace

TARNIK_RECORD(ServerStickerPack, kServerStickerPackFields)

namespace {
constexpr auto kServerGiftFields =
    std::make_tuple(field("id", &ServerGift::id), field("name", &ServerGift::name),
                    field("description", &ServerGift::description), field("image_url", &ServerGift::image_url),
                    field("price", &ServerGift::price), field("is_active", &ServerGift::is_active));
}  // namespace

TARNIK_RECORD(ServerGift, kServerGiftFields)

namespace {
// gift is a nested object (Kind::Record). message may be null, which reads as nullopt and is
// written back as null; read_fields looks keys up with at(), so the normal form must hold the key
// even then.
constexpr auto kServerUserGiftFields = std::make_tuple(
    field("id", &ServerUserGift::id), field("gift", &ServerUserGift::gift), field("from_pk", &ServerUserGift::from_pk),
    field("from_name", &ServerUserGift::from_name), field("message", &ServerUserGift::message),
    field("is_visible", &ServerUserGift::is_visible), field("sent_at", &ServerUserGift::sent_at));
}  // namespace

TARNIK_RECORD(ServerUserGift, kServerUserGiftFields)

namespace {
constexpr auto kPaymentResultFields =
    std::make_tuple(field("id", &PaymentResult::id), field("status", &PaymentResult::status),
                    field("amount", &PaymentResult::amount), field("currency", &PaymentResult::currency),
                    field("type", &PaymentResult::type), field("item_id", &PaymentResult::item_id));
}  // namespace

TARNIK_RECORD(PaymentResult, kPaymentResultFields)

nlohmann::ordered_json StoreData::to_json() const {
    // Starts as null; the first j[...] turns it into an object.
    nlohmann::ordered_json j;
    // The codec starts from an explicit array, so an empty list is written as [] and not as null.
    j["sticker_packs"] = Codec<std::vector<ServerStickerPack>>::write(sticker_packs);
    j["gifts"] = Codec<std::vector<ServerGift>>::write(gifts);
    j["my_sticker_packs"] = Codec<std::vector<ServerStickerPack>>::write(my_sticker_packs);
    return j;
}

}  // namespace tarnik
