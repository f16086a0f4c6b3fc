/*
 * Wraps OpenSSL for Ed25519 signatures, X25519 agreement, HKDF, ChaCha20-Poly1305 and SHA-2.
 * OwnKeys and PeerKey hold built keys for repeated use while the free functions build theirs per
 * call, and both routes end in the same sign, verify and derive helpers. A missing algorithm or an
 * own key that can't be built stops the program; bad input from a peer comes back as a failure.
 * Two conversions, seed to scalar and Edwards to Montgomery, let one Ed25519 identity serve key
 * agreement as well.
 */
#include "crypto/crypto.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "common/fatal.h"

namespace tarnik::crypto {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every return path, including those
// where a later setup step fails.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Algorithm handles are fetched once; OpenSSL's fetched objects are safe to share.
const EVP_CIPHER* chacha_cipher() {
    // The static is initialised once even when threads race for it, and the handle is deliberately
    // not freed: it serves until the process ends.
    static const EVP_CIPHER* cipher = [] {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        if (!c) fatal_stop("ChaCha20-Poly1305 is not available");
        return c;
    }();
    return cipher;
}

EVP_KDF* hkdf_kdf() {
    static EVP_KDF* kdf = [] {
        EVP_KDF* k = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        if (!k) fatal_stop("HKDF is not available");
        return k;
    }();
    return kdf;
}

// Each call fetches a new handle that nobody frees, so call it through a static, as the two
// functions below do.
const EVP_MD* digest(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) fatal_stop("a message digest is not available");
    return md;
}
const EVP_MD* sha256_md() {
    static const EVP_MD* md = digest("SHA256");
    return md;
}
const EVP_MD* sha512_md() {
    static const EVP_MD* md = digest("SHA512");
    return md;
}

// Field constants of Curve25519 / Ed25519, read-only after first use.
struct Field {
    BIGNUM* p = BN_new();
    BIGNUM* d = BN_new();
    Field() {
        // Setting bit 255 of a zero number gives 2^255, and taking 19 away leaves the field prime
        // p.
        BN_set_bit(p, 255);
        BN_sub_word(p, 19);
        // This is the constant d of the curve equation -x^2 + y^2 = 1 + d*x^2*y^2.
        BN_dec2bn(&d, "37095705934669439343138083508754565189542113879843219016388785533085940283555");
    }
};
const Field& field() {
    static const Field f;
    return f;
}

// Any 32 bytes are acceptable as a private key of both types used here, so a failure points to the
// library and not to the key's contents, and stopping is the answer.
Pkey raw_private(int type, const Key32& key) {
    Pkey k(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
    if (!k) fatal_stop("a raw private key cannot be built");
    return k;
}

Key32 raw_public_of(EVP_PKEY* k) {
    Key32 out{};
    // The length goes in as the buffer's capacity and comes back as the bytes written, so it is
    // compared again after the call.
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(k, out.data(), &len) != 1 || len != out.size()) {
        fatal_stop("a raw public key cannot be read");
    }
    return out;
}

// Decodes the Edwards encoding into y (and the sign bit of x). Fails for no point.
bool decode_edwards_y(const Key32& encoded, BIGNUM* y, BN_CTX* ctx) {
    const Field& f = field();
    Key32 le = encoded;
    // The top bit of the last byte holds the sign of x; it must be cleared before the remaining
    // 255 bits are read as y.
    const bool sign = (le[31] & 0x80) != 0;
    le[31] &= 0x7f;
    if (!BN_lebin2bn(le.data(), static_cast<int>(le.size()), y)) return false;
    // Values from p upwards are refused, not reduced, so y has one encoding: p + 1 does not pass
    // as another spelling of 1.
    if (BN_cmp(y, f.p) >= 0) return false;
    BN_CTX_start(ctx);
    BIGNUM* y2 = BN_CTX_get(ctx);
    BIGNUM* u = BN_CTX_get(ctx);
    BIGNUM* v = BN_CTX_get(ctx);
    // Solving the curve equation for x^2 gives (y^2 - 1) / (d*y^2 + 1); u is the numerator and v
    // the denominator. No x is computed, since it is enough to know that one exists.
    bool ok = y2 && u && v && BN_mod_sqr(y2, y, f.p, ctx) && BN_mod_sub(u, y2, BN_value_one(), f.p, ctx) &&
              BN_mod_mul(v, f.d, y2, f.p, ctx) && BN_mod_add(v, v, BN_value_one(), f.p, ctx);
    // u is zero for y = 1 and y = -1. In the other case BN_kronecker answers 1 for a square, -1
    // for none and -2 on error, so testing for 1 also refuses a failed computation.
    if (ok) {
        if (BN_is_zero(u)) {
            // x = 0 has no negative form.
            ok = !sign;
        } else {
            // x^2 = u / v is a square exactly when u * v is (v is never zero: d is no square).
            ok = BN_mod_mul(u, u, v, f.p, ctx) && BN_kronecker(u, f.p, ctx) == 1;
        }
    }
    // The early returns above come before BN_CTX_start, so each start is matched by this end.
    BN_CTX_end(ctx);
    return ok;
}

// The Montgomery u values of the points of order 1, 2, 4 and 8 on Curve25519 that an
// Edwards point can map to (the neutral point has no u and is refused before).
constexpr std::array<std::array<std::uint8_t, 32>, 4> kSmallOrderU{{
    {0},  // order 2
    {1},  // order 4
    {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3, 0xfa, 0xf1, 0x9f, 0xc4, 0x6a,
     0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32, 0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00},
    {0x5f, 0x9c, 0x95, 0xbc, 0xa3, 0x50, 0x8c, 0x24, 0xb1, 0xd0, 0xb1, 0x55, 0x9c, 0x83, 0xef, 0x5b,
     0x04, 0x44, 0x5c, 0xc4, 0x58, 0x1c, 0x8e, 0x86, 0xd8, 0x22, 0x4e, 0xdd, 0xd0, 0x9f, 0x11, 0x57},
}};

// The comparison is byte for byte, so u must be reduced below p and written as 32 little-endian
// bytes.
bool small_order_u(const Key32& u) {
    return std::find(kSmallOrderU.begin(), kSmallOrderU.end(), u) != kSmallOrderU.end();
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    // There is no status to check: a failure stops the program, so no caller goes on with a buffer
    // that was not filled.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) fatal_stop("the random source failed");
}

Key32 ed25519_public_from_seed(const Key32& seed) {
    // OpenSSL takes the seed itself here and does the hashing and clamping inside; the scalar from
    // x25519_scalar_from_seed would give a different key.
    auto k = raw_private(EVP_PKEY_ED25519, seed);
    return raw_public_of(k.get());
}


Status ed25519_check_point(const Key32& public_key) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    BIGNUM* y = BN_new();
    // Here y is scratch space and only the verdict counts. Points of small order pass this check;
    // it is ed25519_public_to_x25519 that refuses them.
    const bool ok = ctx && y && decode_edwards_y(public_key, y, ctx.get());
    BN_free(y);
    if (!ok) return fail(std::string(kNotAPoint));
    return {};
}


Status ed25519_verify(const Key32& public_key, ByteView message, const Signature64& signature) {
    // Checking the point first gives a malformed key its own error, distinct from the "signature
    // error" of a signature that does not match.
    TARNIK_TRY(ed25519_check_point(public_key));
    if (!ed25519_verify_signature(public_key, message, signature)) return fail("signature error");
    return {};
}

namespace {

EVP_PKEY* ed25519_key_pair(const Key32& seed, const Key32& public_key) {
    // Built from both halves, so OpenSSL does not recompute the public key.
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> kctx(EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr));
    // OSSL_PARAM has no const form, hence the casts; the import reads the buffers. The two halves
    // must belong together, because a foreign public key would yield signatures that do not
    // verify.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<std::uint8_t*>(seed.data()), seed.size()),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(public_key.data()),
                                          public_key.size()),
        OSSL_PARAM_construct_end(),
    };
    if (!kctx || EVP_PKEY_fromdata_init(kctx.get()) != 1 ||
        EVP_PKEY_fromdata(kctx.get(), &raw, EVP_PKEY_KEYPAIR, params) != 1) {
        fatal_stop("an Ed25519 key cannot be built");
    }
    // The caller owns the returned key: ed25519_sign wraps it in a Pkey, and OwnKeys frees it in
    // its destructor.
    return raw;
}

Signature64 sign_with(EVP_PKEY* key, ByteView message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Signature64 sig{};
    std::size_t len = sig.size();
    // No digest is named because Ed25519 hashes the message itself. For the same reason the
    // message goes in as a whole through the one-shot call, not in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size()) {
        fatal_stop("Ed25519 signing failed");
    }
    return sig;
}

bool verify_with(EVP_PKEY* key, ByteView message, const Signature64& signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // EVP_DigestVerify may return a negative value on errors, which would be true as a bool;
    // comparing with 1 turns it into a refusal.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Result<Key32> derive_with(EVP_PKEY* own, const Key32& peer_public) {
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
    if (!peer) return fail("bad X25519 public key");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
    Key32 shared{};
    std::size_t len = shared.size();
    // A peer point of small order makes the X25519 result all zero, and OpenSSL reports that as a
    // failed derivation. That is why a failure here carries the small-order text.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
        OPENSSL_cleanse(shared.data(), shared.size());
        return fail(std::string(kSmallOrderPoint));
    }
    return shared;
}

}  // namespace

OwnKeys::OwnKeys(const Key32& seed, const Key32& ed_public) {
    ed_ = ed25519_key_pair(seed, ed_public);
    Key32 scalar = x25519_scalar_from_seed(seed);
    ScopedWipe wipe(scalar);
    // release() passes ownership to the raw member, so from here on the destructor has to free it.
    x_ = raw_private(EVP_PKEY_X25519, scalar).release();
}

OwnKeys::~OwnKeys() {
    EVP_PKEY_free(ed_);
    EVP_PKEY_free(x_);
}

Signature64 OwnKeys::sign(ByteView message) const { return sign_with(ed_, message); }

Result<Key32> OwnKeys::agree(const Key32& peer_public) const { return derive_with(x_, peer_public); }

PeerKey::PeerKey(const Key32& ed_public)
    : point_(ed25519_check_point(ed_public)), montgomery_(fail(std::string(kNotAPoint))) {
    // For a key that is no point, montgomery_ keeps the failure set in the initialiser. A
    // small-order point does get past this line: its conversion fails, but ed_ is still built, so
    // it can verify signatures though not take part in key agreement.
    if (!point_) return;
    montgomery_ = ed25519_public_to_x25519(ed_public);
    ed_ = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, ed_public.data(), ed_public.size());
}

PeerKey::~PeerKey() { EVP_PKEY_free(ed_); }

bool PeerKey::verify(ByteView message, const Signature64& signature) const {
    return ed_ != nullptr && verify_with(ed_, message, signature);
}

std::shared_ptr<const PeerKey> PeerKey::of(const Key32& ed_public) {
    struct KeyHash {
        std::size_t operator()(const Key32& k) const {
            std::size_t h;
            // The leading bytes of the key serve as its hash, eight of them on a 64-bit platform;
            // equality still compares the whole key.
            std::memcpy(&h, k.data(), sizeof h);
            return h;
        }
    };
    // A few thousand keys cover every contact and group member a user has; a sender flooding
    // new keys only empties the cache, it never grows past the bound.
    constexpr std::size_t kMaxKeys = 4096;
    static std::mutex mutex;
    static std::unordered_map<Key32, std::shared_ptr<const PeerKey>, KeyHash> cache;
    {
        // The lock covers the lookup alone. Building a key needs big-number arithmetic, so it
        // happens between the two locks and does not hold up other threads.
        std::lock_guard lock(mutex);
        if (auto it = cache.find(ed_public); it != cache.end()) return it->second;
    }
    auto made = std::make_shared<const PeerKey>(ed_public);
    std::lock_guard lock(mutex);
    // Clearing drops the cache's own references; a caller that still holds a shared_ptr keeps a
    // working key.
    if (cache.size() >= kMaxKeys) cache.clear();
    // Two threads may have built the same key at once. try_emplace keeps the entry that got in
    // first, and both callers receive that object. Keys that are no point are cached too, so their
    // check is not repeated either.
    return cache.try_emplace(ed_public, std::move(made)).first->second;
}

Key32 x25519_public(const Key32& scalar) {
    auto k = raw_private(EVP_PKEY_X25519, scalar);
    return raw_public_of(k.get());
}

Result<Key32> x25519(const Key32& scalar, const Key32& peer_public, Key32* own_public) {
    auto own = raw_private(EVP_PKEY_X25519, scalar);
    // The public key is written before the agreement is tried, so it is filled in even when the
    // peer's key is refused. A null own_public skips it.
    if (own_public) *own_public = raw_public_of(own.get());
    return derive_with(own.get(), peer_public);
}

Signature64 ed25519_sign(const Key32& seed, const Key32& public_key, ByteView message) {
    Pkey k(ed25519_key_pair(seed, public_key));
    return sign_with(k.get(), message);
}

bool ed25519_verify_signature(const Key32& public_key, ByteView message, const Signature64& signature) {
    // A key that is no valid point gives plain false here; use ed25519_verify when the caller must
    // tell the two cases apart.
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    return k && verify_with(k.get(), message, signature);
}

Key32 x25519_scalar_from_seed(const Key32& seed) {
    // Ed25519 derives its secret scalar from the first half of this same hash. Using it for X25519
    // makes the own key match the public key that peers obtain by converting the Edwards one.
    auto h = sha512(seed);
    Key32 scalar{};
    std::copy_n(h.begin(), scalar.size(), scalar.begin());
    OPENSSL_cleanse(h.data(), h.size());
    // Clamping clears the lowest three bits, making the scalar a multiple of 8, then clears bit
    // 255 and sets bit 254. A first byte of 0xff becomes 0xf8, and a last byte of 0x00 becomes
    // 0x40.
    scalar[0] &= 248;
    scalar[31] &= 127;
    scalar[31] |= 64;
    return scalar;
}

Result<Key32> ed25519_public_to_x25519(const Key32& ed_public) {
    const Field& f = field();
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx) fatal_stop("out of memory");
    BN_CTX_start(ctx.get());
    BIGNUM* y = BN_CTX_get(ctx.get());
    BIGNUM* num = BN_CTX_get(ctx.get());
    BIGNUM* den = BN_CTX_get(ctx.get());
    BIGNUM* u = BN_CTX_get(ctx.get());
    Result<Key32> out = fail(std::string(kNotAPoint));
    // Once BN_CTX_get has failed, later calls on the context fail too, so testing the last number
    // covers all four.
    if (u && decode_edwards_y(ed_public, y, ctx.get())) {
        // From here the encoding is known to be a point, and the error changes before the map u =
        // (1 + y) / (1 - y) is tried. For y = -1 the numerator is 0, so u is 0 and the table
        // refuses it; y = 0 gives u = 1, also in the table.
        out = fail(std::string(kSmallOrderPoint));
        // y = 1 is the neutral point, which has no Montgomery u (1 - y = 0).
        if (BN_mod_add(num, BN_value_one(), y, f.p, ctx.get()) && BN_mod_sub(den, BN_value_one(), y, f.p, ctx.get()) &&
            !BN_is_zero(den) && BN_mod_inverse(den, den, f.p, ctx.get()) && BN_mod_mul(u, num, den, f.p, ctx.get())) {
            // The padded form fills all 32 bytes even for a small u, which the comparison with the
            // table relies on.
            Key32 bytes{};
            if (BN_bn2lebinpad(u, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) &&
                !small_order_u(bytes)) {
                out = bytes;
            }
        }
    }
    BN_CTX_end(ctx.get());
    return out;
}

Status hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out) {
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_kdf()));
    if (!ctx) return fail("HKDF context");
    // The parameter builder wants a writable char pointer, so the name is a local array; the
    // length 0 passed below makes it measure the string.
    char md_name[] = "SHA256";
    // Empty salt or info are left out: OpenSSL refuses empty octet strings, and HKDF treats
    // an absent salt as the empty one.
    OSSL_PARAM params[5];
    // n counts the slots in use: digest and key, then salt and info when present, then the end
    // mark, which is five at most.
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md_name, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
    if (!salt.empty()) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
    }
    if (!info.empty()) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
    }
    params[n] = OSSL_PARAM_construct_end();
    // The size of out chooses how much is derived. HKDF with SHA-256 can give at most 255 * 32 =
    // 8160 bytes, and a larger request fails.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return fail("HKDF derivation failed");
    return {};
}

Result<Bytes> chacha20poly1305_seal(const Key32& key, ByteView nonce, ByteView aad, ByteView plaintext) {
    // The length is checked here, but uniqueness is up to the caller: a nonce must not be used
    // twice with the same key.
    if (nonce.size() != 12) return fail("nonce must have 12 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Ciphertext is as long as the plaintext and the tag follows it, so 5 bytes of input give 21.
    Bytes out(plaintext.size() + kTagSize);
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), chacha_cipher(), key.data(), nonce.data(), nullptr) != 1) {
        return fail("cipher initialisation failed");
    }
    // A null output pointer marks the bytes as associated data: authenticated but not encrypted.
    // They have to go in before any plaintext.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return fail("associated data rejected");
    }
    int total = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
            return fail("encryption failed");
        }
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return fail("encryption failed");
    total += len;
    // The tag exists only after the final step, and is written directly behind the ciphertext,
    // where chacha20poly1305_open looks for it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), out.data() + total) != 1) {
        return fail("tag unavailable");
    }
    out.resize(static_cast<std::size_t>(total) + kTagSize);
    return out;
}

Result<Bytes> chacha20poly1305_open(const Key32& key, ByteView nonce, ByteView aad, ByteView sealed) {
    if (nonce.size() != 12) return fail("nonce must have 12 bytes");
    if (sealed.size() < kTagSize) return fail("input shorter than its tag");
    // With 21 bytes of input n is 5. With exactly 16 it is 0, and the tag is still verified over
    // the associated data.
    const std::size_t n = sealed.size() - kTagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(n + 1);  // never empty, so data() is valid
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), chacha_cipher(), key.data(), nonce.data(), nullptr) != 1) {
        return fail("cipher initialisation failed");
    }
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return fail("associated data rejected");
    }
    int total = 0;
    if (n > 0) {
        // This writes plaintext that is not yet authenticated, so out must not reach the caller
        // before the final step has succeeded.
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(n)) != 1) {
            return fail("decryption failed");
        }
        total = len;
    }
    // The expected tag must be set before the final call, which compares it with the computed one.
    // On a mismatch the decrypted bytes are wiped, not returned.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<std::uint8_t*>(sealed.data() + n)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return fail("authentication failed");
    }
    // Drops the spare byte, so an empty message comes back as an empty buffer.
    out.resize(n);
    return out;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
    std::array<std::uint8_t, 32> out{};
    // No output length is requested, so the array must be as large as the digest: 32 bytes here,
    // 64 in sha512.
    if (EVP_Digest(data.data(), data.size(), out.data(), nullptr, sha256_md(), nullptr) != 1) fatal_stop("SHA-256 failed");
    return out;
}

std::array<std::uint8_t, 64> sha512(ByteView data) {
    std::array<std::uint8_t, 64> out{};
    if (EVP_Digest(data.data(), data.size(), out.data(), nullptr, sha512_md(), nullptr) != 1) fatal_stop("SHA-512 failed");
    return out;
}

}  // namespace tarnik::crypto
