#pragma once
// The store: sticker packs with their stickers, gifts on offer, gifts received, the outcome
// of a purchase, and the catalogue handed to the interface in one piece (written only).
// Prices and amounts are written in their shortest round-trip form with a fraction or an
// exponent ("5.0"); a non-finite value is written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/records/records.h"

namespace tarnik {

struct ServerSticker {
    std::string id;
    std::string pack_id;
    std::string file_url;
    std::string emoji;
    std::int32_t sort_order = 0;

    static const strict::RecordDesc& descriptor();
    static ServerSticker from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

struct ServerStickerPack {
    std::string id;
    std::string name;
    std::string description;
    std::string cover_url;
    double price = 0;
    bool is_free = false;
    bool is_active = false;
    std::vector<ServerSticker> stickers;  // in the server's order
    bool is_purchased = false;

    static const strict::RecordDesc& descriptor();
    static ServerStickerPack from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

struct ServerGift {
    std::string id;
    std::string name;
    std::string description;
    std::string image_url;
    double price = 0;
    bool is_active = false;

    static const strict::RecordDesc& descriptor();
    static ServerGift from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

struct ServerUserGift {
    std::string id;
    ServerGift gift;
    std::string from_pk;
    std::string from_name;
    std::optional<std::string> message;
    bool is_visible = false;
    std::string sent_at;  // the server's own text

    static const strict::RecordDesc& descriptor();
    static ServerUserGift from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

struct PaymentResult {
    std::string id;
    std::string status;  // as the server names it; not looked at here
    double amount = 0;
    std::string currency;
    std::string type;
    std::optional<std::string> item_id;

    static const strict::RecordDesc& descriptor();
    static PaymentResult from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

// Assembled by the store command from three lists; never read.
struct StoreData {
    std::vector<ServerStickerPack> sticker_packs;
    std::vector<ServerGift> gifts;
    std::vector<ServerStickerPack> my_sticker_packs;

    nlohmann::ordered_json to_json() const;
};

}  // namespace tarnik
