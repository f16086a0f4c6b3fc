#include "preview/address_policy.h"

#include <array>
#include <cstdint>

namespace tarnik::preview {
namespace {

struct V4Range {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// Everything that is not ordinary public unicast.
constexpr std::array<V4Range, 16> kBlockedV4{{
    {v4(0, 0, 0, 0), 8},        // "this network"
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // carrier-grade NAT
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local (cloud metadata services live here)
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 88, 99, 0), 24},   // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, broadcast
    {v4(255, 255, 255, 255), 32},
}};

bool public_v4(std::uint32_t a) {
    for (const auto& r : kBlockedV4) {
        const std::uint32_t mask = r.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - r.prefix);
        if ((a & mask) == r.base) return false;
    }
    return true;
}

std::uint32_t v4_at(const std::array<unsigned char, 16>& b, int offset) {
    return static_cast<std::uint32_t>(b[offset]) << 24 | static_cast<std::uint32_t>(b[offset + 1]) << 16 |
           static_cast<std::uint32_t>(b[offset + 2]) << 8 | static_cast<std::uint32_t>(b[offset + 3]);
}

bool all_zero(const std::array<unsigned char, 16>& b, int from, int to) {
    for (int i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

bool public_v6(const boost::asio::ip::address_v6& address) {
    const auto b = address.to_bytes();
    // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible; also :: and ::1) reach IPv4 hosts.
    if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return public_v4(v4_at(b, 12));
    if (all_zero(b, 0, 12)) return false;
    // 64:ff9b::/96 and 64:ff9b:1::/48 translate to the embedded IPv4 address.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
        if (all_zero(b, 4, 12)) return public_v4(v4_at(b, 12));
        return false;
    }
    // Only global unicast; this leaves out fc00::/7, fe80::/10, fec0::/10, ff00::/8, 100::/64.
    if ((b[0] & 0xe0) != 0x20) return false;
    // 2001:db8::/32 documentation, 2001::/32 Teredo (tunnels to arbitrary IPv4), 2001:10::/28
    // ORCHID.
    if (b[0] == 0x20 && b[1] == 0x01) {
        if (b[2] == 0x0d && b[3] == 0xb8) return false;
        if (b[2] == 0x00 && b[3] == 0x00) return false;
        if (b[2] == 0x00 && (b[3] & 0xf0) == 0x10) return false;
    }
    // 2002::/16 6to4 carries the IPv4 address of its relay end.
    if (b[0] == 0x20 && b[1] == 0x02) return public_v4(v4_at(b, 2));
    return true;
}

}  // namespace

bool is_public_address(const boost::asio::ip::address& address) {
    if (address.is_v4()) return public_v4(address.to_v4().to_uint());
    return public_v6(address.to_v6());
}

}  // namespace tarnik::preview
