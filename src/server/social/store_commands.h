#pragma once
// The store's three catalogue requests, as operations of the server client: each reads the
// session token itself and yields its list or one failure text.
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "server/transport/server_client.h"
#include "server/records/store_records.h"

namespace tarnik::social {

boost::asio::awaitable<Result<std::vector<ServerStickerPack>>> get_sticker_packs(std::shared_ptr<ServerClient> client);
boost::asio::awaitable<Result<std::vector<ServerGift>>> get_gifts(std::shared_ptr<ServerClient> client);
boost::asio::awaitable<Result<std::vector<ServerStickerPack>>> get_my_sticker_packs(std::shared_ptr<ServerClient> client);

}  // namespace tarnik::social
