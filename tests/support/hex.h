// Hex helpers for crypto test vectors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnik::test {

using Bytes = std::vector<std::uint8_t>;

// Takes hex digits in either case, two per byte, high half first. The digits are not checked, so
// the caller must pass nothing else.
inline Bytes unhex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    Bytes out;
    // The bound i + 1 leaves out an unpaired last digit: "abc" gives the single byte AB, and empty
    // input gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

inline std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // The high half goes first, matching unhex: 2F becomes "2f".
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace tarnik::test
