// Project Wycheproof's vectors (data/wycheproof, Apache-2.0, see the LICENSE there) run
// through our own crypto calls: every "valid" case is accepted with the stated result and
// every "invalid" case is refused.
//
// "acceptable" cases follow one rule: a low-order X25519 peer value (the flag
// "ZeroSharedSecret": the agreement would be all zeros) is refused, as x25519 promises; every
// other acceptable case (twist points, non-canonical u values) is a plain value of the
// function and must give the stated shared secret. The other three files have none.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "common/codec.h"
#include <nlohmann/json.hpp>
#include "crypto/crypto.h"
#include "support/build_paths.h"

namespace tarnik::crypto {
namespace {

using Json = nlohmann::json;

// Feeds test vectors to the crypto calls and compares each outcome with the one the vector states.
// A test loads one JSON file, walks its groups and cases, decodes the hex fields, makes the call
// and counts the case in a Tally. The counts are checked at the end, since a file without cases
// would otherwise pass while testing nothing. A file that cannot be opened records a failure, and
// parsing its unreadable stream then throws, which ends the test.
Json load(const std::string& name) {
    std::ifstream in(std::string(testing::build_paths::wycheproof_dir) + "/" + name);
    EXPECT_TRUE(in) << name;
    return Json::parse(in);
}

// Text that is not hex records a failure and goes on with empty bytes, because a gtest ASSERT
// cannot be used in a function that returns a value.
Bytes hex(const Json& v) {
    auto b = hex_decode(v.get<std::string>());
    EXPECT_TRUE(b) << v;
    return b ? *b : Bytes{};
}

// Copies only on an exact length match: for N = 64, an input of 63 or 65 bytes gives false and
// leaves out as it was.
template <std::size_t N>
bool fixed(const Bytes& b, std::array<std::uint8_t, N>& out) {
    if (b.size() != N) return false;
    std::copy(b.begin(), b.end(), out.begin());
    return true;
}

bool has_flag(const Json& t, const std::string& flag) {
    const auto& flags = t["flags"];
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::string label(const Json& t) {
    return "tcId " + std::to_string(t["tcId"].get<int>()) + " (" + t.value("comment", "") + ")";
}

struct Tally {
    int valid = 0, invalid = 0, acceptable = 0;
    void count(const std::string& result) {
        // Result text other than these two lands in acceptable, so the tests that expect no
        // acceptable case also fail on an unknown result.
        if (result == "valid") ++valid;
        else if (result == "invalid") ++invalid;
        else ++acceptable;
    }
};

TEST(Wycheproof, Ed25519Verify) {
    const Json doc = load("ed25519_test.json");
    Tally tally;
    for (const auto& group : doc["testGroups"]) {
        Key32 pk{};
        ASSERT_TRUE(fixed(hex(group["publicKey"]["pk"]), pk));
        for (const auto& t : group["tests"]) {
            const std::string result = t["result"];
            tally.count(result);
            const Bytes msg = hex(t["msg"]);
            Signature64 sig{};
            // A signature of another length never reaches the verifier: the caller refuses it.
            const bool accepted = fixed(hex(t["sig"]), sig) && ed25519_verify(pk, msg, sig).has_value();
            // One comparison checks both directions: a valid case that is refused and an invalid
            // one that is accepted both fail here.
            EXPECT_EQ(accepted, result == "valid") << label(t);
        }
    }
    EXPECT_GT(tally.valid, 0);
    EXPECT_GT(tally.invalid, 0);
    EXPECT_EQ(tally.acceptable, 0);
}

TEST(Wycheproof, X25519Agreement) {
    const Json doc = load("x25519_test.json");
    Tally tally;
    int refused_low_order = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            const std::string result = t["result"];
            tally.count(result);
            Key32 scalar{}, peer{}, shared{};
            ASSERT_TRUE(fixed(hex(t["private"]), scalar)) << label(t);
            ASSERT_TRUE(fixed(hex(t["public"]), peer)) << label(t);
            ASSERT_TRUE(fixed(hex(t["shared"]), shared)) << label(t);
            const auto got = x25519(scalar, peer);
            // The flag is read only for acceptable cases; a valid case must agree whatever its
            // flags say.
            const bool refuse = result == "invalid" || (result == "acceptable" && has_flag(t, "ZeroSharedSecret"));
            if (refuse) {
                EXPECT_FALSE(got) << label(t);
                if (result == "acceptable") ++refused_low_order;
            } else {
                ASSERT_TRUE(got) << label(t) << ": " << got.error();
                EXPECT_EQ(hex_encode(*got), hex_encode(shared)) << label(t);
            }
        }
    }
    EXPECT_GT(tally.valid, 0);
    // Fails if no acceptable case carried the flag, so the refusal rule cannot go untested
    // unnoticed.
    EXPECT_GT(refused_low_order, 0);
}

TEST(Wycheproof, ChaCha20Poly1305) {
    const Json doc = load("chacha20_poly1305_test.json");
    Tally tally;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            const std::string result = t["result"];
            tally.count(result);
            Key32 key{};
            ASSERT_TRUE(fixed(hex(t["key"]), key)) << label(t);
            const Bytes iv = hex(t["iv"]), aad = hex(t["aad"]), msg = hex(t["msg"]);
            Bytes sealed = hex(t["ct"]);
            const Bytes tag = hex(t["tag"]);
            // The open call takes ciphertext and tag as one buffer: 5 bytes of ciphertext and a
            // 16-byte tag make 21. The iv and tag keep the length the vector gives, so a wrong
            // length reaches the call.
            sealed.insert(sealed.end(), tag.begin(), tag.end());
            const auto opened = chacha20poly1305_open(key, iv, aad, sealed);
            if (result == "valid") {
                ASSERT_TRUE(opened) << label(t) << ": " << opened.error();
                EXPECT_EQ(*opened, msg) << label(t);
                const auto again = chacha20poly1305_seal(key, iv, aad, msg);
                ASSERT_TRUE(again) << label(t);
                // Sealing is deterministic for a fixed key, iv, aad and message, so it must
                // reproduce ciphertext and tag byte for byte.
                EXPECT_EQ(*again, sealed) << label(t);
            } else {
                EXPECT_FALSE(opened) << label(t);
            }
        }
    }
    EXPECT_GT(tally.valid, 0);
    EXPECT_GT(tally.invalid, 0);
    EXPECT_EQ(tally.acceptable, 0);
}

TEST(Wycheproof, HkdfSha256) {
    const Json doc = load("hkdf_sha256_test.json");
    Tally tally;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            const std::string result = t["result"];
            tally.count(result);
            const Bytes ikm = hex(t["ikm"]), salt = hex(t["salt"]), info = hex(t["info"]);
            // The size of this buffer tells hkdf_sha256 how many bytes to derive; there is no
            // separate length argument.
            Bytes out(t["size"].get<std::size_t>());
            const auto status = hkdf_sha256(salt, ikm, info, out);
            if (result == "valid") {
                ASSERT_TRUE(status) << label(t) << ": " << status.error();
                EXPECT_EQ(hex_encode(out), t["okm"].get<std::string>()) << label(t);
            } else {
                EXPECT_FALSE(status) << label(t);
            }
        }
    }
    EXPECT_GT(tally.valid, 0);
    EXPECT_GT(tally.invalid, 0);
    EXPECT_EQ(tally.acceptable, 0);
}

}  // namespace
}  // namespace tarnik::crypto
