/*
 * Runs the CNG-style layer through its BCrypt functions and compares the results with published
 * vectors, with libcrypto on random inputs, and with the status codes that refused calls must
 * return. Calls follow one order: open a provider, set or read its properties, create a key or
 * hash from it, use that, destroy it, then close the provider. AesKey and hash_with wrap this
 * order for AES and for digests, while tests about handles, buffers or refusals make the calls
 * directly. The chaining value is state shared between AES calls: it lives in the caller's IV
 * buffer, which each CBC call overwrites.
 */
#include "platform/cng/cng.h"

#include "support/hex.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

using namespace tarnik::cng;
using tarnik::test::bytes;
using tarnik::test::Bytes;
using tarnik::test::hex;
using tarnik::test::unhex;

namespace {

// NIST SP 800-38A F.2.5/F.2.6 (AES-256-CBC).
const char* kSpKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// CBC calls overwrite the buffer they are given, so the tests decode a new copy of this for each
// stream instead of reusing one.
const char* kSpIv = "000102030405060708090a0b0c0d0e0f";
// Four AES blocks, 64 bytes in all, which is where the literal 64 in the direct calls below comes
// from.
const char* kSpPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// 128 hex digits for four blocks of 32 digits each, so substr(96) is exactly the fourth block.
const char* kSpCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// BCryptSetProperty takes its input through a non-const byte pointer, so constness has to be cast
// away here. The callee must only read the value, because it is a string literal.
PUCHAR mode_value(LPCWSTR mode) {
    return reinterpret_cast<PUCHAR>(const_cast<WCHAR*>(mode));
}

// An open AES provider and a key in a caller-owned object buffer.
struct AesKey {
    // Both handles start null so that the destructor can tell what was really opened if a step of
    // the constructor failed.
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    // Storage for the key itself: it must not be resized or freed while key is alive. As a member
    // it outlives the destructor's body, so it still exists when the key is destroyed there.
    Bytes object;

    // Works in a fixed order: the mode is set on the provider before the key is generated from it,
    // and the object length is read before the buffer is sized. The checks are EXPECT because
    // gtest's ASSERT macros return from the function, which a constructor does not allow. A failed
    // step is therefore recorded and the following ones still run.
    AesKey(const Bytes& secret, LPCWSTR mode = BCRYPT_CHAIN_MODE_CBC) {
        EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
        // The property size is in bytes and includes the terminating zero. "ChainingModeCBC" has
        // 15 units, so the call passes (15 + 1) * 2 = 32.
        ULONG mode_bytes = 0;
        while (mode[mode_bytes] != 0) ++mode_bytes;
        EXPECT_EQ(BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, mode_value(mode),
                                    (mode_bytes + 1) * sizeof(WCHAR), 0),
                  STATUS_SUCCESS);
        ULONG length = 0, got = 0;
        EXPECT_EQ(BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                    sizeof length, &got, 0),
                  STATUS_SUCCESS);
        // The only resize, made before the key exists, since the key is given the address of this
        // storage.
        object.resize(length);
        EXPECT_EQ(BCryptGenerateSymmetricKey(alg, &key, object.data(), length,
                                             const_cast<PUCHAR>(secret.data()),
                                             static_cast<ULONG>(secret.size()), 0),
                  STATUS_SUCCESS);
    }
    // The key goes before the provider it came from. The null checks let a test destroy the key
    // itself and clear the handle, as the wiping test does.
    ~AesKey() {
        if (key) BCryptDestroyKey(key);
        if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    }

    // Encrypts or decrypts whole blocks and leaves the next chaining value in iv, so passing the
    // same iv again continues the stream. An empty iv is passed as a null pointer with length 0,
    // for ECB. The flags are 0, meaning no padding, so the input must be a multiple of 16 bytes
    // and the output has the same length.
    Bytes run(bool encrypt, const Bytes& in, Bytes& iv) {
        Bytes out(in.size());
        ULONG produced = 0;
        // The two functions share one signature, so a single call below serves both directions.
        const auto fn = encrypt ? BCryptEncrypt : BCryptDecrypt;
        EXPECT_EQ(fn(key, const_cast<PUCHAR>(in.data()), static_cast<ULONG>(in.size()), nullptr,
                     iv.empty() ? nullptr : iv.data(), static_cast<ULONG>(iv.size()), out.data(),
                     static_cast<ULONG>(out.size()), &produced, 0),
                  STATUS_SUCCESS);
        EXPECT_EQ(produced, in.size());
        return out;
    }
};

// Hashes data in two updates cut at split, to show that the result does not depend on how the
// input is divided. With hmac set the key is the HMAC secret; without it the key must be empty, as
// a plain hash refuses a secret.
Bytes hash_with(LPCWSTR algorithm, bool hmac, const Bytes& key, const Bytes& data, std::size_t split) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr,
                                          hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0),
              STATUS_SUCCESS);
    // The digest length is asked of the provider, so the same code serves 20, 32 and 64 byte
    // results.
    ULONG digest = 0, got = 0;
    EXPECT_EQ(BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digest),
                                sizeof digest, &got, 0),
              STATUS_SUCCESS);
    // The properties test checks that the object length of each digest, with and without HMAC, is
    // at most 1024.
    unsigned char object[1024];
    BCRYPT_HASH_HANDLE h = nullptr;
    EXPECT_EQ(BCryptCreateHash(alg, &h, object, sizeof object, const_cast<PUCHAR>(key.data()),
                               static_cast<ULONG>(key.size()), 0),
              STATUS_SUCCESS);
    // A split beyond the end is cut to the data size; without this, data.size() - split would wrap
    // around to a huge length.
    split = std::min(split, data.size());
    // Either update may be empty: a split of 0 empties this one, and a split at the end empties
    // the next. Both must succeed and leave the digest unchanged.
    EXPECT_EQ(BCryptHashData(h, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(split), 0),
              STATUS_SUCCESS);
    EXPECT_EQ(BCryptHashData(h, const_cast<PUCHAR>(data.data()) + split,
                             static_cast<ULONG>(data.size() - split), 0),
              STATUS_SUCCESS);
    Bytes out(digest);
    EXPECT_EQ(BCryptFinishHash(h, out.data(), digest, 0), STATUS_SUCCESS);
    // The hash state lives in the local buffer above, so it has to be destroyed before this
    // function returns.
    EXPECT_EQ(BCryptDestroyHash(h), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), STATUS_SUCCESS);
    return out;
}

}  // namespace

// Besides the text itself, checks what the IV buffer holds after each direction.
TEST(CngAes, CbcMatchesPublishedVectorAndUpdatesIvInPlace) {
    AesKey k(unhex(kSpKey));
    Bytes iv = unhex(kSpIv);
    const Bytes cipher = k.run(true, unhex(kSpPlain), iv);
    EXPECT_EQ(hex(cipher), kSpCipher);
    EXPECT_EQ(hex(iv), std::string(kSpCipher).substr(96));  // last ciphertext block

    // Encryption has replaced the IV, so decryption needs the original again. Decryption also ends
    // with the last ciphertext block in the buffer, not the last plaintext block, because CBC
    // chains on ciphertext both ways.
    iv = unhex(kSpIv);
    EXPECT_EQ(hex(k.run(false, cipher, iv)), kSpPlain);
    EXPECT_EQ(hex(iv), std::string(kSpCipher).substr(96));
}

// Cuts the vector at each inner block boundary and processes the parts with two calls sharing one
// iv. With a first part of 16, the first call leaves ciphertext block 1 in iv and the second
// carries on with blocks 2 to 4. If a call did not update iv, the joined result would differ from
// the second part on.
TEST(CngAes, SplitCallsContinueOneCbcStream) {
    AesKey k(unhex(kSpKey));
    const Bytes plain = unhex(kSpPlain);
    for (std::size_t first : {16u, 32u, 48u}) {
        Bytes iv = unhex(kSpIv);
        Bytes a = k.run(true, Bytes(plain.begin(), plain.begin() + first), iv);
        Bytes b = k.run(true, Bytes(plain.begin() + first, plain.end()), iv);
        a.insert(a.end(), b.begin(), b.end());
        EXPECT_EQ(hex(a), kSpCipher) << "first part " << first;

        // Starts a new stream for decryption, since iv now holds the end of the encrypted one.
        iv = unhex(kSpIv);
        const Bytes cipher = unhex(kSpCipher);
        Bytes c = k.run(false, Bytes(cipher.begin(), cipher.begin() + first), iv);
        Bytes d = k.run(false, Bytes(cipher.begin() + first, cipher.end()), iv);
        c.insert(c.end(), d.begin(), d.end());
        EXPECT_EQ(hex(c), kSpPlain) << "first part " << first;
    }
}

// Input and output are the same buffer. Each ciphertext block is needed to decrypt the block after
// it and as the final IV, so the implementation has to keep it before writing plaintext over it.
TEST(CngAes, DecryptsInPlace) {
    AesKey k(unhex(kSpKey));
    Bytes buf = unhex(kSpCipher);
    Bytes iv = unhex(kSpIv);
    ULONG produced = 0;
    ASSERT_EQ(BCryptDecrypt(k.key, buf.data(), 64, nullptr, iv.data(), 16, buf.data(), 64, &produced, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(hex(buf), kSpPlain);
    EXPECT_EQ(hex(iv), std::string(kSpCipher).substr(96));
}

// The key length alone selects the variant: 16, 24 and 32 bytes give AES-128, AES-192 and AES-256.
// The plaintext is a single block and is the same for each.
TEST(CngAes, EcbMatchesFips197) {
    struct Case { const char* key; const char* cipher; };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        AesKey k(unhex(c.key), BCRYPT_CHAIN_MODE_ECB);
        // ECB has no chaining value, and run turns this empty buffer into a null IV.
        Bytes no_iv;
        EXPECT_EQ(hex(k.run(true, unhex("00112233445566778899aabbccddeeff"), no_iv)), c.cipher) << c.key;
    }
}

TEST(CngAes, MatchesLibcryptoOnRandomInputs) {
    // The fixed seed repeats only the lengths. The keys, IVs and texts come from RAND_bytes and
    // differ on each run.
    std::mt19937 rng(20240607);
    for (int round = 0; round < 50; ++round) {
        // From 1 to 300 whole blocks, that is 16 to 4800 bytes, as unpadded CBC accepts nothing
        // else.
        Bytes key(32), iv(16), plain(16 * (1 + rng() % 300));
        RAND_bytes(key.data(), 32);
        RAND_bytes(iv.data(), 16);
        RAND_bytes(plain.data(), static_cast<int>(plain.size()));

        Bytes expected(plain.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()), 1);
        // With padding off and whole blocks as input, EncryptUpdate writes out everything, so no
        // final call is needed and expected can be exactly as long as plain.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
        EVP_CIPHER_CTX_free(ctx);

        AesKey k(key);
        // run overwrites what it is given, so iv is kept intact for the decryption below.
        Bytes chain = iv;
        EXPECT_EQ(k.run(true, plain, chain), expected);
        chain = iv;
        EXPECT_EQ(k.run(false, expected, chain), plain);
    }
}

// The caller owns the object buffer, so it can still be inspected after the key is gone, which is
// what makes the wipe observable.
TEST(CngAes, KeyObjectIsWipedOnDestroy) {
    const Bytes secret = unhex(kSpKey);
    AesKey k(secret);
    Bytes iv = unhex(kSpIv);
    k.run(true, unhex(kSpPlain), iv);  // key schedules exist now
    // The raw key has to be found in the buffer first. Otherwise the check for zeros could pass
    // merely because the key had never been stored there.
    ASSERT_NE(std::search(k.object.begin(), k.object.end(), secret.begin(), secret.end()), k.object.end());
    ASSERT_EQ(BCryptDestroyKey(k.key), STATUS_SUCCESS);
    // Keeps the destructor of k from destroying the same key a second time.
    k.key = nullptr;
    EXPECT_EQ(k.object, Bytes(k.object.size(), 0));
}

// A null object with length 0 asks the layer to provide the storage itself. The key must then work
// just as one in a caller's buffer does, and BCryptDestroyKey is still the caller's duty.
TEST(CngAes, LayerAllocatesTheObjectWhenNoBufferIsGiven) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    BCRYPT_KEY_HANDLE key = nullptr;
    Bytes secret = unhex(kSpKey);
    ASSERT_EQ(BCryptGenerateSymmetricKey(alg, &key, nullptr, 0, secret.data(), 32, 0), STATUS_SUCCESS);
    Bytes in = unhex(kSpPlain), out(64), iv = unhex(kSpIv);
    ULONG produced = 0;
    ASSERT_EQ(BCryptEncrypt(key, in.data(), 64, nullptr, iv.data(), 16, out.data(), 64, &produced, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(hex(out), kSpCipher);
    EXPECT_EQ(BCryptDestroyKey(key), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), STATUS_SUCCESS);
}

// Each vector runs through hash_with at several splits, so a failure names both the expected
// digest and the split.
TEST(CngHash, HmacAndDigestsMatchPublishedVectors) {
    struct Case { LPCWSTR alg; bool hmac; Bytes key; Bytes data; const char* expected; };
    // The long keys exceed the hash's block size, which makes HMAC hash the key first: 80 bytes is
    // over the 64 of SHA-1, and 131 is over the 128 of SHA-512 as well as the 64 of SHA-256.
    const Bytes key_0b(20, 0x0b), key_aa80(80, 0xaa), key_aa131(131, 0xaa);
    const Bytes hi = bytes("Hi There"), jefe = bytes("Jefe"), what = bytes("what do ya want for nothing?");
    const Bytes big = bytes("Test Using Larger Than Block-Size Key - Hash Key First");
    const Case cases[] = {
        // RFC 2202
        {BCRYPT_SHA1_ALGORITHM, true, key_0b, hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {BCRYPT_SHA1_ALGORITHM, true, jefe, what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {BCRYPT_SHA1_ALGORITHM, true, key_aa80, big, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        // RFC 4231
        {BCRYPT_SHA256_ALGORITHM, true, key_0b, hi,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {BCRYPT_SHA256_ALGORITHM, true, jefe, what,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {BCRYPT_SHA256_ALGORITHM, true, key_aa131, big,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {BCRYPT_SHA512_ALGORITHM, true, key_0b, hi,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {BCRYPT_SHA512_ALGORITHM, true, jefe, what,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {BCRYPT_SHA512_ALGORITHM, true, key_aa131, big,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        // FIPS 180 "abc"
        {BCRYPT_SHA1_ALGORITHM, false, {}, bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {BCRYPT_SHA256_ALGORITHM, false, {}, bytes("abc"),
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : cases) {
        // Covers an empty first update, a cut inside the data, and an empty second update. For
        // "abc" the last two are the same cut.
        for (std::size_t split : {std::size_t{0}, std::size_t{3}, c.data.size()}) {
            EXPECT_EQ(hex(hash_with(c.alg, c.hmac, c.key, c.data, split)), c.expected)
                << c.expected << " split " << split;
        }
    }
}

// Follows one hash through its states: a refused finish leaves it usable, a successful one ends
// it, and after that only destroying it is accepted.
TEST(CngHash, FinishedHashTakesNothingMore) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                          BCRYPT_ALG_HANDLE_HMAC_FLAG),
              STATUS_SUCCESS);
    unsigned char object[1024];
    BCRYPT_HASH_HANDLE h = nullptr;
    unsigned char key[4] = {1, 2, 3, 4};
    ASSERT_EQ(BCryptCreateHash(alg, &h, object, sizeof object, key, 4, 0), STATUS_SUCCESS);
    unsigned char out[32];
    // The length must equal the digest size, so 20 is refused for SHA-256 even though it is
    // shorter than the buffer. The refusal must not use up the hash, because the next call
    // finishes it properly.
    EXPECT_EQ(BCryptFinishHash(h, out, 20, 0), STATUS_INVALID_PARAMETER);  // wrong length
    EXPECT_EQ(BCryptFinishHash(h, out, 32, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptFinishHash(h, out, 32, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptHashData(h, key, 4, 0), STATUS_INVALID_HANDLE);
    // The handle stays valid for destruction even though finishing and hashing now report it as
    // invalid.
    EXPECT_EQ(BCryptDestroyHash(h), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), STATUS_SUCCESS);
}

// The provider passed in is the pseudorandom function, so it is opened with the HMAC flag; the
// refusals test shows that a plain hash is not accepted.
TEST(CngPbkdf2, MatchesPublishedVectors) {
    // Password and salt are std::string so that they can hold zero bytes. The row that has them
    // gives explicit lengths, 9 and 5, since a conversion from a bare literal would stop at the
    // first zero.
    struct Case { LPCWSTR alg; std::string password; std::string salt; ULONGLONG iterations; const char* expected; };
    const Case cases[] = {
        // RFC 6070
        {BCRYPT_SHA1_ALGORITHM, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {BCRYPT_SHA1_ALGORITHM, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {BCRYPT_SHA1_ALGORITHM, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {BCRYPT_SHA1_ALGORITHM, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {BCRYPT_SHA1_ALGORITHM, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        // PBKDF2-HMAC-SHA256 with the same inputs
        {BCRYPT_SHA256_ALGORITHM, "password", "salt", 1,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {BCRYPT_SHA256_ALGORITHM, "password", "salt", 2,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {BCRYPT_SHA256_ALGORITHM, "password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    for (const Case& c : cases) {
        BCRYPT_ALG_HANDLE prf = nullptr;
        ASSERT_EQ(BCryptOpenAlgorithmProvider(&prf, c.alg, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG), STATUS_SUCCESS);
        // Two hex digits per byte, so the expected text sets the requested length. The 50-digit
        // row asks for 25 bytes, which takes a second 20-byte SHA-1 block, and the 32-digit row
        // asks for 16, a shortened first block.
        Bytes out(std::strlen(c.expected) / 2);
        EXPECT_EQ(BCryptDeriveKeyPBKDF2(prf, reinterpret_cast<PUCHAR>(const_cast<char*>(c.password.data())),
                                        static_cast<ULONG>(c.password.size()),
                                        reinterpret_cast<PUCHAR>(const_cast<char*>(c.salt.data())),
                                        static_cast<ULONG>(c.salt.size()), c.iterations, out.data(),
                                        static_cast<ULONG>(out.size()), 0),
                  STATUS_SUCCESS);
        EXPECT_EQ(hex(out), c.expected);
        BCryptCloseAlgorithmProvider(prf, 0);
    }
}

// Checks the sizing protocol callers depend on: ask for the size, get a refusal for a short
// buffer, then read the value.
TEST(CngProperties, ReportSizesModesAndBufferShortage) {
    BCRYPT_ALG_HANDLE aes = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    ULONG value = 0, got = 0;
    // A null buffer only asks for the size: the call succeeds and got receives the 4 bytes a ULONG
    // needs.
    EXPECT_EQ(BCryptGetProperty(aes, BCRYPT_OBJECT_LENGTH, nullptr, 0, &got, 0), STATUS_SUCCESS);
    EXPECT_EQ(got, sizeof(ULONG));
    // Two bytes cannot hold a ULONG, and the value must be refused, not cut short.
    EXPECT_EQ(BCryptGetProperty(aes, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&value), 2, &got, 0),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(BCryptGetProperty(aes, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, &got, 0),
              STATUS_SUCCESS);
    EXPECT_GT(value, 0u);
    // The refusals test puts its AES key in a 1024-byte stack buffer and relies on this bound.
    EXPECT_LE(value, 1024u);
    EXPECT_EQ(BCryptGetProperty(aes, BCRYPT_BLOCK_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, &got, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(value, 16u);
    // No mode has been set on this provider, so the value read back is the default. The zeros also
    // guarantee a terminator for the string comparison.
    WCHAR mode[32] = {};
    EXPECT_EQ(BCryptGetProperty(aes, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode), sizeof mode, &got, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(got, 32u);  // "ChainingModeCBC" and its terminating zero, UTF-16
    EXPECT_EQ(std::u16string(mode), u"ChainingModeCBC");
    // A property that belongs to another kind of algorithm is refused, even though the buffer has
    // the right size.
    EXPECT_EQ(BCryptGetProperty(aes, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, &got, 0),
              STATUS_NOT_SUPPORTED);
    BCryptCloseAlgorithmProvider(aes, 0);

    const std::pair<LPCWSTR, ULONG> digests[] = {
        {BCRYPT_SHA1_ALGORITHM, 20}, {BCRYPT_SHA256_ALGORITHM, 32}, {BCRYPT_SHA512_ALGORITHM, 64}};
    for (auto [name, size] : digests) {
        // The HMAC flag must not change the reported digest length, while the object length may
        // differ but must stay within the bound.
        for (ULONG flags : {0u, BCRYPT_ALG_HANDLE_HMAC_FLAG}) {
            BCRYPT_ALG_HANDLE h = nullptr;
            ASSERT_EQ(BCryptOpenAlgorithmProvider(&h, name, nullptr, flags), STATUS_SUCCESS);
            EXPECT_EQ(BCryptGetProperty(h, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, &got, 0),
                      STATUS_SUCCESS);
            EXPECT_EQ(value, size);
            EXPECT_EQ(BCryptGetProperty(h, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, &got, 0),
                      STATUS_SUCCESS);
            // hash_with and the finished-hash test use 1024-byte stack buffers on the strength of
            // this.
            EXPECT_LE(value, 1024u);
            BCryptCloseAlgorithmProvider(h, 0);
        }
    }
}

// Prepares valid providers and one valid key, so that each row below is wrong in one respect and
// its status can be tied to that.
TEST(CngErrors, RefusalsCarryTheirStatus) {
    BCRYPT_ALG_HANDLE aes = nullptr, sha = nullptr, hmac = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG),
              STATUS_SUCCESS);
    Bytes key32(32, 7), key20(20, 7), data(48, 1), out(64), iv(16), small(8);
    unsigned char object[1024];
    BCRYPT_HANDLE h = nullptr;
    BCRYPT_KEY_HANDLE k = nullptr;
    // The key lives in object, and several refused calls below are handed the same buffer. They
    // must refuse before writing to it, because later rows still use k.
    ASSERT_EQ(BCryptGenerateSymmetricKey(aes, &k, object, sizeof object, key32.data(), 32, 0), STATUS_SUCCESS);
    ULONG n = 0;
    // Receives the handle of opens that must fail. It and h are checked at the end to still be
    // null.
    BCRYPT_ALG_HANDLE unused = nullptr;

    struct Case { const char* what; NTSTATUS got; NTSTATUS want; };
    // The calls are made while this array is being initialised, in the order written, so the
    // providers and k must be ready before it. "ChainingModeGCM" is as long as the CBC name, so
    // its 32 bytes are a correct size and the refusal is about the name.
    const Case cases[] = {
        {"unknown algorithm", BCryptOpenAlgorithmProvider(&unused, u"DES", nullptr, 0), STATUS_NOT_FOUND},
        {"named implementation", BCryptOpenAlgorithmProvider(&unused, BCRYPT_AES_ALGORITHM, u"Other", 0),
         STATUS_NOT_FOUND},
        {"HMAC flag on AES", BCryptOpenAlgorithmProvider(&unused, BCRYPT_AES_ALGORITHM, nullptr,
                                                         BCRYPT_ALG_HANDLE_HMAC_FLAG),
         STATUS_NOT_FOUND},
        {"unknown chaining mode", BCryptSetProperty(aes, BCRYPT_CHAINING_MODE, mode_value(u"ChainingModeGCM"), 32, 0),
         STATUS_NOT_SUPPORTED},
        {"chaining mode on a hash", BCryptSetProperty(sha, BCRYPT_CHAINING_MODE, mode_value(BCRYPT_CHAIN_MODE_CBC), 32, 0),
         STATUS_NOT_SUPPORTED},
        {"20-byte AES key", BCryptGenerateSymmetricKey(aes, &h, object, sizeof object, key20.data(), 20, 0),
         STATUS_INVALID_PARAMETER},
        {"key from a hash provider", BCryptGenerateSymmetricKey(sha, &h, object, sizeof object, key32.data(), 32, 0),
         STATUS_INVALID_HANDLE},
        {"key object too small", BCryptGenerateSymmetricKey(aes, &h, object, 8, key32.data(), 32, 0),
         STATUS_BUFFER_TOO_SMALL},
        {"partial block", BCryptEncrypt(k, data.data(), 20, nullptr, iv.data(), 16, out.data(), 64, &n, 0),
         STATUS_INVALID_BUFFER_SIZE},
        {"padding flag", BCryptEncrypt(k, data.data(), 48, nullptr, iv.data(), 16, out.data(), 64, &n, 1),
         STATUS_NOT_SUPPORTED},
        {"short IV", BCryptEncrypt(k, data.data(), 48, nullptr, iv.data(), 8, out.data(), 64, &n, 0),
         STATUS_INVALID_PARAMETER},
        {"short output", BCryptDecrypt(k, data.data(), 48, nullptr, iv.data(), 16, small.data(), 8, &n, 0),
         STATUS_BUFFER_TOO_SMALL},
        {"encrypt with a provider handle", BCryptEncrypt(aes, data.data(), 16, nullptr, iv.data(), 16, out.data(), 64, &n, 0),
         STATUS_INVALID_HANDLE},
        {"hash from AES", BCryptCreateHash(aes, &h, object, sizeof object, nullptr, 0, 0), STATUS_INVALID_HANDLE},
        {"secret for a plain hash", BCryptCreateHash(sha, &h, object, sizeof object, key32.data(), 32, 0),
         STATUS_INVALID_PARAMETER},
        {"PBKDF2 with a plain hash", BCryptDeriveKeyPBKDF2(sha, key32.data(), 32, key20.data(), 20, 1, out.data(), 32, 0),
         STATUS_INVALID_PARAMETER},
        {"PBKDF2 with no iterations", BCryptDeriveKeyPBKDF2(hmac, key32.data(), 32, key20.data(), 20, 0, out.data(), 32, 0),
         STATUS_INVALID_PARAMETER},
        {"random without the system flag", BCryptGenRandom(nullptr, out.data(), 16, 0), STATUS_INVALID_PARAMETER},
        {"random with a provider handle", BCryptGenRandom(aes, out.data(), 16, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
         STATUS_INVALID_HANDLE},
        {"close a null handle", BCryptCloseAlgorithmProvider(nullptr, 0), STATUS_INVALID_HANDLE},
        {"destroy a provider as a key", BCryptDestroyKey(aes), STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        // NT_SUCCESS tests the sign of the status, so this confirms that callers who check only
        // that macro also see the failure.
        EXPECT_FALSE(NT_SUCCESS(c.got)) << c.what;
    }
    // A refused open or create must leave the output handle alone, so a caller's null check stays
    // meaningful.
    EXPECT_EQ(unused, nullptr);
    EXPECT_EQ(h, nullptr);
    BCryptDestroyKey(k);
    // The last row tried to destroy this provider as a key; that refusal must leave it open, so it
    // is closed here in the normal way.
    BCryptCloseAlgorithmProvider(aes, 0);
    BCryptCloseAlgorithmProvider(sha, 0);
    BCryptCloseAlgorithmProvider(hmac, 0);
}

// Two draws must differ from each other and from zeros. For 64 random bytes a chance match is 1 in
// 2^512, so a failure means the output is not random.
TEST(CngRandom, FillsBuffersWithFreshBytes) {
    Bytes a(64), b(64);
    ASSERT_EQ(BCryptGenRandom(nullptr, a.data(), 64, BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
    ASSERT_EQ(BCryptGenRandom(nullptr, b.data(), 64, BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
    EXPECT_NE(a, b);
    // The vectors start zeroed, so this catches a call that reports success without writing
    // anything.
    EXPECT_NE(a, Bytes(64, 0));
    // An empty request succeeds even with a null buffer.
    EXPECT_EQ(BCryptGenRandom(nullptr, nullptr, 0, BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
}

TEST(CngHash, HmacMatchesLibcryptoIncludingAnEmptyKey) {
    std::mt19937 rng(5);
    const std::pair<LPCWSTR, const EVP_MD*> algorithms[] = {
        {BCRYPT_SHA1_ALGORITHM, EVP_sha1()}, {BCRYPT_SHA256_ALGORITHM, EVP_sha256()}, {BCRYPT_SHA512_ALGORITHM, EVP_sha512()}};
    for (auto [name, md] : algorithms) {
        // Length 0 is the empty key and 1 the shortest real one. 64 exactly fills the block of
        // SHA-1 and SHA-256 but only half of SHA-512's, and 200 is longer than each block, so it
        // is hashed first.
        for (std::size_t key_len : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{200}}) {
            // From 0 to 2999 bytes, so an empty message is possible too.
            Bytes key(key_len), data(rng() % 3000);
            RAND_bytes(key.data(), static_cast<int>(key.size()));
            RAND_bytes(data.data(), static_cast<int>(data.size()));
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), expected, &n);
            // The buffer has room for the largest digest, so only the first n bytes that HMAC
            // reported are compared.
            EXPECT_EQ(hash_with(name, true, key, data, data.size() / 2), Bytes(expected, expected + n))
                << "key length " << key_len;
        }
    }
}
