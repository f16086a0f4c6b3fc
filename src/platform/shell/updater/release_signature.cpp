/*
 * Checks release data against a signature file in the minisign layout, with OpenSSL doing the
 * Ed25519 and BLAKE2b work. Key and signature file each arrive as Base64 of a whole text whose key
 * and signature lines are Base64 again, hence the two rounds of decoding. verify_release compares
 * key ids, verifies the data, verifies the trusted comment and only then reads the version from
 * that comment; the first failing step ends the check with its own text. The order matters,
 * because the comment proves nothing until its signature has been verified.
 */
#include "platform/shell/updater/release_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace tarnik::updater {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBadBase64 = "invalid base64";
// The Base64 lines of a key (2 + 8 + 32 bytes), a signature (2 + 8 + 64) and a global
// signature (64), padded.
constexpr std::size_t kPublicKeyLine = 56;
// 74 bytes fill 24 groups of three and leave two over, so 25 groups of four characters.
constexpr std::size_t kSignatureLine = 100;
constexpr std::size_t kGlobalSignatureLine = 88;

// The views point into `text`, which must outlive them. A final newline adds no empty line: "a\n"
// gives one line, while "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// `sig` must point to 64 readable bytes. A key that OpenSSL cannot load counts as a failed
// verification.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message, const std::uint8_t* sig) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing, and OpenSSL accepts no
    // separate digest for it.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Compared with 1 because OpenSSL may report errors by other non-zero values, which would pass
    // as true in a plain test.
    return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
    unsigned char out[64];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) {
        return fail(std::string(kSignatureMismatch));
    }
    return std::string(reinterpret_cast<char*>(out), len);
}

// Looks for a whole field between blanks and lets the first "version:" field decide. One leading
// "v" is ignored on either side, so "version:v1.2.0" matches "1.2.0" but not "1.2".
bool names_version(std::string_view comment, std::string_view version) {
    constexpr std::string_view kKey = "version:";
    while (!comment.empty()) {
        auto end = comment.find_first_of(" \t");
        auto field = comment.substr(0, end);
        if (field.substr(0, kKey.size()) == kKey) {
            auto v = field.substr(kKey.size());
            if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
            auto want = version;
            if (!want.empty() && want.front() == 'v') want.remove_prefix(1);
            return v == want;
        }
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    // Unpadded text is refused by this test, while empty text passes and decodes to an empty
    // string.
    if (text.size() % 4 != 0) return fail(std::string(kBadBase64));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t acc = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            std::uint32_t v = 0;
            if (c == '=') {
                // Padding may stand only in the last group, and only as its third or fourth
                // character.
                if (i + 4 != text.size() || j < 2) return fail(std::string(kBadBase64));
                ++pad;
            } else {
                // Nothing but more padding may follow padding, so "QQ=A" is refused.
                if (pad) return fail(std::string(kBadBase64));
                auto pos = kAlphabet.find(c);
                if (pos == std::string_view::npos) return fail(std::string(kBadBase64));
                v = static_cast<std::uint32_t>(pos);
            }
            acc = (acc << 6) | v;
        }
        // For "QUI=" the values 16, 20, 8 and 0 gather to 0x414200; one pad drops the last byte
        // and leaves "AB".
        out.push_back(static_cast<char>((acc >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(acc & 0xFF));
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
    }
    // One or two bytes are left over and are filled with zero bits: "A" becomes "QQ==" and "AB"
    // becomes "QUI=".
    if (i < bytes.size()) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view settings_value) {
    auto file = base64_decode(settings_value);
    if (!file) return fail(std::string(kBadPublicKey));
    auto lines = lines_of(*file);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) return fail(std::string(kBadPublicKey));
    // Lengths first: the lines come from outside, and only one length of each is valid.
    if (lines[1].size() != kPublicKeyLine) return fail(std::string(kBadPublicKey));
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail(std::string(kBadPublicKey));
    PublicKey key;
    // The size of 42 checked above makes these ranges exact: bytes 2 to 9 are the id, 10 to 41 the
    // key.
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
        return fail(std::string(kBadSignature));
    }
    if (lines[1].size() != kSignatureLine || lines[3].size() != kGlobalSignatureLine) {
        return fail(std::string(kBadSignature));
    }
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // Line length alone does not settle the size: 100 characters decode to 73, 74 or 75 bytes
    // depending on the padding.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(std::string(kBadSignature));
    Signature sig;
    auto alg = raw->substr(0, 2);
    // "ED" marks a signature over the BLAKE2b-512 digest of the data, "Ed" one over the data
    // itself. The two differ only in case, so the comparison must stay exact.
    if (alg == "ED") {
        sig.prehashed = true;
    } else if (alg != "Ed") {
        return fail(std::string(kBadSignature));
    }
    std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
    // The comment is signed byte for byte, so it must not be trimmed or normalised beyond the line
    // ending.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

Status verify_release(std::string_view data, std::string_view signature_file_base64, const PublicKey& key,
                      std::string_view offered_version) {
    auto file = base64_decode(signature_file_base64);
    if (!file) return fail(std::string(kBadSignature));
    TARNIK_TRY_ASSIGN(auto sig, parse_signature(*file));
    // The id only tells keys apart and gives a clearer error; the proof is the signature check
    // below.
    if (sig.key_id != key.key_id) return fail(std::string(kWrongKey));

    // Declared outside the block because signed_bytes may view it until the verification.
    std::string digest;
    std::string_view signed_bytes = data;
    if (sig.prehashed) {
        TARNIK_TRY_ASSIGN(digest, blake2b512(data));
        signed_bytes = digest;
    }
    if (!ed25519_verify(key.key, signed_bytes, sig.signature.data())) return fail(std::string(kSignatureMismatch));

    // The global signature covers the 64 raw signature bytes followed by the comment, which ties
    // the comment to this one signature.
    std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global_message += sig.trusted_comment;
    if (!ed25519_verify(key.key, global_message, sig.global_signature.data())) {
        return fail(std::string(kTrustedCommentMismatch));
    }
    // Without this, a correctly signed older release would pass as the version on offer.
    if (!names_version(sig.trusted_comment, offered_version)) return fail(std::string(kVersionNotSigned));
    return {};
}

}  // namespace tarnik::updater
