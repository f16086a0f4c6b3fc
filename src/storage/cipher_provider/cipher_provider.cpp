// The page-cipher provider: the OpenSSL 1.1 functions the database engine's "openssl"
// crypto provider calls, each a thin wrapper over the CNG-style layer. It keeps no state
// of its own beyond the constant descriptors; keys, salts and data arrive on every call
// and every context belongs to one engine call.
#include <openssl/tarnik_shim.h>

#include "platform/cng/cng.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string.h>  // explicit_bzero

using namespace tarnik::cng;

// cng_name selects the algorithm when a provider is opened. size only answers EVP_MD_size(), since
// HMAC_Init_ex asks the layer for the digest length.
struct tarnik_shim_evp_md_st {
    std::int32_t algorithm;
    std::int32_t size;
    LPCWSTR cng_name;
};

struct tarnik_shim_evp_cipher_st {
    std::int32_t block_size;
    std::int32_t key_length;
    std::int32_t iv_length;
    std::int32_t nid;
};

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIvBytes = 16;
// Room inside each context for the layer's key or hash object. Both init calls ask the layer how
// much it needs and fail if that is above 1024, before any object is created.
constexpr std::size_t kObjectBytes = 1024;

constexpr tarnik_shim_evp_md_st kSha1{1, 20, BCRYPT_SHA1_ALGORITHM};
constexpr tarnik_shim_evp_md_st kSha256{2, 32, BCRYPT_SHA256_ALGORITHM};
constexpr tarnik_shim_evp_md_st kSha512{3, 64, BCRYPT_SHA512_ALGORITHM};
// The key and IV lengths reported here have to agree with kKeyBytes and kIvBytes, because
// EVP_CipherInit_ex copies that many bytes whatever cipher it is given.
constexpr tarnik_shim_evp_cipher_st kAes256Cbc{16, 32, 16, 427};

constexpr char kVersionText[] = OPENSSL_VERSION_TEXT;
constexpr char kCipherName[] = "AES-256-CBC";

void wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

NTSTATUS object_length(BCRYPT_ALG_HANDLE alg, ULONG* length) {
    ULONG got = 0;
    return BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(length),
                             sizeof *length, &got, 0);
}

}  // namespace

// iv holds the running chaining value as well as the starting one. key is a copy, kept so that a
// later init without a key can rebuild the key handle; key_present tells whether it has been
// filled. key_object is the memory behind key_handle, so a context must not be copied or moved
// while the handle exists.
struct tarnik_shim_evp_cipher_ctx_st {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_KEY_HANDLE key_handle;
    unsigned char iv[kIvBytes];
    unsigned char key[kKeyBytes];
    alignas(16) unsigned char key_object[kObjectBytes];
    std::int32_t encrypt;
    std::int32_t padding;
    std::int32_t key_present;
};

struct tarnik_shim_hmac_ctx_st {
    BCRYPT_ALG_HANDLE algorithm;
    BCRYPT_HASH_HANDLE hash;
    alignas(16) unsigned char hash_object[kObjectBytes];
    std::uint32_t digest_length;
};

namespace {

// Destroys the key before wiping the memory it lives in and before closing its provider. The
// stored key, iv and direction survive, which EVP_CipherInit_ex relies on when it rebuilds the
// handle.
void release_key(EVP_CIPHER_CTX* ctx) {
    if (ctx->key_handle != nullptr) {
        BCryptDestroyKey(ctx->key_handle);
        ctx->key_handle = nullptr;
        wipe(ctx->key_object, sizeof ctx->key_object);
    }
    if (ctx->algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(ctx->algorithm, 0);
        ctx->algorithm = nullptr;
    }
}

// Same order as release_key. After HMAC_Final has destroyed the hash, only the provider is left to
// close.
void release_hash(HMAC_CTX* ctx) {
    if (ctx->hash != nullptr) {
        BCryptDestroyHash(ctx->hash);
        ctx->hash = nullptr;
        wipe(ctx->hash_object, sizeof ctx->hash_object);
    }
    if (ctx->algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(ctx->algorithm, 0);
        ctx->algorithm = nullptr;
    }
}

// For failures while the provider is open and no key handle exists; the 0 it returns is the
// caller's own failure result.
int fail_cipher_init(EVP_CIPHER_CTX* ctx) {
    BCryptCloseAlgorithmProvider(ctx->algorithm, 0);
    ctx->algorithm = nullptr;
    return 0;
}

}  // namespace

extern "C" {

const char* OpenSSL_version(int type) {
    return type == OPENSSL_VERSION ? kVersionText : "not available";
}

const EVP_MD* EVP_sha1(void) { return &kSha1; }
const EVP_MD* EVP_sha256(void) { return &kSha256; }
const EVP_MD* EVP_sha512(void) { return &kSha512; }
int EVP_MD_size(const EVP_MD* md) { return md != nullptr ? md->size : 0; }

const EVP_CIPHER* EVP_aes_256_cbc(void) { return &kAes256Cbc; }
int EVP_CIPHER_block_size(const EVP_CIPHER* c) { return c != nullptr ? c->block_size : 0; }
int EVP_CIPHER_key_length(const EVP_CIPHER* c) { return c != nullptr ? c->key_length : 0; }
int EVP_CIPHER_iv_length(const EVP_CIPHER* c) { return c != nullptr ? c->iv_length : 0; }
int EVP_CIPHER_nid(const EVP_CIPHER* c) { return c != nullptr ? c->nid : 0; }
// The one cipher on offer answers for every number.
const char* OBJ_nid2sn(int) { return kCipherName; }

// The braces zero every field: null handles make release_key skip a new context, and key_present
// starts at 0.
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { return new (std::nothrow) EVP_CIPHER_CTX{}; }

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
    if (ctx == nullptr) return;
    // Handles go first, since the wipe would overwrite them and leave nothing to release.
    release_key(ctx);
    wipe(ctx, sizeof *ctx);  // the stored key and the chaining value
    delete ctx;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* ctx, int pad) {
    if (ctx != nullptr) ctx->padding = pad;
    return 1;
}

// Whatever cipher is named, the context runs AES-256-CBC: it is the only one on offer.
int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER*, ENGINE*, const unsigned char* key,
                      const unsigned char* iv, int enc) {
    if (ctx == nullptr) return 0;
    // Init may come in stages. A first call without a key succeeds but leaves key_handle null, and
    // EVP_CipherUpdate then refuses data; a later call with a key builds the handle. Once a key is
    // stored, a null key schedules it again, and a null iv leaves the chaining value where it
    // stood.
    release_key(ctx);
    // -1 keeps the direction of an earlier call, as the 1.1 interface defines it.
    if (enc != -1) ctx->encrypt = enc != 0 ? 1 : 0;

    if (!NT_SUCCESS(BCryptOpenAlgorithmProvider(&ctx->algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
        ctx->algorithm = nullptr;
        return 0;
    }
    ULONG length = 0;
    // The mode is set before the key is generated because the key is made from this provider and
    // its settings. The size is in bytes and counts the terminator: 15 letters plus one, at two
    // bytes each, make 32.
    if (!NT_SUCCESS(BCryptSetProperty(ctx->algorithm, BCRYPT_CHAINING_MODE,
                                      reinterpret_cast<PUCHAR>(const_cast<WCHAR*>(BCRYPT_CHAIN_MODE_CBC)),
                                      sizeof(u"ChainingModeCBC"), 0)) ||
        !NT_SUCCESS(object_length(ctx->algorithm, &length)) || length > kObjectBytes) {
        return fail_cipher_init(ctx);
    }
    if (key != nullptr) {
        std::memcpy(ctx->key, key, kKeyBytes);
        ctx->key_present = 1;
    }
    if (ctx->key_present != 0 &&
        !NT_SUCCESS(BCryptGenerateSymmetricKey(ctx->algorithm, &ctx->key_handle, ctx->key_object,
                                               sizeof ctx->key_object, ctx->key, kKeyBytes, 0))) {
        ctx->key_handle = nullptr;
        return fail_cipher_init(ctx);
    }
    if (iv != nullptr) std::memcpy(ctx->iv, iv, kIvBytes);
    return 1;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                     int inl) {
    if (outl != nullptr) *outl = 0;
    if (ctx == nullptr || outl == nullptr || inl < 0) return 0;
    if (inl == 0) return 1;
    // Data to process but no key to process it with is a failure, never "0 bytes done":
    // a caller that trusts the result would otherwise keep an unwritten output buffer.
    if (ctx->key_handle == nullptr || out == nullptr || in == nullptr) return 0;
    ULONG produced = 0;
    const auto fn = ctx->encrypt != 0 ? BCryptEncrypt : BCryptDecrypt;
    // No padding is requested, so input must be whole 16-byte blocks and output is as long as
    // input: 4096 bytes in, 4096 out. Passing ctx->iv itself lets the layer leave the last
    // ciphertext block there, so consecutive updates form one CBC chain.
    if (!NT_SUCCESS(fn(ctx->key_handle, const_cast<PUCHAR>(in), static_cast<ULONG>(inl), nullptr,
                       ctx->iv, kIvBytes, out, static_cast<ULONG>(inl), &produced, 0))) {
        return 0;
    }
    *outl = static_cast<int>(produced);
    return 1;
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX*, unsigned char*, int* outl) {
    if (outl != nullptr) *outl = 0;
    return 1;  // no padding, nothing buffered
}

HMAC_CTX* HMAC_CTX_new(void) { return new (std::nothrow) HMAC_CTX{}; }

void HMAC_CTX_free(HMAC_CTX* ctx) {
    if (ctx == nullptr) return;
    release_hash(ctx);
    wipe(ctx, sizeof *ctx);
    delete ctx;
}

// A null key is refused, not taken as a request to reuse the earlier one, so every MAC starts with
// its key. An unfinished hash is dropped first.
int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, int len, const EVP_MD* md, ENGINE*) {
    if (ctx == nullptr || key == nullptr || md == nullptr || len < 0) return 0;
    release_hash(ctx);
    if (!NT_SUCCESS(BCryptOpenAlgorithmProvider(&ctx->algorithm, md->cng_name, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        ctx->algorithm = nullptr;
        return 0;
    }
    ULONG length = 0;
    ULONG got = 0;
    if (!NT_SUCCESS(object_length(ctx->algorithm, &length)) || length > kObjectBytes ||
        !NT_SUCCESS(BCryptGetProperty(ctx->algorithm, BCRYPT_HASH_LENGTH,
                                      reinterpret_cast<PUCHAR>(&ctx->digest_length),
                                      sizeof ctx->digest_length, &got, 0)) ||
        !NT_SUCCESS(BCryptCreateHash(ctx->algorithm, &ctx->hash, ctx->hash_object,
                                     sizeof ctx->hash_object,
                                     static_cast<PUCHAR>(const_cast<void*>(key)),
                                     static_cast<ULONG>(len), 0))) {
        ctx->hash = nullptr;
        BCryptCloseAlgorithmProvider(ctx->algorithm, 0);
        ctx->algorithm = nullptr;
        return 0;
    }
    return 1;
}

int HMAC_Update(HMAC_CTX* ctx, const unsigned char* data, size_t len) {
    if (ctx == nullptr || ctx->hash == nullptr) return 0;
    // A zero length still makes one call, with n = 0. For 0x100000005 bytes the passes take
    // 0xFFFFFFFF and then 6.
    do {  // the layer takes 32-bit lengths
        const ULONG n = len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(len);
        if (!NT_SUCCESS(BCryptHashData(ctx->hash, const_cast<PUCHAR>(data), n, 0))) return 0;
        data += n;
        len -= n;
    } while (len > 0);
    return 1;
}

// md needs room for digest_length bytes, for example 64 with SHA-512. The provider stays open
// until the next init or free.
int HMAC_Final(HMAC_CTX* ctx, unsigned char* md, unsigned int* len) {
    if (ctx == nullptr || md == nullptr || ctx->hash == nullptr) return 0;
    const NTSTATUS status = BCryptFinishHash(ctx->hash, md, ctx->digest_length, 0);
    // The hash is spent either way; a second MAC needs a new HMAC_Init_ex.
    BCryptDestroyHash(ctx->hash);
    ctx->hash = nullptr;
    wipe(ctx->hash_object, sizeof ctx->hash_object);
    if (!NT_SUCCESS(status)) return 0;
    if (len != nullptr) *len = ctx->digest_length;
    return 1;
}

int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                      int iter, const EVP_MD* digest, int keylen, unsigned char* out) {
    // Negative lengths are rejected here or resolved on the next line, before the casts to
    // unsigned, where -1 would become 4294967295. A negative passlen means a terminated string,
    // and a null pass then counts as empty.
    if (digest == nullptr || out == nullptr || keylen <= 0 || saltlen < 0 || iter < 1) return 0;
    if (passlen < 0) passlen = pass != nullptr ? static_cast<int>(std::strlen(pass)) : 0;
    BCRYPT_ALG_HANDLE prf = nullptr;
    if (!NT_SUCCESS(BCryptOpenAlgorithmProvider(&prf, digest->cng_name, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return 0;
    }
    const NTSTATUS status = BCryptDeriveKeyPBKDF2(
        prf, reinterpret_cast<PUCHAR>(const_cast<char*>(pass)), static_cast<ULONG>(passlen),
        const_cast<PUCHAR>(salt), static_cast<ULONG>(saltlen), static_cast<ULONGLONG>(iter), out,
        static_cast<ULONG>(keylen), 0);
    BCryptCloseAlgorithmProvider(prf, 0);
    return NT_SUCCESS(status) ? 1 : 0;
}

// The null handle goes with the system-preferred flag, so no provider has to be opened.
int RAND_bytes(unsigned char* buf, int num) {
    if (num < 0) return 0;
    return NT_SUCCESS(BCryptGenRandom(nullptr, buf, static_cast<ULONG>(num),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))
               ? 1
               : 0;
}

// Does nothing: RAND_bytes draws on the system generator, which needs no seed from the caller.
void RAND_add(const void*, int, double) {}

// Failures show only in return values; no error queue is kept.
unsigned long ERR_get_error(void) { return 0; }

char* ERR_error_string(unsigned long, char* buf) {
    // Shared by callers that pass a null buf; a buf of their own needs room for two bytes.
    static char text[] = "0";
    if (buf == nullptr) return text;
    buf[0] = '0';
    buf[1] = '\0';
    return buf;
}

}  // extern "C"
