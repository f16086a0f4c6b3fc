// The same primitives computed by libcrypto directly, for comparison with the provider.
// Kept in a unit of its own: it must see the real OpenSSL headers, the provider tests see
// the provider's.
#pragma once

#include "support/hex.h"

namespace tarnik::test::reference {

// digest: 0 SHA-1, 1 SHA-256, 2 SHA-512 (the engine's algorithm numbers)
Bytes aes256_cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in);
Bytes hmac(int digest, const Bytes& key, const Bytes& data);
Bytes pbkdf2(int digest, const Bytes& password, const Bytes& salt, int iterations, int length);

}  // namespace tarnik::test::reference
