#pragma once
// One guarded HTTP(S) GET for link previews. Every hop (the link and each redirect) must be
// http or https; its host is resolved here and each resolved address must pass the address
// policy; the connection goes to exactly that checked address, so a second DNS answer cannot
// swap it. Certificates, host names and SNI are checked against the system roots plus
// TARNIK_CA_FILE. One deadline covers the whole exchange and the body read is capped.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "preview/address_policy.h"

namespace tarnik::preview {

inline constexpr const char* kInvalidLink = "invalid link";
inline constexpr const char* kSchemeRefused = "only http and https links can be fetched";
inline constexpr const char* kAddressRefused = "the link leads to an address that is not public";
inline constexpr const char* kTooManyRedirects = "too many redirects";
inline constexpr const char* kTimedOut = "the request timed out";
inline constexpr const char* kBadCaFile = "cannot read the extra CA file";

inline constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Tarnik/1.0)";

struct FetchOptions {
    std::chrono::milliseconds timeout{8000};
    std::size_t max_body = 0;  // bytes of body read at most; the rest is never downloaded
    int max_redirects = 10;
    AddressPolicy admit = is_public_address;
    // An extra trusted CA (PEM); the product passes TARNIK_CA_FILE.
    std::string extra_ca_file;
};

struct FetchedPage {
    unsigned status = 0;
    std::string content_type;  // raw header value, empty when absent
    std::string body;          // at most max_body bytes
};

// Called with the final response's raw content type before the body is read; an error ends
// the fetch with that error and the body is not downloaded.
using HeadCheck = std::function<Status(const std::string& content_type)>;

boost::asio::awaitable<Result<FetchedPage>> fetch_page(std::string url, FetchOptions options, HeadCheck check_head);

}  // namespace tarnik::preview
