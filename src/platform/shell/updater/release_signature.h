#pragma once
// Release signatures in the minisign format: a public-key file and a signature file, both
// text, whose second lines carry Base64 of (algorithm, key id, key or signature).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnik::updater {

inline constexpr std::string_view kBadPublicKey = "Invalid update public key";
inline constexpr std::string_view kBadSignature = "Invalid update signature format";
inline constexpr std::string_view kWrongKey = "The update was signed with another key";
inline constexpr std::string_view kSignatureMismatch = "The update signature does not verify";
inline constexpr std::string_view kTrustedCommentMismatch = "The update's trusted comment does not verify";
inline constexpr std::string_view kVersionNotSigned = "The signed release is not the offered version";

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// `settings_value` is the Base64 of the whole public-key file, as the plug-in settings hold it.
Result<PublicKey> parse_public_key(std::string_view settings_value);
// `text` is the signature file itself (the release manifest carries its Base64).
Result<Signature> parse_signature(std::string_view text);

// Accepts `data` only if it is exactly what `key` signed, the trusted comment is what the
// key signed, and the trusted comment names `offered_version` ("version:X.Y.Z"), so that an
// old signed release cannot be offered as a new version.
Status verify_release(std::string_view data, std::string_view signature_file_base64, const PublicKey& key,
                      std::string_view offered_version);

}  // namespace tarnik::updater
