#pragma once
// User-scoped data protection: small secrets sealed with ChaCha20-Poly1305 under a wrapping
// key that lives in the user's credential store, so a sealed file opens only for the same
// user's unlocked session. Blob layout: magic "\0TKP\1" (5 bytes) || nonce (12) ||
// ciphertext || tag (16); the magic and the purpose text are the associated data, so a blob
// sealed for one purpose does not open for another.
#include <string>

#include "common/codec.h"
#include "common/result.h"
#include "core/credential_store.h"

namespace tarnik {

inline constexpr std::string_view kProtectService = "tarnik";
inline constexpr std::string_view kProtectKeyUser = "data-protection-key";

class DataProtector {
public:
    DataProtector(CredentialStore& store, std::string purpose) : store_(store), purpose_(std::move(purpose)) {}

    // Creates the wrapping key on first use. Fails (and seals nothing) when the store cannot
    // keep it.
    Result<Bytes> protect(ByteView plain);
    // Fails when the wrapping key is unavailable, the blob is damaged or was sealed under
    // another key or purpose.
    Result<Bytes> unprotect(ByteView blob);

    // True when the bytes start like a sealed blob (a plain text never does: it cannot start
    // with a zero byte).
    static bool looks_protected(ByteView blob);

private:
    CredentialStore& store_;
    std::string purpose_;
};

}  // namespace tarnik
