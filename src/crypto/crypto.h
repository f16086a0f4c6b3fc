#pragma once
// The primitives under the envelope and the identity, over OpenSSL 3 libcrypto. Every
// temporary secret is wiped before these functions return.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/types.h>

#include "common/codec.h"
#include "common/result.h"

namespace tarnik::crypto {

using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;
using Signature64 = std::array<std::uint8_t, 64>;

inline constexpr std::size_t kTagSize = 16;

// Text of the signature library for a 32-byte value that is no curve point.
inline constexpr std::string_view kNotAPoint = "signature error: Cannot decompress Edwards point";
inline constexpr std::string_view kSmallOrderPoint = "small-order point";

// Fills `out` from the operating system's random source; a failing source is a fatal stop.
void random_bytes(std::span<std::uint8_t> out);

// RFC 8032 Ed25519 with the 32-byte seed as private key.
Key32 ed25519_public_from_seed(const Key32& seed);
// `public_key` must be the seed's own (key_pair_from_seed); it is not recomputed.
Signature64 ed25519_sign(const Key32& seed, const Key32& public_key, ByteView message);
// Fails with kNotAPoint when the key is no valid point encoding, else with a short reason
// when the signature does not verify.
Status ed25519_verify(const Key32& public_key, ByteView message, const Signature64& signature);
// For a key that passed ed25519_check_point: true when the signature verifies.
bool ed25519_verify_signature(const Key32& public_key, ByteView message, const Signature64& signature);
// Checks the encoding only: y below p, x recoverable, no "negative zero" x.
Status ed25519_check_point(const Key32& public_key);

// RFC 7748 X25519. The scalar is clamped by the function.
Key32 x25519_public(const Key32& scalar);
// Fails when the peer value is a low-order point (all-zero shared secret).
// `own_public`, when given, receives X25519(scalar, base) computed on the way.
Result<Key32> x25519(const Key32& scalar, const Key32& peer_public, Key32* own_public = nullptr);

// The X25519 scalar of an Ed25519 seed: the first half of SHA-512(seed), clamped; the same
// scalar Ed25519 multiplies the base point with, so both sides meet on one point.
Key32 x25519_scalar_from_seed(const Key32& seed);
// The Montgomery form u = (1 + y) / (1 - y) mod p of an Ed25519 public key; refuses bytes
// that are no point (kNotAPoint) and low-order points (kSmallOrderPoint).
Result<Key32> ed25519_public_to_x25519(const Key32& ed_public);

// The private keys of one identity as ready key objects, built once for the identity's
// lifetime rather than for every message. OpenSSL wipes their secret halves when the object
// goes. Safe to use from several threads at once.
class OwnKeys {
public:
    // `ed_public` must be the seed's own public key.
    OwnKeys(const Key32& seed, const Key32& ed_public);
    ~OwnKeys();
    OwnKeys(const OwnKeys&) = delete;
    OwnKeys& operator=(const OwnKeys&) = delete;

    Signature64 sign(ByteView message) const;
    // X25519 of the identity's scalar (x25519_scalar_from_seed) and the peer's value; fails
    // like x25519() for a low-order peer value.
    Result<Key32> agree(const Key32& peer_public) const;

private:
    EVP_PKEY* ed_ = nullptr;
    EVP_PKEY* x_ = nullptr;
};

// What envelopes need of a peer's Ed25519 public key, worked out once per key and kept in a
// bounded cache shared by all threads: whether it is a point, its key object for verifying,
// and its Montgomery form for agreeing.
class PeerKey {
public:
    static std::shared_ptr<const PeerKey> of(const Key32& ed_public);
    ~PeerKey();
    PeerKey(const PeerKey&) = delete;
    PeerKey& operator=(const PeerKey&) = delete;

    // As ed25519_check_point.
    const Status& point() const { return point_; }
    // As ed25519_public_to_x25519.
    const Result<Key32>& montgomery() const { return montgomery_; }
    // As ed25519_verify_signature; false whenever point() failed.
    bool verify(ByteView message, const Signature64& signature) const;

    explicit PeerKey(const Key32& ed_public);

private:
    Status point_;
    Result<Key32> montgomery_;
    EVP_PKEY* ed_ = nullptr;
};

// RFC 5869 HKDF with SHA-256.
Status hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out);

// RFC 8439 ChaCha20-Poly1305; the output is the ciphertext followed by the 16-byte tag.
Result<Bytes> chacha20poly1305_seal(const Key32& key, ByteView nonce, ByteView aad, ByteView plaintext);
// Fails for a nonce other than 12 bytes, input shorter than the tag, or a tag mismatch.
Result<Bytes> chacha20poly1305_open(const Key32& key, ByteView nonce, ByteView aad, ByteView sealed);

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 64> sha512(ByteView data);

// Wipes a secret container (array or vector) when the scope ends, on every path.
template <class C>
class ScopedWipe {
public:
    explicit ScopedWipe(C& secret) : secret_(secret) {}
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;
    ~ScopedWipe() {
        if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size() * sizeof(*secret_.data()));
    }

private:
    C& secret_;
};

}  // namespace tarnik::crypto
