// The completion token of the transport's Beast code: an awaited operation hands back its error
// code with its results instead of throwing. Written once because http_client.cpp and
// ws_transport.cpp compile in one combined translation unit.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnik::transport {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tarnik::transport
