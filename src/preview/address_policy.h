#pragma once
// Which network addresses an outgoing fetch on behalf of a page may reach. A link in a message
// comes from a peer: fetching it must not become a way into the user's own network, so only
// publicly routable unicast addresses are admitted.
#include <functional>

#include <boost/asio/ip/address.hpp>

namespace tarnik::preview {

// Decides for one resolved address. The product always uses is_public_address; tests of the
// fetch path hand in a policy that also admits their loopback server.
using AddressPolicy = std::function<bool(const boost::asio::ip::address&)>;

// False for loopback, unspecified, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared
// (100.64/10), link-local (169.254/16, fe80::/10), multicast, broadcast, reserved and
// documentation ranges, and for IPv6 forms that carry such an IPv4 address (mapped,
// compatible, NAT64, 6to4). IPv6 is admitted only inside global unicast 2000::/3.
bool is_public_address(const boost::asio::ip::address& address);

}  // namespace tarnik::preview
