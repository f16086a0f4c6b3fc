#pragma once
// The user's identity: one 32-byte seed from which every key is derived.
#include <array>
#include <cstdint>
#include <string>

#include <openssl/crypto.h>

namespace tarnik {

struct IdentityKeyPair {
    std::array<std::uint8_t, 32> seed{};        // secret; wiped when the value dies
    std::array<std::uint8_t, 32> public_key{};  // Ed25519 public key

    IdentityKeyPair() = default;
    IdentityKeyPair(const IdentityKeyPair&) = default;
    IdentityKeyPair& operator=(const IdentityKeyPair&) = default;
    ~IdentityKeyPair() { OPENSSL_cleanse(seed.data(), seed.size()); }
};

// The loaded identity as the interface shows it.
struct OwnProfile {
    std::string nickname;
    std::string public_key;  // Base58 text

    bool operator==(const OwnProfile&) const = default;
};

struct Identity {
    std::string nickname;
    std::string public_key;  // Base58 text of keys.public_key
    IdentityKeyPair keys;
};

}  // namespace tarnik
