/*
 * Seals and opens small byte strings under one 32-byte key, kept as hex text in the credential
 * store and read again on every call, so no key stays in the object. Sealing looks the key up or
 * creates it, then joins magic, nonce and sealed bytes; opening cuts the blob at those same
 * offsets. Both directions build their associated data through one helper, because a single
 * differing byte there makes the tag check fail.
 */
#include "messaging/protect.h"

#include <algorithm>
#include <array>

#include "crypto/crypto.h"

namespace tarnik {
namespace {

// Changing any of these bytes orphans existing blobs: they are no longer recognised, and the magic
// is also authenticated with the content.
constexpr std::array<std::uint8_t, 5> kMagic{0x00, 'T', 'K', 'P', 0x01};
constexpr std::size_t kNonceSize = 12;

constexpr std::string_view kKeyUnavailable = "data protection: the wrapping key is not available: ";
constexpr std::string_view kKeyMissing = "data protection: the wrapping key is missing";
constexpr std::string_view kKeyDamaged = "data protection: the wrapping key is damaged";
constexpr std::string_view kNotABlob = "data protection: not a protected blob";
constexpr std::string_view kDoesNotOpen = "data protection: the blob is damaged or was sealed under another key";

// Wipes the caller's string in place, on failure too, so `hex` is useless afterwards. Text that is
// not hex and hex of the wrong length both count as a damaged key.
Result<crypto::Key32> decode_key(std::string& hex) {
    auto bytes = hex_decode_sized(hex, 32);
    OPENSSL_cleanse(hex.data(), hex.size());
    if (!bytes || !*bytes) return fail(std::string(kKeyDamaged));
    crypto::Key32 key{};
    std::copy((*bytes)->begin(), (*bytes)->end(), key.begin());
    OPENSSL_cleanse((*bytes)->data(), (*bytes)->size());
    return key;
}

Bytes associated_data(const std::string& purpose) {
    Bytes aad(kMagic.begin(), kMagic.end());
    aad.insert(aad.end(), purpose.begin(), purpose.end());
    return aad;
}

}  // namespace

bool DataProtector::looks_protected(ByteView blob) {
    return blob.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), blob.begin());
}

Result<Bytes> DataProtector::protect(ByteView plain) {
    const std::string service(kProtectService), user(kProtectKeyUser);
    auto stored = store_.read(service, user);
    // A failed read must end here: treating it as "no key yet" would overwrite an existing key and
    // make all earlier blobs unopenable.
    if (!stored) return fail(std::string(kKeyUnavailable) + stored.error());
    crypto::Key32 key{};
    crypto::ScopedWipe wipe_key(key);
    if (*stored) {
        auto k = decode_key(**stored);
        if (!k) return fail(k.error());
        key = *k;
    } else {
        crypto::random_bytes(key);
        std::string hex = hex_encode(key);
        auto written = store_.write(service, user, hex);
        OPENSSL_cleanse(hex.data(), hex.size());
        if (!written) return fail(std::string(kKeyUnavailable) + written.error());
    }
    // The key is reused across calls, and ChaCha20-Poly1305 loses its protection if a nonce
    // repeats under one key, hence a new one each time.
    std::array<std::uint8_t, kNonceSize> nonce{};
    crypto::random_bytes(nonce);
    TARNIK_TRY_ASSIGN(auto sealed, crypto::chacha20poly1305_seal(key, nonce, associated_data(purpose_), plain));
    Bytes blob(kMagic.begin(), kMagic.end());
    blob.insert(blob.end(), nonce.begin(), nonce.end());
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return blob;
}

Result<Bytes> DataProtector::unprotect(ByteView blob) {
    // The smallest blob is 5 + 12 + 16 = 33 bytes, an empty plaintext. The length check also keeps
    // both subspans below within bounds.
    if (!looks_protected(blob) || blob.size() < kMagic.size() + kNonceSize + crypto::kTagSize) {
        return fail(std::string(kNotABlob));
    }
    auto stored = store_.read(std::string(kProtectService), std::string(kProtectKeyUser));
    if (!stored) return fail(std::string(kKeyUnavailable) + stored.error());
    // No key is created here, unlike in protect: a new one could not open this blob.
    if (!*stored) return fail(std::string(kKeyMissing));
    auto key = decode_key(**stored);
    if (!key) return fail(key.error());
    crypto::ScopedWipe wipe_key(*key);
    const auto nonce = blob.subspan(kMagic.size(), kNonceSize);
    const auto sealed = blob.subspan(kMagic.size() + kNonceSize);
    auto plain = crypto::chacha20poly1305_open(*key, nonce, associated_data(purpose_), sealed);
    if (!plain) return fail(std::string(kDoesNotOpen));
    return plain;
}

}  // namespace tarnik
