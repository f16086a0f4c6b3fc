/*
 * Derives every key of an identity from its 32-byte seed: signing and key agreement use the shared
 * key objects when the pair carries them, and otherwise work from the seed on each call.
 */
#include "crypto/identity.h"

#include "common/codec.h"

namespace tarnik {

IdentityKeyPair key_pair_from_seed(const crypto::Key32& seed) {
    IdentityKeyPair keys;
    keys.seed = seed;
    keys.public_key = crypto::ed25519_public_from_seed(seed);
    keys.objects = std::make_shared<const crypto::OwnKeys>(seed, keys.public_key);
    return keys;
}

IdentityKeyPair generate_key_pair() {
    crypto::Key32 seed{};
    // The returned pair holds its own copy of the seed, so wiping this local one on the way out
    // leaves the pair usable.
    crypto::ScopedWipe wipe(seed);
    crypto::random_bytes(seed);
    return key_pair_from_seed(seed);
}

std::string seed_to_base58(const IdentityKeyPair& keys) { return base58_encode(keys.seed); }

std::string public_key_text(const IdentityKeyPair& keys) { return base58_encode(keys.public_key); }

crypto::Key32 x25519_secret(const IdentityKeyPair& keys) { return crypto::x25519_scalar_from_seed(keys.seed); }

crypto::Signature64 sign_as(const IdentityKeyPair& keys, ByteView message) {
    if (keys.objects) return keys.objects->sign(message);
    return crypto::ed25519_sign(keys.seed, keys.public_key, message);
}

Result<crypto::Key32> agree_as(const IdentityKeyPair& keys, const crypto::Key32& peer_public) {
    if (keys.objects) return keys.objects->agree(peer_public);
    // The derived scalar is as secret as the seed, hence the wipe.
    crypto::Key32 secret = x25519_secret(keys);
    crypto::ScopedWipe wipe(secret);
    return crypto::x25519(secret, peer_public);
}

}  // namespace tarnik
