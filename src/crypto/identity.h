#pragma once
// Building the key pair from its seed, and the texts of its keys.
#include <string>

#include "crypto/crypto.h"
#include "crypto/identity_types.h"

namespace tarnik {

// The Ed25519 public key of the seed; cannot fail.
IdentityKeyPair key_pair_from_seed(const crypto::Key32& seed);
// A fresh seed from the operating system's random source.
IdentityKeyPair generate_key_pair();
// Base58 of the seed: the only form in which the secret leaves the key pair.
std::string seed_to_base58(const IdentityKeyPair& keys);
// Base58 of the Ed25519 public key: how people and the server know the user.
std::string public_key_text(const IdentityKeyPair& keys);
// The X25519 scalar on which envelopes to this identity agree (see crypto.h).
crypto::Key32 x25519_secret(const IdentityKeyPair& keys);
// Ed25519 signature by the identity.
crypto::Signature64 sign_as(const IdentityKeyPair& keys, ByteView message);
// X25519 of the identity's scalar and a peer's value (see crypto::x25519).
Result<crypto::Key32> agree_as(const IdentityKeyPair& keys, const crypto::Key32& peer_public);

}  // namespace tarnik
