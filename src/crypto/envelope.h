#pragma once
// The end-to-end envelope: a message only its recipient can open and that proves its sender.
//
// Agreement: the sender maps the recipient's Ed25519 public key to its Montgomery form and
// meets it with a one-time X25519 secret; the recipient uses the X25519 scalar of its own
// seed (first half of SHA-512(seed), clamped) with the one-time public key. The key is
// HKDF-SHA256(salt = sender Ed25519 key || recipient Ed25519 key, info = kEnvelopeLabel),
// the cipher ChaCha20-Poly1305 with empty associated data, and the sender signs
// ephemeral key || nonce || ciphertext with Ed25519.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec.h"
#include "common/result.h"
#include "common/strict_json.h"
#include "crypto/identity_types.h"

namespace tarnik {

inline constexpr std::string_view kEnvelopeLabel = "tarnik-e2e-msg-v1.0";  // 19 bytes, never sent

inline constexpr std::string_view kKeyLengthMismatch = "Key length mismatch";
inline constexpr std::string_view kBadSenderKeyLength = "Bad sender key length";
inline constexpr std::string_view kBadEphemeralKeyLength = "Bad ephemeral key length";
inline constexpr std::string_view kBadSignatureLength = "Bad signature length";
inline constexpr std::string_view kSignatureVerificationFailed = "Signature verification failed";
inline constexpr std::string_view kDecryptionFailed = "Decryption failed — wrong key or tampered message";
inline constexpr std::string_view kNoIdentity = "No identity";

struct EncryptedMessage {
    std::uint8_t version = 1;  // ignored when opening
    std::string sender_pk;     // Base58, 32-byte Ed25519 public key
    std::string ephemeral_pk;  // Base58, 32-byte X25519 public key
    std::string nonce;         // Base64, 12 bytes
    std::string ciphertext;    // Base64, ciphertext || 16-byte tag
    std::string signature;     // Base64, 64 bytes
    std::int64_t timestamp = 0;  // Unix seconds, sender's clock; ignored when opening

    bool operator==(const EncryptedMessage&) const = default;
};

// The field list of the strict reader.
const strict::RecordDesc& encrypted_message_record();

Result<EncryptedMessage> encrypt_message(const IdentityKeyPair& own, std::string_view recipient_pk,
                                         ByteView plaintext);
Status verify_encrypted_message(const EncryptedMessage& message);
Result<Bytes> decrypt_message(const IdentityKeyPair& own, const EncryptedMessage& message);
// The receive path's single check: the verification error when the envelope does not verify;
// for one that does, its plaintext opened with `own`, or none when there is no key (null) or
// the envelope cannot be opened with it.
Result<std::optional<Bytes>> verify_and_open(const IdentityKeyPair* own, const EncryptedMessage& message);

// Compact JSON, keys in field order (version first, timestamp last).
std::string serialize_encrypted_message(const EncryptedMessage& message);
// A JSON object value; written out its keys come in byte order.
nlohmann::json encrypted_message_to_value(const EncryptedMessage& message);
// Object with all seven keys (others ignored) or an array of the seven values in order.
Result<EncryptedMessage> parse_encrypted_message(std::string_view text);
Result<EncryptedMessage> encrypted_message_from_value(const nlohmann::json& value);

// The 100-character text two users compare; the same whichever of them computes it.
std::string safety_number(std::string_view own_public_key, std::string_view peer_public_key);

}  // namespace tarnik
