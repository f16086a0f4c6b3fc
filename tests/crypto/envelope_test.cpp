/*
 * Exercises sealing and opening of signed, encrypted messages, their text and JSON value forms,
 * and the number two people compare to check their keys. Sealing takes the sender's key pair and
 * the recipient's public key as text, while opening takes the recipient's pair and reads the
 * sender's key from the message itself. Most tests seal a valid message, change one field of a
 * copy and compare the exact error text, so the wording of the errors is part of what is fixed
 * here. On opening, fields are decoded and measured first, then the signature is checked, and
 * decryption comes last.
 */
#include "crypto/envelope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "crypto/crypto.h"
#include "crypto/identity.h"

namespace tarnik {
namespace {

// GoogleTest builds a new fixture object for each test, so both key pairs are freshly generated
// every time and no test may rely on particular key values.
class EnvelopeTest : public ::testing::Test {
protected:
    IdentityKeyPair alice = generate_key_pair();
    IdentityKeyPair bob = generate_key_pair();

    // Only the public half of the recipient is used, passed as text just as a sender would know
    // it.
    EncryptedMessage seal(const IdentityKeyPair& from, const IdentityKeyPair& to, std::string_view text) {
        auto m = encrypt_message(from, public_key_text(to), as_bytes(text));
        EXPECT_TRUE(m) << (m ? "" : m.error());
        return *m;
    }
    // Folds a failure into the text "error: ...", so success and failure can both be checked with
    // one string comparison.
    static std::string open_text(const IdentityKeyPair& own, const EncryptedMessage& m) {
        auto plain = decrypt_message(own, m);
        return plain ? std::string(as_text(*plain)) : "error: " + plain.error();
    }
};

TEST_F(EnvelopeTest, BothWaysAndOnlyForTheRecipient) {
    const auto to_bob = seal(alice, bob, "hello bob");
    const auto to_alice = seal(bob, alice, "hello alice");
    EXPECT_EQ(open_text(bob, to_bob), "hello bob");
    EXPECT_EQ(open_text(alice, to_alice), "hello alice");
    EXPECT_EQ(to_bob.version, 1);
    EXPECT_EQ(to_bob.sender_pk, public_key_text(alice));
    // The timestamp is in whole seconds. Five seconds of tolerance covers a slow run, and the
    // casts are there because EXPECT_NEAR works on doubles.
    EXPECT_NEAR(static_cast<double>(to_bob.timestamp), static_cast<double>(std::time(nullptr)), 5.0);
    // Anyone can check who made it; nobody else can open it.
    EXPECT_TRUE(verify_encrypted_message(to_bob));
    // Even the sender cannot reopen a sent message: the secret comes from the one-time key and the
    // recipient's key, and the envelope carries only the public half of the one-time key.
    EXPECT_EQ(open_text(alice, to_bob), "error: Decryption failed — wrong key or tampered message");
    EXPECT_EQ(open_text(generate_key_pair(), to_bob), "error: Decryption failed — wrong key or tampered message");
    // Empty and binary plaintexts.
    EXPECT_EQ(open_text(bob, seal(alice, bob, "")), "");
    // The length is given explicitly because the literal starts with a zero byte and would
    // otherwise become an empty string. The other two bytes are not valid UTF-8, so this also
    // shows that plaintext is not treated as text.
    const std::string binary("\x00\xff\xc3", 3);
    EXPECT_EQ(open_text(bob, seal(alice, bob, binary)), binary);
    // Sending to oneself works too.
    EXPECT_EQ(open_text(alice, seal(alice, alice, "note")), "note");
}

TEST_F(EnvelopeTest, SamePlaintextTwiceDiffers) {
    const auto a = seal(alice, bob, "same");
    const auto b = seal(alice, bob, "same");
    // A new one-time key and nonce are drawn for each message. The signature algorithm adds no
    // randomness of its own, so the signatures differ only because the signed bytes do.
    EXPECT_NE(a.ephemeral_pk, b.ephemeral_pk);
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.ciphertext, b.ciphertext);
    EXPECT_NE(a.signature, b.signature);
}

TEST_F(EnvelopeTest, SignedFieldsAreCoveredAndOthersAreNot) {
    const auto original = seal(alice, bob, "payload");
    // A second valid envelope between the same two people. Fields taken from it are well formed,
    // so swapping one in passes decoding and can fail only at the signature.
    const auto other = seal(alice, bob, "payload");
    struct Case {
        const char* name;
        std::function<void(EncryptedMessage&)> change;
        std::string_view expected;
    };
    // An empty expected text means that the message still opens. Version and timestamp lie outside
    // the signed bytes, so nothing may rely on them as proof of what the sender wrote: 7 and -1
    // are accepted here without complaint.
    const Case cases[] = {
        {"ciphertext", [&](EncryptedMessage& m) { m.ciphertext = other.ciphertext; }, kSignatureVerificationFailed},
        {"nonce", [&](EncryptedMessage& m) { m.nonce = other.nonce; }, kSignatureVerificationFailed},
        {"ephemeral_pk", [&](EncryptedMessage& m) { m.ephemeral_pk = other.ephemeral_pk; }, kSignatureVerificationFailed},
        {"signature", [&](EncryptedMessage& m) { m.signature = other.signature; }, kSignatureVerificationFailed},
        {"sender_pk", [&](EncryptedMessage& m) { m.sender_pk = public_key_text(bob); }, kSignatureVerificationFailed},
        {"version", [](EncryptedMessage& m) { m.version = 7; }, ""},
        {"timestamp", [](EncryptedMessage& m) { m.timestamp = -1; }, ""},
    };
    for (const auto& c : cases) {
        // Each change works on a fresh copy, so the changes do not pile up from one row to the
        // next.
        EncryptedMessage m = original;
        c.change(m);
        auto plain = decrypt_message(bob, m);
        if (c.expected.empty()) {
            ASSERT_TRUE(plain) << c.name << ": " << plain.error();
            EXPECT_EQ(as_text(*plain), "payload");
        } else {
            ASSERT_FALSE(plain) << c.name;
            EXPECT_EQ(plain.error(), c.expected) << c.name;
        }
    }
}

TEST_F(EnvelopeTest, OpeningErrorsInOrder) {
    const auto good = seal(alice, bob, "x");
    // Correct in alphabet and length, so it gets past decoding and fails only when read as a curve
    // point.
    const std::string not_a_point = base58_encode(*hex_decode("0200000000000000000000000000000000000000000000000000000000000000"));
    struct Case {
        const char* name;
        std::function<void(EncryptedMessage&)> change;
        std::string expected;
    };
    // Each row breaks one field and leaves the rest as sealed. A changed nonce or one-time key
    // would also break the signature, yet the field's own error is reported, which shows that
    // decoding and length checks come before verification. The sizes sit next to the valid ones:
    // 31 and 33 bytes around a 32-byte key, and 63 just below a 64-byte signature.
    const Case cases[] = {
        {"sender not base58", [](EncryptedMessage& m) { m.sender_pk = "0abc"; },
         "provided string contained invalid character '0' at byte 0"},
        {"sender short", [](EncryptedMessage& m) { m.sender_pk = base58_encode(Bytes(31, 7)); }, "Bad sender key length"},
        {"sender no point", [&](EncryptedMessage& m) { m.sender_pk = not_a_point; },
         "Bad sender key: signature error: Cannot decompress Edwards point"},
        {"ephemeral not base58", [](EncryptedMessage& m) { m.ephemeral_pk = "ab\xc3\xa9"; },
         "provided string contained non-ascii character starting at byte 2"},
        {"ephemeral long", [](EncryptedMessage& m) { m.ephemeral_pk = base58_encode(Bytes(33, 7)); },
         "Bad ephemeral key length"},
        {"nonce not base64", [](EncryptedMessage& m) { m.nonce = "AA AA"; }, "Invalid base64 char"},
        {"ciphertext not base64", [](EncryptedMessage& m) { m.ciphertext = "Q=UJ"; }, "Invalid base64 char"},
        {"signature not base64", [](EncryptedMessage& m) { m.signature = "*"; }, "Invalid base64 char"},
        {"signature short", [](EncryptedMessage& m) { m.signature = base64_encode(Bytes(63, 1)); }, "Bad signature length"},
    };
    for (const auto& c : cases) {
        EncryptedMessage m = good;
        c.change(m);
        auto plain = decrypt_message(bob, m);
        ASSERT_FALSE(plain) << c.name;
        EXPECT_EQ(plain.error(), c.expected) << c.name;
        // Verification without the recipient's key has to stop at the same checks and give the
        // same texts as opening does.
        EXPECT_EQ(verify_encrypted_message(m).error(), c.expected) << c.name;
    }
}

// An envelope with an 11- or 13-byte nonce, validly signed by its sender.
EncryptedMessage with_nonce_size(const IdentityKeyPair& from, std::size_t size) {
    Bytes nonce(size, 9);
    // 40 bytes leave room for the 16-byte tag, so the ciphertext is not refused merely for being
    // too short.
    Bytes ciphertext(40, 3);
    // Sets the first byte of the private scalar to 1 and the rest to 0. A fixed value is enough
    // because the test needs only a valid public key, not a secret one.
    crypto::Key32 ephemeral = crypto::x25519_public(crypto::Key32{1});
    // The signed bytes are the raw one-time key, nonce and ciphertext in this order, with no
    // separators or lengths between them. This has to match what the envelope code signs, or the
    // verification in the next test fails.
    Bytes msg(ephemeral.begin(), ephemeral.end());
    msg.insert(msg.end(), nonce.begin(), nonce.end());
    msg.insert(msg.end(), ciphertext.begin(), ciphertext.end());
    EncryptedMessage m;
    m.sender_pk = public_key_text(from);
    m.ephemeral_pk = base58_encode(ephemeral);
    m.nonce = base64_encode(nonce);
    m.ciphertext = base64_encode(ciphertext);
    // Version and timestamp were not filled in above. They are not signed, so the signature holds
    // whatever they contain.
    m.signature = base64_encode(crypto::ed25519_sign(from.seed, from.public_key, msg));
    return m;
}

TEST_F(EnvelopeTest, WrongNonceSizeFailsAfterTheSignatureVerifies) {
    // One byte below and one above the 12 bytes that the cipher takes.
    for (std::size_t size : {11u, 13u}) {
        const auto m = with_nonce_size(alice, size);
        EXPECT_TRUE(verify_encrypted_message(m));
        // The caller sees the same error as for a wrong key, with no hint that the nonce size was
        // at fault.
        EXPECT_EQ(decrypt_message(bob, m).error(), kDecryptionFailed);
    }
}

TEST_F(EnvelopeTest, RecipientKeysAreChecked) {
    struct Case {
        std::string recipient;
        std::string expected;
    };
    // The recipient text is not trimmed, so a leading space is an invalid character. Errors from
    // decoding and from the point checks carry the "Invalid recipient key" prefix, while a wrong
    // length has a text of its own. The last two rows decode to real points but are refused for
    // their small order, since agreeing on a secret with such a key gives no secrecy.
    const Case cases[] = {
        {" " + public_key_text(bob), "Invalid recipient key: provided string contained invalid character ' ' at byte 0"},
        {base58_encode(Bytes(31, 5)), "Key length mismatch"},
        {base58_encode(*hex_decode("0200000000000000000000000000000000000000000000000000000000000000")),
         "Invalid recipient key: signature error: Cannot decompress Edwards point"},
        {base58_encode(*hex_decode("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")),
         "Invalid recipient key: small-order point"},
        {base58_encode(*hex_decode("0100000000000000000000000000000000000000000000000000000000000000")),
         "Invalid recipient key: small-order point"},
    };
    for (const auto& c : cases) {
        auto m = encrypt_message(alice, c.recipient, as_bytes("x"));
        ASSERT_FALSE(m) << c.recipient;
        EXPECT_EQ(m.error(), c.expected);
    }
}

TEST_F(EnvelopeTest, TextAndValueForms) {
    const auto m = seal(alice, bob, "forms");
    const std::string text = serialize_encrypted_message(m);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins this way.
    EXPECT_EQ(text.rfind("{\"version\":1,\"sender_pk\":\"", 0), 0u);
    EXPECT_NE(text.find(",\"timestamp\":" + std::to_string(m.timestamp) + "}"), std::string::npos);
    // Neither base58 nor base64 contains spaces, so a space could only come from the JSON
    // formatting.
    EXPECT_EQ(text.find(' '), std::string::npos);
    // The value form keeps its keys sorted by name, so ciphertext comes first, while the text form
    // follows the order of the struct. Only the text form has a stable field order to compare
    // against.
    EXPECT_EQ(encrypted_message_to_value(m).dump().rfind("{\"ciphertext\":", 0), 0u);
    EXPECT_EQ(*parse_encrypted_message(text), m);
    EXPECT_EQ(*encrypted_message_from_value(encrypted_message_to_value(m)), m);
    EXPECT_EQ(open_text(bob, *parse_encrypted_message(text)), "forms");

    // Seven values in field order, with the smallest 64-bit integer as the timestamp. Texts such
    // as "a" are not usable keys but still parse, so a successful parse says nothing about whether
    // the message can be opened.
    const std::string array = R"([0,"a","b","c","d","e",-9223372036854775808])";
    auto from_array = parse_encrypted_message(array);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(from_array->sender_pk, "a");
    EXPECT_EQ(from_array->timestamp, INT64_MIN);
}

TEST(EnvelopeReading, Table) {
    // These five fields with their four commas take 79 characters, a length that the column
    // numbers below depend on.
    const std::string fields = R"("sender_pk":"s","ephemeral_pk":"e","nonce":"n","ciphertext":"c","signature":"g")";
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // Columns count from 1 and point at the character where the reader noticed the problem. In the
    // second row the version part takes 13 characters and the shared fields 79, so the closing
    // brace, where the lack of a timestamp shows, is column 93. The 256 ends at column 14, and the
    // repeated key ends at column 22. Changing the shared fields shifts the later numbers.
    const Case cases[] = {
        {"{\"version\":1," + fields + ",\"timestamp\":5,\"extra\":{}}", ""},
        {"{\"version\":1," + fields + "}", "missing field `timestamp` at line 1 column 93"},
        {"{\"version\":256," + fields + ",\"timestamp\":5}", "invalid value: integer `256`, expected u8 at line 1 column 14"},
        {"{\"version\":1,\"version\":1," + fields + ",\"timestamp\":5}", "duplicate field `version` at line 1 column 22"},
        {"{\"version\":1," + fields + ",\"timestamp\":\"5\"}",
         "invalid type: string \"5\", expected i64 at line 1 column 108"},
        {R"([1,"a","b","c","d","e"])", "invalid length 6, expected struct EncryptedMessage with 7 elements at line 1 column 23"},
        {"\"x\"", "invalid type: string \"x\", expected struct EncryptedMessage at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto m = parse_encrypted_message(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(m) << c.text << ": " << m.error();
        } else {
            ASSERT_FALSE(m) << c.text;
            EXPECT_EQ(m.error(), c.error);
        }
    }
    // An already parsed value has no position in a text, so the same error comes without the line
    // and column.
    EXPECT_EQ(encrypted_message_from_value(nlohmann::json::parse(R"([1,"a","b","c","d","e"])")).error(),
              "invalid length 6, expected struct EncryptedMessage with 7 elements");
}

// The committed fuzz corpus holds envelopes made by an independent implementation of the
// same scheme, for the recipient whose seed is 32 bytes of 0x01.
TEST(EnvelopeInterop, OpensAnEnvelopeMadeElsewhere) {
    // An unset variable fails the test instead of skipping it, so the environment has to name the
    // source directory.
    const char* root = std::getenv("TARNIK_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    crypto::Key32 seed{};
    seed.fill(1);
    const IdentityKeyPair recipient = key_pair_from_seed(seed);
    for (const char* name : {"valid.json", "valid_array.json", "unpadded.json"}) {
        std::ifstream in(std::string(root) + "/fuzz/corpus/envelope/" + name);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration. A file that cannot be opened gives an empty text, which then fails at the
        // parse check below with the file's name.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto m = parse_encrypted_message(text);
        ASSERT_TRUE(m) << name << ": " << m.error();
        auto plain = decrypt_message(recipient, *m);
        ASSERT_TRUE(plain) << name << ": " << plain.error();
        EXPECT_EQ(as_text(*plain), "hello from the corpus");
    }
}

TEST(SafetyNumber, ShapeAndSymmetry) {
    const std::string a = public_key_text(generate_key_pair());
    const std::string b = public_key_text(generate_key_pair());
    const std::string n = safety_number(a, b);
    // Both people have to see the same number whichever key each of them passes first.
    EXPECT_EQ(n, safety_number(b, a));
    // A row is five groups of nine digits joined by single spaces, 45 + 4 = 49 characters. Two
    // rows with two spaces between them make 49 + 2 + 49 = 100, of which 90 are digits.
    ASSERT_EQ(n.size(), 100u);
    EXPECT_EQ(n.substr(49, 2), "  ");
    int digits = 0;
    for (char c : n) digits += (c >= '0' && c <= '9');
    EXPECT_EQ(digits, 90);
    for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t g = 0; g < 5; ++g) {
            // A row starts every 51 characters, its 49 plus the two spaces, and a group every 10.
            // For row 1 and group 2 the offset is 51 + 20 = 71. A group holds three numbers below
            // 100 padded to three digits, which is why positions 0, 3 and 6 are zero.
            const std::string group = n.substr(row * 51 + g * 10, 9);
            EXPECT_EQ(group[0], '0');
            EXPECT_EQ(group[3], '0');
            EXPECT_EQ(group[6], '0');
        }
    }
    // An empty key still gives a number of full length, so the length alone does not show that
    // both keys were present.
    EXPECT_EQ(safety_number(a, "").size(), 100u);
    // Known value: the digest of "AB" starts with bytes whose values mod 100 are 56, 22, 79 (b mod 100, three digits each).
    EXPECT_EQ(safety_number("B", "A").substr(0, 9), "056022079");
}

}  // namespace
}  // namespace tarnik
