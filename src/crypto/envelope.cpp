/*
 * Seals a plaintext into a signed envelope, verifies and opens such envelopes, converts them to
 * and from JSON, and derives the digit text for comparing two keys. Sealing agrees on a secret
 * with a one-time key, derives the cipher key, encrypts, then signs the raw bytes before they are
 * encoded as text. Opening runs the other way: one routine decodes and verifies, and a second,
 * which takes only its result, agrees, derives and decrypts. Both directions share the helpers
 * that lay out the signed bytes and the salt, so a change to either helper makes existing
 * envelopes unreadable. No mutable state is kept here between calls.
 */
#include "crypto/envelope.h"

#include <algorithm>
#include <cstdio>

#include "common/time.h"
#include "crypto/crypto.h"
#include "crypto/identity.h"

namespace tarnik {
namespace {

using crypto::Key32;
using crypto::ScopedWipe;

// These prefixes end in a colon and space because the lower layer's reason is appended, as in
// "Invalid recipient key: small-order point".
constexpr std::string_view kInvalidRecipientKey = "Invalid recipient key: ";
constexpr std::string_view kEncryptError = "Encrypt error: ";
constexpr std::string_view kBadSenderKey = "Bad sender key: ";

// What verification establishes and opening needs.
struct Opened {
    // Raw bytes decoded from the envelope's text fields; the nonce may still have any length.
    Key32 sender{};
    Key32 ephemeral{};
    Bytes nonce;
    Bytes ciphertext;
};

// Copies exactly 32 bytes without looking at the size, so the caller must have checked the length
// first; a shorter input would be read past its end.
Key32 to_key(const Bytes& b) {
    Key32 k{};
    std::copy_n(b.begin(), k.size(), k.begin());
    return k;
}

// Signer and verifier both build their input here, over decoded bytes rather than Base58 or Base64
// text. A 5-byte plaintext gives 32 + 12 + (5 + 16) = 65 bytes.
Bytes signed_bytes(const Key32& ephemeral, ByteView nonce, ByteView ciphertext) {
    Bytes msg;
    msg.reserve(ephemeral.size() + nonce.size() + ciphertext.size());
    msg.insert(msg.end(), ephemeral.begin(), ephemeral.end());
    msg.insert(msg.end(), nonce.begin(), nonce.end());
    msg.insert(msg.end(), ciphertext.begin(), ciphertext.end());
    return msg;
}

// The order is by role, not by who calls: sender in bytes 0 to 31, recipient in 32 to 63. Swapping
// them on one side would derive a different key.
std::array<std::uint8_t, 64> kdf_salt(const Key32& sender, const Key32& recipient) {
    std::array<std::uint8_t, 64> salt{};
    std::copy(sender.begin(), sender.end(), salt.begin());
    std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
    return salt;
}

// The first problem met decides the error text, so the order of the checks is visible to callers:
// a 31-byte sender key is reported as such even when the signature is bad too. Undecodable text
// gives the decoder's own error, while decodable text of the wrong length gives an empty optional
// and the length message.
Result<Opened> verify_and_decode(const EncryptedMessage& m) {
    Opened o;
    TARNIK_TRY_ASSIGN(auto sender, base58_decode_sized(m.sender_pk, 32));
    if (!sender) return fail(std::string(kBadSenderKeyLength));
    o.sender = to_key(*sender);
    // Checking the point first gives a malformed key its own message; verify() would merely return
    // false for it.
    const auto sender_key = crypto::PeerKey::of(o.sender);
    if (const auto& point = sender_key->point(); !point) {
        return fail(std::string(kBadSenderKey) + point.error());
    }
    TARNIK_TRY_ASSIGN(auto ephemeral, base58_decode_sized(m.ephemeral_pk, 32));
    if (!ephemeral) return fail(std::string(kBadEphemeralKeyLength));
    o.ephemeral = to_key(*ephemeral);
    // The nonce's length is not checked here: the signature covers the nonce as it was sent,
    // and only an envelope whose signature holds is opened (and refused for its nonce).
    TARNIK_TRY_ASSIGN(auto nonce, base64_decode(m.nonce));
    TARNIK_TRY_ASSIGN(auto ciphertext, base64_decode(m.ciphertext));
    TARNIK_TRY_ASSIGN(auto signature, base64_decode_sized(m.signature, 64));
    if (!signature) return fail(std::string(kBadSignatureLength));
    crypto::Signature64 sig{};
    std::copy(signature->begin(), signature->end(), sig.begin());
    const Bytes msg = signed_bytes(o.ephemeral, nonce, ciphertext);
    if (!sender_key->verify(msg, sig)) return fail(std::string(kSignatureVerificationFailed));
    // Moved only now, because the signed bytes above were copied from both buffers.
    o.nonce = std::move(nonce);
    o.ciphertext = std::move(ciphertext);
    return o;
}

}  // namespace

const strict::RecordDesc& encrypted_message_record() {
    using strict::Kind;
    // Built once, on the first call, so the returned reference stays valid. The order here is also
    // the order of values in the array form, and the names must match those from_normal looks up.
    static const strict::RecordDesc record{"EncryptedMessage",
                                           {
                                               {"version", Kind::UInt8},
                                               {"sender_pk", Kind::Text},
                                               {"ephemeral_pk", Kind::Text},
                                               {"nonce", Kind::Text},
                                               {"ciphertext", Kind::Text},
                                               {"signature", Kind::Text},
                                               {"timestamp", Kind::Int64},
                                           }};
    return record;
}

Result<EncryptedMessage> encrypt_message(const IdentityKeyPair& own, std::string_view recipient_pk,
                                         ByteView plaintext) {
    auto recipient_bytes = base58_decode_sized(recipient_pk, 32);
    // Handled by hand rather than with the macro so that the prefix can be put before the
    // decoder's reason.
    if (!recipient_bytes) return fail(std::string(kInvalidRecipientKey) + recipient_bytes.error());
    if (!*recipient_bytes) return fail(std::string(kKeyLengthMismatch));
    const Key32 recipient = to_key(**recipient_bytes);
    const auto recipient_key = crypto::PeerKey::of(recipient);
    const auto& recipient_x = recipient_key->montgomery();
    if (!recipient_x) return fail(std::string(kInvalidRecipientKey) + recipient_x.error());

    Key32 ephemeral_secret{};
    // Set up before the secret is filled, so each return below wipes it. The wiper holds a
    // reference, and being declared after its secret it runs while that still exists.
    ScopedWipe wipe_ephemeral(ephemeral_secret);
    crypto::random_bytes(ephemeral_secret);
    Key32 ephemeral_public{};
    auto shared = crypto::x25519(ephemeral_secret, *recipient_x, &ephemeral_public);
    if (!shared) return fail(std::string(kEncryptError) + shared.error());
    ScopedWipe wipe_shared(*shared);

    Key32 key{};
    ScopedWipe wipe_key(key);
    // The sender is the caller here; open_verified passes its own key second instead.
    const auto salt = kdf_salt(own.public_key, recipient);
    if (auto s = crypto::hkdf_sha256(salt, *shared, as_bytes(kEnvelopeLabel), key); !s) {
        return fail(std::string(kEncryptError) + s.error());
    }

    crypto::Nonce12 nonce{};
    crypto::random_bytes(nonce);
    auto ciphertext = crypto::chacha20poly1305_seal(key, nonce, {}, plaintext);
    if (!ciphertext) return fail(std::string(kEncryptError) + ciphertext.error());

    // Signing comes after sealing because the signature covers the ciphertext, tag included.
    const auto signature = sign_as(own, signed_bytes(ephemeral_public, nonce, *ciphertext));

    EncryptedMessage m;
    m.version = 1;
    m.sender_pk = public_key_text(own);
    m.ephemeral_pk = base58_encode(ephemeral_public);
    m.nonce = base64_encode(nonce);
    m.ciphertext = base64_encode(*ciphertext);
    m.signature = base64_encode(signature);
    m.timestamp = unix_now();
    return m;
}

// Needs no private key and drops the decoded parts. Success does not promise that the envelope
// opens: a signed 11-byte nonce passes here and is refused in open_verified.
Status verify_encrypted_message(const EncryptedMessage& message) {
    TARNIK_TRY(verify_and_decode(message));
    return {};
}

// Opens an envelope whose signature has been checked.
static Result<Bytes> open_verified(const IdentityKeyPair& own, const Opened& opened) {
    // Each failure in this function returns the same text, so the caller cannot tell which step
    // refused the envelope.
    auto shared = agree_as(own, opened.ephemeral);
    if (!shared) return fail(std::string(kDecryptionFailed));
    ScopedWipe wipe_shared(*shared);

    Key32 key{};
    ScopedWipe wipe_key(key);
    const auto salt = kdf_salt(opened.sender, own.public_key);
    if (!crypto::hkdf_sha256(salt, *shared, as_bytes(kEnvelopeLabel), key)) return fail(std::string(kDecryptionFailed));
    if (opened.nonce.size() != 12) return fail(std::string(kDecryptionFailed));
    auto plaintext = crypto::chacha20poly1305_open(key, opened.nonce, {}, opened.ciphertext);
    if (!plaintext) return fail(std::string(kDecryptionFailed));
    return plaintext;
}

Result<Bytes> decrypt_message(const IdentityKeyPair& own, const EncryptedMessage& message) {
    TARNIK_TRY_ASSIGN(auto opened, verify_and_decode(message));
    return open_verified(own, opened);
}

// An error means the envelope did not verify; an empty optional means it did but gave no
// plaintext. An empty message that opens is a present optional holding zero bytes, so test the
// optional, not the size.
Result<std::optional<Bytes>> verify_and_open(const IdentityKeyPair* own, const EncryptedMessage& message) {
    TARNIK_TRY_ASSIGN(auto opened, verify_and_decode(message));
    if (!own) return std::optional<Bytes>();
    auto plaintext = open_verified(*own, opened);
    if (!plaintext) return std::optional<Bytes>();
    return std::optional<Bytes>(std::move(*plaintext));
}

// Joined by hand because a default nlohmann object sorts its keys, which would put "ciphertext"
// first instead of "version".
std::string serialize_encrypted_message(const EncryptedMessage& m) {
    auto str = [](const std::string& s) {
        // Quotes and escapes one string; invalid UTF-8 becomes the replacement character, where
        // the default handler would throw.
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string out;
    out.reserve(64 + m.sender_pk.size() + m.ephemeral_pk.size() + m.nonce.size() + m.ciphertext.size() +
                m.signature.size());
    // to_string promotes the 8-bit value to int, so 1 is written as the digit and not as a control
    // character.
    out += "{\"version\":" + std::to_string(m.version);
    out += ",\"sender_pk\":" + str(m.sender_pk);
    out += ",\"ephemeral_pk\":" + str(m.ephemeral_pk);
    out += ",\"nonce\":" + str(m.nonce);
    out += ",\"ciphertext\":" + str(m.ciphertext);
    out += ",\"signature\":" + str(m.signature);
    out += ",\"timestamp\":" + std::to_string(m.timestamp) + "}";
    return out;
}

nlohmann::json encrypted_message_to_value(const EncryptedMessage& m) {
    return nlohmann::json{{"version", m.version},     {"sender_pk", m.sender_pk}, {"ephemeral_pk", m.ephemeral_pk},
                          {"nonce", m.nonce},         {"ciphertext", m.ciphertext}, {"signature", m.signature},
                          {"timestamp", m.timestamp}};
}

namespace {
// Expects a value that has passed the strict reader: at() throws on a missing key and get() on a
// mismatched type.
EncryptedMessage from_normal(const nlohmann::json& v) {
    EncryptedMessage m;
    // The cast would wrap a value above 255, for instance 256 to 0; the record's UInt8 kind is
    // what bounds it.
    m.version = static_cast<std::uint8_t>(v.at("version").get<std::int64_t>());
    m.sender_pk = v.at("sender_pk").get<std::string>();
    m.ephemeral_pk = v.at("ephemeral_pk").get<std::string>();
    m.nonce = v.at("nonce").get<std::string>();
    m.ciphertext = v.at("ciphertext").get<std::string>();
    m.signature = v.at("signature").get<std::string>();
    m.timestamp = v.at("timestamp").get<std::int64_t>();
    return m;
}
}  // namespace

Result<EncryptedMessage> parse_encrypted_message(std::string_view text) {
    TARNIK_TRY_ASSIGN(auto v, strict::read_record(text, encrypted_message_record()));
    return from_normal(v);
}

Result<EncryptedMessage> encrypted_message_from_value(const nlohmann::json& value) {
    TARNIK_TRY_ASSIGN(auto v, strict::read_record_value(value, encrypted_message_record()));
    return from_normal(v);
}

// Works on the key texts as given, without decoding them, so both users must supply the same
// spelling of each key.
std::string safety_number(std::string_view own_public_key, std::string_view peer_public_key) {
    std::string joined;
    // Putting the smaller text first makes the result independent of which side is "own".
    if (own_public_key <= peer_public_key) {
        joined.append(own_public_key).append(peer_public_key);
    } else {
        joined.append(peer_public_key).append(own_public_key);
    }
    const auto digest = crypto::sha256(as_bytes(joined));
    std::string out;
    out.reserve(100);
    // Ten groups of three bytes use digest bytes 0 to 29 of 32. The length is 90 digits, 8 single
    // spaces and the double space in the middle, 100 in all.
    for (int group = 0; group < 10; ++group) {
        if (group == 5) out += "  ";
        else if (group > 0) out += ' ';
        for (int unit = 0; unit < 3; ++unit) {
            char buf[4];
            // Each byte becomes three digits from its remainder by 100: 255 gives 55, written
            // "055". The buffer holds just those digits and the terminator.
            std::snprintf(buf, sizeof buf, "%03u", static_cast<unsigned>(digest[group * 3 + unit] % 100));
            out += buf;
        }
    }
    return out;
}

}  // namespace tarnik
