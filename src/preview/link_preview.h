#pragma once
// fetch_link_preview: one guarded fetch of the page a message links to, read into a preview
// card (see page_meta.h). Nothing is kept between calls.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "preview/http_fetch.h"

namespace tarnik::preview {

// The options the product uses: 8 s, public addresses only, TARNIK_CA_FILE as extra CA.
FetchOptions product_fetch_options();

boost::asio::awaitable<Result<nlohmann::json>> fetch_link_preview(std::string url, FetchOptions options);

}  // namespace tarnik::preview
