// Known-answer vectors run through the same calls the envelope uses.
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include "common/codec.h"
#include "crypto/identity.h"

namespace tarnik::crypto {
namespace {

// Dereferences the decoded result without a check, so pass only well-formed hex literals.
Bytes hex(std::string_view h) { return *hex_decode(h); }
// Copies whatever was decoded into a 32-byte array, so the text must not exceed 64 digits. A
// shorter one would leave zeros at the end.
Key32 key(std::string_view h) {
    Key32 k{};
    auto b = hex(h);
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

TEST(Ed25519, Rfc8032Vectors) {
    struct Case {
        std::string_view secret, public_key, message, signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& c : cases) {
        const Key32 seed = key(c.secret);
        const Key32 pub = ed25519_public_from_seed(seed);
        EXPECT_EQ(hex_encode(pub), c.public_key);
        const Bytes msg = hex(c.message);
        // Ed25519 signing uses no randomness, so the signature can be compared with the published
        // bytes. The public key is passed in because it is hashed into the signature, and it must
        // belong to the seed.
        const Signature64 sig = ed25519_sign(seed, pub, msg);
        EXPECT_EQ(hex_encode(sig), c.signature);
        EXPECT_TRUE(ed25519_verify(pub, msg, sig));
        Signature64 bad = sig;
        // One flipped bit in the first half of the signature, the encoded point R, is enough for
        // verification to fail.
        bad[10] ^= 1;
        EXPECT_FALSE(ed25519_verify(pub, msg, bad));
    }
}

TEST(Ed25519, PointValidity) {
    struct Case {
        std::string_view encoded;
        bool is_point;
    };
    // An encoding is the y coordinate in little-endian order with the sign of x in the top bit of
    // the last byte. A leading 01 is thus y = 1, and a final 80 sets only the sign. For y = 1, x
    // is 0 and has no negative, so that last row is refused although the first 01 row is accepted.
    const Case cases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        {"0100000000000000000000000000000000000000000000000000000000000000", true},   // neutral point
        {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2: x^2 no square
        {"0700000000000000000000000000000000000000000000000000000000000000", false},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p, not canonical
        {"0100000000000000000000000000000000000000000000000000000000000080", false},  // x = 0 marked negative
    };
    for (const auto& c : cases) {
        auto r = ed25519_check_point(key(c.encoded));
        EXPECT_EQ(r.has_value(), c.is_point) << c.encoded;
        if (!r) {
            EXPECT_EQ(r.error(), "signature error: Cannot decompress Edwards point");
        }
    }
}

TEST(X25519, Rfc7748Vectors) {
    const Key32 alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Key32 bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(hex_encode(x25519_public(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex_encode(x25519_public(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // The optional third argument of x25519 receives the caller's own public key, so one call
    // yields both the shared secret and the key to send along. It is checked below against
    // x25519_public.
    Key32 alice_public{};
    auto shared = x25519(alice, x25519_public(bob), &alice_public);
    ASSERT_TRUE(shared);
    EXPECT_EQ(hex_encode(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(alice_public, x25519_public(alice));
    // This scalar is not clamped: its first byte a5 has low bits set and its last byte c4 has the
    // top bit set. The expected result comes out only if x25519 clamps it itself, turning a5 into
    // a0 and c4 into 44.
    EXPECT_EQ(hex_encode(*x25519(key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                 key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    // Low-order peer values give an all-zero secret, which is refused.
    EXPECT_FALSE(x25519(alice, key("0000000000000000000000000000000000000000000000000000000000000000")));
    EXPECT_FALSE(x25519(alice, key("0100000000000000000000000000000000000000000000000000000000000000")));
}

TEST(X25519, EdwardsKeyMapsToTheSeedsMontgomeryKey) {
    for (int i = 0; i < 8; ++i) {
        // Reaches the same Montgomery key by two routes: from the public key alone, as a sender
        // must, and from the seed, as the owner does. If they differed, the two sides would not
        // agree on a shared secret. Random pairs are used so that the match does not hang on one
        // lucky key.
        const IdentityKeyPair keys = generate_key_pair();
        auto mapped = ed25519_public_to_x25519(keys.public_key);
        ASSERT_TRUE(mapped) << mapped.error();
        EXPECT_EQ(*mapped, x25519_public(x25519_scalar_from_seed(keys.seed)));
    }
    // RFC 8032 test 1 key, mapped independently.
    auto rfc = ed25519_public_to_x25519(key("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    ASSERT_TRUE(rfc);
    EXPECT_EQ(*rfc, x25519_public(x25519_scalar_from_seed(key("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"))));
}

TEST(X25519, MappingRefusesNonPointsAndSmallOrder) {
    struct Case {
        std::string_view encoded;
        std::string_view error;
    };
    // The first two rows do not decode to a point, while the rest are real points of small order,
    // and the two groups carry different errors. Several rows come in pairs that differ only in
    // the sign bit of x, such as 7a with fa and 05 with 85, so the refusal must not depend on that
    // bit.
    const Case cases[] = {
        {"0200000000000000000000000000000000000000000000000000000000000000", kNotAPoint},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", kNotAPoint},
        {"0100000000000000000000000000000000000000000000000000000000000000", kSmallOrderPoint},  // neutral
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", kSmallOrderPoint},  // order 2
        {"0000000000000000000000000000000000000000000000000000000000000000", kSmallOrderPoint},  // order 4
        {"0000000000000000000000000000000000000000000000000000000000000080", kSmallOrderPoint},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", kSmallOrderPoint},  // order 8
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", kSmallOrderPoint},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", kSmallOrderPoint},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", kSmallOrderPoint},
    };
    for (const auto& c : cases) {
        auto r = ed25519_public_to_x25519(key(c.encoded));
        // Stops here on an unexpected success, because the next line reads the error.
        ASSERT_FALSE(r) << c.encoded;
        EXPECT_EQ(r.error(), c.error) << c.encoded;
    }
}

// The key objects built once per identity and per peer must answer exactly what the
// one-shot functions answer, including their refusals.
TEST(KeyObjects, AnswerLikeTheOneShotFunctions) {
    // The matching public key is the first entry of the list further down, so the signature made
    // here verifies for that entry.
    const Key32 seed = key("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const IdentityKeyPair own = key_pair_from_seed(seed);
    ASSERT_NE(own.objects, nullptr);
    const Bytes msg = hex("72");
    const Signature64 sig = own.objects->sign(msg);
    EXPECT_EQ(sig, ed25519_sign(seed, own.public_key, msg));

    const Key32 peer_x = x25519_public(key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    // The key object holds the agreement scalar derived from the seed, so the result must equal
    // deriving that scalar by hand and calling x25519.
    EXPECT_EQ(*own.objects->agree(peer_x), *x25519(x25519_scalar_from_seed(seed), peer_x));
    auto low = own.objects->agree(key("0100000000000000000000000000000000000000000000000000000000000000"));
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error(), kSmallOrderPoint);

    // The four entries cover the ways the two views of a key can combine. The neutral and the
    // order 8 entries decode as points but have no Montgomery form, so point() succeeds where
    // montgomery() fails.
    for (std::string_view encoded : {
             "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",  // a key
             "0200000000000000000000000000000000000000000000000000000000000000",  // no point
             "0100000000000000000000000000000000000000000000000000000000000000",  // neutral
             "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
         }) {
        const Key32 k = key(encoded);
        const auto peer = PeerKey::of(k);
        EXPECT_EQ(PeerKey::of(k), peer) << "kept, not rebuilt";
        const auto point = ed25519_check_point(k);
        EXPECT_EQ(peer->point().has_value(), point.has_value()) << encoded;
        const auto mapped = ed25519_public_to_x25519(k);
        // Must stop on a mismatch, because the lines below dereference the value or read the error
        // of both results.
        ASSERT_EQ(peer->montgomery().has_value(), mapped.has_value()) << encoded;
        if (mapped) EXPECT_EQ(*peer->montgomery(), *mapped);
        else EXPECT_EQ(peer->montgomery().error(), mapped.error());
        // The expected answer is whatever the one-shot function says, so a key that cannot be used
        // has to give the same result by both routes instead of only a false one.
        EXPECT_EQ(peer->verify(msg, sig), ed25519_verify_signature(k, msg, sig)) << encoded;
    }
    Signature64 bad = sig;
    bad[0] ^= 1;
    EXPECT_TRUE(PeerKey::of(own.public_key)->verify(msg, sig));
    EXPECT_FALSE(PeerKey::of(own.public_key)->verify(msg, bad));
}

TEST(Hkdf, Rfc5869Vectors) {
    struct Case {
        std::string_view ikm, salt, info, okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        // The size of the output buffer sets how much is derived. Both vectors ask for 42 bytes,
        // more than one 32-byte SHA-256 block, so the expand step has to run twice and cut the
        // second block to 10 bytes.
        const Bytes expected = hex(c.okm);
        Bytes out(expected.size());
        // The call takes the salt before the input key, while the table lists the input key first.
        ASSERT_TRUE(hkdf_sha256(hex(c.salt), hex(c.ikm), hex(c.info), out));
        EXPECT_EQ(hex_encode(out), c.okm);
    }
}

TEST(ChaCha20Poly1305, Rfc8439AeadVector) {
    Key32 k{};
    // Fills the key with the bytes 0x80 to 0x9f.
    for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(0x80 + i);
    const Bytes nonce = hex("070000004041424344454647");
    const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    const std::string_view text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    // The first three pieces are 56, 56 and 2 bytes of ciphertext, as long as the 114-byte text,
    // and the last piece is the 16-byte tag that follows it.
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
        "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b"
        "6116"
        "1ae10b594f09e26a7e902ecbd0600691";
    auto sealed = chacha20poly1305_seal(k, nonce, aad, as_bytes(text));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex_encode(*sealed), expected);
    auto opened = chacha20poly1305_open(k, nonce, aad, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(*opened), text);

    Bytes changed = *sealed;
    // The last byte belongs to the tag, so the ciphertext itself is intact and only authentication
    // can refuse it.
    changed.back() ^= 1;
    EXPECT_FALSE(chacha20poly1305_open(k, nonce, aad, changed));
    // The associated data is not part of the sealed bytes, so the opener has to supply the same
    // value again. Leaving it out fails like a changed message.
    EXPECT_FALSE(chacha20poly1305_open(k, nonce, {}, *sealed));
    // 15 bytes cannot even hold the tag, so the length must be refused before the tag is split
    // off.
    EXPECT_FALSE(chacha20poly1305_open(k, nonce, aad, ByteView(*sealed).first(15)));
    // An 11-byte nonce is one short of the required 12 and gives a failure, not a padded nonce.
    EXPECT_FALSE(chacha20poly1305_open(k, ByteView(nonce).first(11), aad, *sealed));
    auto empty = chacha20poly1305_seal(k, nonce, {}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), kTagSize);
    // An empty plaintext seals to a bare tag and opens to a successful result of zero bytes, which
    // callers must not take for a failure.
    EXPECT_EQ(chacha20poly1305_open(k, nonce, {}, *empty)->size(), 0u);
}

}  // namespace
}  // namespace tarnik::crypto
