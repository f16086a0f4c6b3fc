#pragma once
// The user's identity: one 32-byte seed from which every key is derived.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/crypto.h>

namespace tarnik {

namespace crypto {
class OwnKeys;
}

struct IdentityKeyPair {
    std::array<std::uint8_t, 32> seed{};        // secret; wiped when the value dies
    std::array<std::uint8_t, 32> public_key{};  // Ed25519 public key
    // The seed's key objects, shared by every copy of this key pair and freed (wiped) with
    // the last one; key_pair_from_seed builds them. Without them each use builds its own.
    std::shared_ptr<const crypto::OwnKeys> objects;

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
