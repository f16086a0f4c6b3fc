// The provider through the OpenSSL 1.1 names the engine uses (this unit sees the
// provider's own openssl/ headers, so every call below is a tarnik_shim_ call).
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include "reference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using tarnik::test::bytes;
using tarnik::test::Bytes;
using tarnik::test::hex;
using tarnik::test::unhex;
namespace reference = tarnik::test::reference;

namespace {

// Calls the provider's cipher, HMAC, key derivation and random functions and checks the results
// against published vectors or the libcrypto reference. engine_cipher and engine_hmac replay the
// engine's order of calls and return the bytes, so a test can compare whole results; tests of
// split input, re-initialisation and errors make the calls themselves. Digests are chosen by a
// small index that the reference functions take as well. Contexts sit in unique_ptrs whose
// deleters call the provider's free functions, so a test that stops at an ASSERT still releases
// them.
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
struct HmacCtxFree { void operator()(HMAC_CTX* c) const { HMAC_CTX_free(c); } };
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using HmacCtx = std::unique_ptr<HMAC_CTX, HmacCtxFree>;

// The index must be 0 for SHA-1, 1 for SHA-256 or 2 for SHA-512. reference::hmac and
// reference::pbkdf2 are given the same numbers, so the order here has to agree with theirs.
const EVP_MD* digest(int algorithm) {
    const EVP_MD* mds[] = {EVP_sha1(), EVP_sha256(), EVP_sha512()};
    return mds[algorithm];
}

const char* kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kIv = "000102030405060708090a0b0c0d0e0f";
// Four 16-byte blocks that encrypt to kCipher under kKey and kIv; these four constants belong
// together.
const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// The engine's page encrypt/decrypt call sequence, step for step.
Bytes engine_cipher(int mode, const Bytes& key, const Bytes& iv, const Bytes& in) {
    // Without padding the output is as long as the input, so in must be a whole number of 16-byte
    // blocks.
    Bytes out(in.size());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    EXPECT_TRUE(ctx);
    int part = -1, total = 0;
    // The first init sets only the cipher and the direction. The key and IV follow in a second
    // init whose null cipher means "keep the one already set".
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, nullptr, nullptr, mode), 1);
    // With padding on, libcrypto would add a block when encrypting. With it off, a 4096-byte page
    // gives 4096 bytes and fits back into its place.
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), 1);
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), mode), 1);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &part, in.data(), static_cast<int>(in.size())), 1);
    total = part;
    // The update has already filled out, so this points just past its end; final must write
    // nothing and report 0.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + total, &part), 1);
    total += part;
    EXPECT_EQ(total, static_cast<int>(in.size()));
    return out;
}

// The engine's HMAC call sequence over one or two buffers.
Bytes engine_hmac(int algorithm, const Bytes& key, const Bytes& in, const Bytes* in2 = nullptr) {
    HmacCtx ctx(HMAC_CTX_new());
    EXPECT_TRUE(ctx);
    EXPECT_EQ(HMAC_Init_ex(ctx.get(), key.data(), static_cast<int>(key.size()), digest(algorithm), nullptr), 1);
    EXPECT_EQ(HMAC_Update(ctx.get(), in.data(), in.size()), 1);
    if (in2 != nullptr) {
        EXPECT_EQ(HMAC_Update(ctx.get(), in2->data(), in2->size()), 1);
    }
    // The size comes from the digest: 20, 32 or 64 bytes. HMAC_Final must then report the same
    // length.
    Bytes out(static_cast<std::size_t>(EVP_MD_size(digest(algorithm))));
    unsigned int len = 0;
    EXPECT_EQ(HMAC_Final(ctx.get(), out.data(), &len), 1);
    EXPECT_EQ(len, out.size());
    return out;
}

// The bytes come from the provider's own RAND_bytes, so they differ on each run. n may be 0, which
// must succeed as well.
Bytes random_bytes(std::size_t n) {
    Bytes b(n);
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    return b;
}

}  // namespace

TEST(ProviderFacts, DescriptorsVersionAndErrorQueue) {
    EXPECT_STREQ(OpenSSL_version(OPENSSL_VERSION), "OpenSSL 1.1.0 (BCrypt-shim)");
    EXPECT_LT(OPENSSL_VERSION_NUMBER, 0x30000000L);  // the engine must take its 1.1 path
    // Together the two bounds keep the number at 1.1.0 or later but below 3.0.
    EXPECT_GE(OPENSSL_VERSION_NUMBER, 0x10100000L);

    EXPECT_EQ(EVP_MD_size(EVP_sha1()), 20);
    EXPECT_EQ(EVP_MD_size(EVP_sha256()), 32);
    EXPECT_EQ(EVP_MD_size(EVP_sha512()), 64);
    // A null digest has size 0 instead of being dereferenced.
    EXPECT_EQ(EVP_MD_size(nullptr), 0);

    const EVP_CIPHER* c = EVP_aes_256_cbc();
    EXPECT_EQ(EVP_CIPHER_block_size(c), 16);
    EXPECT_EQ(EVP_CIPHER_key_length(c), 32);
    EXPECT_EQ(EVP_CIPHER_iv_length(c), 16);
    EXPECT_EQ(EVP_CIPHER_nid(c), 427);
    // The name does not depend on the nid: 0 and -1 give it just as the cipher's own nid does.
    for (int nid : {427, 0, -1, 672}) EXPECT_STREQ(OBJ_nid2sn(nid), "AES-256-CBC") << nid;

    EXPECT_EQ(ERR_get_error(), 0u);
    char buf[256] = "xxxx";
    // With a buffer given, the text goes into it and the same pointer comes back, so "xxxx"
    // becomes "0".
    EXPECT_EQ(ERR_error_string(0, buf), buf);
    EXPECT_STREQ(buf, "0");
    // A null buffer still yields a readable string, and a code other than zero gives the same "0".
    EXPECT_STREQ(ERR_error_string(12345, nullptr), "0");
}

TEST(ProviderCipher, EngineSequenceMatchesPublishedVector) {
    // Mode 1 encrypts and 0 decrypts. Each direction is held against the vector by itself, so a
    // mistake made alike in both cannot cancel out as it could in a round trip.
    EXPECT_EQ(hex(engine_cipher(1, unhex(kKey), unhex(kIv), unhex(kPlain))), kCipher);
    EXPECT_EQ(hex(engine_cipher(0, unhex(kKey), unhex(kIv), unhex(kCipher))), kPlain);
    // FIPS 197 C.3: one block under a zero IV is the bare block cipher.
    EXPECT_EQ(hex(engine_cipher(1, unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                                Bytes(16, 0), unhex("00112233445566778899aabbccddeeff"))),
              "8ea2b7ca516745bfeafc49904b496089");
}

TEST(ProviderCipher, MatchesLibcryptoOnRandomPages) {
    // The fixed seed repeats only the sizes; keys, IVs and pages are new on each run.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const Bytes key = random_bytes(32), iv = random_bytes(16);
        // The factor runs from 1 to 512, so the length is 16 to 8192 bytes, always whole blocks
        // and never empty.
        const Bytes plain = random_bytes(16 * (1 + rng() % 512));  // up to an 8 KiB page
        const Bytes cipher = engine_cipher(1, key, iv, plain);
        EXPECT_EQ(cipher, reference::aes256_cbc(true, key, iv, plain));
        EXPECT_EQ(engine_cipher(0, key, iv, cipher), plain);
    }
}

TEST(ProviderCipher, SplitUpdatesChainTheIv) {
    const Bytes key = random_bytes(32), iv = random_bytes(16), plain = random_bytes(160);
    for (int mode : {1, 0}) {
        // For mode 0 the random bytes simply stand as ciphertext: without padding, any whole
        // number of blocks decrypts to something, so no encryption is needed first.
        const Bytes whole = reference::aes256_cbc(mode == 1, key, iv, plain);
        // Cuts the ten blocks after 1, 2, 5 or 9, so that either part is a single block in one of
        // the rounds.
        for (int first : {16, 32, 80, 144}) {
            CipherCtx ctx(EVP_CIPHER_CTX_new());
            ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), mode), 1);
            Bytes out(plain.size());
            int a = 0, b = 0;
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &a, plain.data(), first), 1);
            // This call has to chain from the last ciphertext block of the first. If it went back
            // to iv, decryption would get the first block after the cut wrong, and encryption
            // every block from there on.
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data() + a, &b, plain.data() + first,
                                       static_cast<int>(plain.size()) - first), 1);
            EXPECT_EQ(a + b, static_cast<int>(plain.size()));
            EXPECT_EQ(out, whole) << "mode " << mode << " first " << first;
        }
    }
}

TEST(ProviderCipher, ReinitWithoutKeyReusesTheStoredKey) {
    const Bytes key = unhex(kKey), iv = unhex(kIv), plain = unhex(kPlain);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The IV of sixteen 9s is there to be replaced. The output below equals kCipher only if the
    // second init keeps this key and takes the new IV.
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), Bytes(16, 9).data(), 1), 1);
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data(), 1), 1);
    Bytes out(64);
    int n = 0;
    ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, plain.data(), 64), 1);
    EXPECT_EQ(hex(out), kCipher);

    // -1 keeps the earlier direction, as in the 1.1 interface.
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data(), -1), 1);
    // The earlier 64 bytes were not followed by a final call, so the same output here also shows
    // that an init restarts the chain from iv.
    ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, plain.data(), 64), 1);
    EXPECT_EQ(hex(out), kCipher);
}

TEST(ProviderCipher, EdgeCases) {
    const Bytes key = unhex(kKey), iv = unhex(kIv), plain = unhex(kPlain);
    // The 0xee filling shows up any write, even one made by a call that then reports failure.
    Bytes out(64, 0xee);
    // Starts at -1, so the 0 expected after the first update must have been stored by that failing
    // call.
    int n = -1;
    struct Case { const char* what; int result; int want; int produced; };

    CipherCtx keyless(EVP_CIPHER_CTX_new());
    const int init_keyless = EVP_CipherInit_ex(keyless.get(), EVP_aes_256_cbc(), nullptr, nullptr, iv.data(), 1);
    const int update_keyless = EVP_CipherUpdate(keyless.get(), out.data(), &n, plain.data(), 16);
    // The calls share n, so its value is copied before the next one overwrites it.
    const int keyless_n = n;
    const int empty_update = EVP_CipherUpdate(keyless.get(), out.data(), &n, plain.data(), 0);
    const int empty_n = n;

    CipherCtx keyed(EVP_CIPHER_CTX_new());
    EVP_CipherInit_ex(keyed.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), 1);
    // 20 bytes are one block and 4 more. The whole call is refused: the first 16 bytes are not
    // written, nor are the other 4 held back for a later update.
    const int partial = EVP_CipherUpdate(keyed.get(), out.data(), &n, plain.data(), 20);
    const int partial_n = n;
    // -16 is a multiple of the block size, so a remainder test alone would let it through; the
    // sign has to be checked too.
    const int negative = EVP_CipherUpdate(keyed.get(), out.data(), &n, plain.data(), -16);
    const int negative_n = n;
    // Final still succeeds after the two refused updates, since neither left anything pending.
    const int final_rc = EVP_CipherFinal_ex(keyed.get(), out.data(), &n);

    const Case cases[] = {
        {"init without any key succeeds", init_keyless, 1, 0},
        // Data but no key: a failure, not a silent "0 bytes done".
        {"update without a key fails", update_keyless, 0, keyless_n},
        {"empty update is a no-op", empty_update, 1, empty_n},
        {"partial block fails", partial, 0, partial_n},
        {"negative length fails", negative, 0, negative_n},
        {"final adds nothing", final_rc, 1, n},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.want) << c.what;
        EXPECT_EQ(c.produced, 0) << c.what;
    }
    EXPECT_EQ(out, Bytes(64, 0xee));  // nothing was written by any of them
    // A null context is accepted here, whereas the init on the next line reports failure for one.
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(nullptr, 0), 1);
    EXPECT_EQ(EVP_CipherInit_ex(nullptr, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), 1), 0);
    EVP_CIPHER_CTX_free(nullptr);
}

TEST(ProviderHmac, MatchesPublishedVectors) {
    struct Case { int algorithm; Bytes key; Bytes data; const char* expected; };
    const Bytes key_0b(20, 0x0b), jefe = bytes("Jefe"), hi = bytes("Hi There"),
                what = bytes("what do ya want for nothing?");
    const Case cases[] = {
        {0, key_0b, hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {0, jefe, what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {1, key_0b, hi, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {1, jefe, what, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {2, key_0b, hi,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {2, jefe, what,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(engine_hmac(c.algorithm, c.key, c.data)), c.expected);
        // The engine's two-buffer form (page data, then page number) gives the same MAC.
        const Bytes head(c.data.begin(), c.data.begin() + 3), tail(c.data.begin() + 3, c.data.end());
        // "Hi There" is cut into "Hi " and "There"; the MAC depends on the joined bytes and not on
        // where the cut falls.
        EXPECT_EQ(hex(engine_hmac(c.algorithm, c.key, head, &tail)), c.expected);
    }
}

TEST(ProviderHmac, MatchesLibcryptoOnRandomInputs) {
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        // Each digest gets 20 of the 60 rounds.
        const int algorithm = round % 3;
        // HMAC hashes a key first when it is longer than the digest's block, which is 64 bytes for
        // SHA-1 and SHA-256 and 128 for SHA-512. Lengths of 1 to 200 reach both sides of each
        // limit. The data may be empty, while the tail always has 4 bytes.
        const Bytes key = random_bytes(1 + rng() % 200), data = random_bytes(rng() % 5000), tail = random_bytes(4);
        Bytes joined = data;
        joined.insert(joined.end(), tail.begin(), tail.end());
        // The reference gets one joined buffer, so this compares two updates with a single pass
        // over the same bytes.
        EXPECT_EQ(engine_hmac(algorithm, key, data, &tail), reference::hmac(algorithm, key, joined));
    }
}

TEST(ProviderHmac, HashEndsWithFinal) {
    const Bytes key(32, 1), data(10, 2);
    HmacCtx ctx(HMAC_CTX_new());
    unsigned char out[64];
    unsigned int len = 0;
    ASSERT_EQ(HMAC_Init_ex(ctx.get(), key.data(), 32, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(HMAC_Update(ctx.get(), data.data(), data.size()), 1);
    EXPECT_EQ(HMAC_Final(ctx.get(), out, nullptr), 1);  // length out is optional
    // After a final, the context refuses a second final and a late update instead of going on from
    // a finished state.
    EXPECT_EQ(HMAC_Final(ctx.get(), out, &len), 0);
    EXPECT_EQ(HMAC_Update(ctx.get(), data.data(), data.size()), 0);
    // A new init makes it usable again.
    ASSERT_EQ(HMAC_Init_ex(ctx.get(), key.data(), 32, EVP_sha256(), nullptr), 1);
    // No update came after the init, so this is the MAC of an empty message, which is valid and
    // still 32 bytes long.
    EXPECT_EQ(HMAC_Final(ctx.get(), out, &len), 1);
    EXPECT_EQ(len, 32u);

    // Unlike the cipher init, a null key does not reuse the earlier one, although this context was
    // keyed just above. A null digest is refused in the same way.
    EXPECT_EQ(HMAC_Init_ex(ctx.get(), nullptr, 32, EVP_sha256(), nullptr), 0);
    EXPECT_EQ(HMAC_Init_ex(ctx.get(), key.data(), 32, nullptr, nullptr), 0);
    EXPECT_EQ(HMAC_Init_ex(nullptr, key.data(), 32, EVP_sha256(), nullptr), 0);
    // HMAC calls on a null context return 0, and freeing one does nothing.
    EXPECT_EQ(HMAC_Update(nullptr, data.data(), 1), 0);
    EXPECT_EQ(HMAC_Final(nullptr, out, &len), 0);
    HMAC_CTX_free(nullptr);
}

TEST(ProviderPbkdf2, MatchesPublishedVectorsAndLibcrypto) {
    // A password_len of -1 has the function measure the password up to its zero byte; an explicit
    // length lets a password contain one.
    struct Case { const char* password; int password_len; const char* salt; int iterations; int algorithm; const char* expected; };
    const Case cases[] = {
        {"password", 8, "salt", 1, 0, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", -1, "salt", 2, 0, "ea600e44311f192490414fa62d3027f05da0c066"},  // measured length
        {"password", 8, "salt", 4096, 0, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", -1, "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 0,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"pass\0word", 9, "sa\0lt", 4096, 0, "56fa6aa75548099dcc37d7f03425e0c3"},
        {"password", 8, "salt", 1, 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", -1, "salt", 4096, 1, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    };
    for (const Case& c : cases) {
        // Length 9 marks the one row with zero bytes inside its strings: "pass\0word" has 9 bytes
        // and its salt "sa\0lt" has 5. Built without the 5, that salt would end after "sa".
        const std::string salt = c.password_len == 9 ? std::string(c.salt, 5) : std::string(c.salt);
        // Two hex digits stand for one byte, so the expected text sets the output length. The
        // 50-digit row asks for 25 bytes, more than one 20-byte SHA-1 block, and the 32-digit row
        // asks for 16, which cuts a block short.
        Bytes out(std::string(c.expected).size() / 2);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password, c.password_len, reinterpret_cast<const unsigned char*>(salt.data()),
                                    static_cast<int>(salt.size()), c.iterations, digest(c.algorithm),
                                    static_cast<int>(out.size()), out.data()),
                  1);
        EXPECT_EQ(hex(out), c.expected);
    }
    // SHA-512, as the engine derives its keys by default, against libcrypto.
    const Bytes password = random_bytes(32), salt = random_bytes(16);
    Bytes out(64);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), 32, salt.data(), 16, 1000,
                                EVP_sha512(), 64, out.data()),
              1);
    EXPECT_EQ(out, reference::pbkdf2(2, password, salt, 1000, 64));

    // A missing digest and an iteration count of zero are both refused.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC("p", 1, salt.data(), 16, 1, nullptr, 32, out.data()), 0);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC("p", 1, salt.data(), 16, 0, EVP_sha256(), 32, out.data()), 0);
}

TEST(ProviderRandom, BytesAndEntropy) {
    Bytes a(48), b(48);
    EXPECT_EQ(RAND_bytes(a.data(), 48), 1);
    EXPECT_EQ(RAND_bytes(b.data(), 48), 1);
    // Both buffers start as zeros, so this would also fail if neither call had written anything.
    EXPECT_NE(a, b);
    // A negative length must be refused before it can turn into a huge unsigned size.
    EXPECT_EQ(RAND_bytes(a.data(), -1), 0);
    RAND_add(a.data(), 48, 0);  // accepted and ignored
}

TEST(ProviderConcurrency, ThreadsShareNothingButConstants) {
    // The engine calls the provider from any connection's thread at once; the first calls
    // also race to set up the layer's process-wide algorithm fetches.
    const Bytes key = random_bytes(32), iv = random_bytes(16), page = random_bytes(4096);
    // The expected results are made once, before any thread starts, and are only read after that.
    const Bytes cipher = reference::aes256_cbc(true, key, iv, page);
    const Bytes mac = reference::hmac(2, key, page);
    std::vector<std::thread> threads;
    // Four threads add to this, so it is atomic. With 200 rounds of two comparisons each, 1600
    // results are checked.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each call makes its own context, so the threads have only the read-only inputs
                // in common, plus whatever the provider itself shares.
                if (engine_cipher(1, key, iv, page) != cipher) ++mismatches;
                if (engine_hmac(2, key, page) != mac) ++mismatches;
            }
        });
    }
    // The threads hold references to locals of this test, so they must finish before it returns,
    // and before the count is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
