/*
 * Serves CNG-style cipher, hash, key-derivation and random calls with OpenSSL. A caller opens an
 * algorithm handle, optionally sets its chaining mode, and creates key or hash objects from it;
 * those copy what they need, so they don't refer back to the handle. Every entry point taking an
 * object handle checks its tag before touching other fields. Encrypt and decrypt share one routine
 * that builds a cipher context per direction on first use, while hashes go through create, data,
 * finish and destroy. The fetched OpenSSL algorithms are the shared state, built once and then
 * only read.
 */
#include "platform/cng/cng.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace tarnik::cng {
namespace {

// Handles are pointers to objects whose first field is one of these tags, so a handle of
// the wrong kind (or a destroyed one whose memory is still ours) is refused, not misused.
constexpr std::uint32_t kAlgorithmTag = 0x54414c47;  // "TALG"
constexpr std::uint32_t kKeyTag = 0x544b4559;        // "TKEY"
constexpr std::uint32_t kHashTag = 0x54485348;       // "THSH"

// Also the IV length and the unit that input lengths must be a multiple of.
constexpr ULONG kAesBlock = 16;

// The order of the three digests matters: digest_index turns it into an array position, so a new
// digest must be added here and in the fetched tables at the same place.
enum class Kind : std::uint8_t { aes, sha1, sha256, sha512 };

// Algorithm lookups in libcrypto go through a locked method store; done per page they
// would cost more than the cipher itself. Fetch each algorithm once per process and keep it
// (C++ guarantees the one-time initialisation is thread-safe). A missing algorithm stays
// null and makes the matching open call fail.
struct Fetched {
    // Indexed by key size, in the order that BCryptGenerateSymmetricKey picks with its size_index.
    EVP_CIPHER* aes_cbc[3]{};  // 128, 192, 256-bit keys
    EVP_CIPHER* aes_ecb[3]{};
    EVP_MD* md[3]{};           // sha1, sha256, sha512
    EVP_MAC* hmac{};
    EVP_KDF* pbkdf2{};
    // One keyed HMAC context per digest, duplicated for each new hash and then re-keyed:
    // naming the digest on every init would look it up in the method store again.
    EVP_MAC_CTX* hmac_template[3]{};
};

// The result holds plain pointers and has no destructor, so the fetched algorithms and templates
// stay valid for the rest of the process. Keys can therefore borrow a cipher pointer without
// counting references.
const Fetched& fetched() {
    static const Fetched f = [] {
        Fetched r;
        const char* cbc[3] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
        const char* ecb[3] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
        const char* md[3] = {"SHA1", "SHA256", "SHA512"};
        for (int i = 0; i < 3; ++i) {
            r.aes_cbc[i] = EVP_CIPHER_fetch(nullptr, cbc[i], nullptr);
            r.aes_ecb[i] = EVP_CIPHER_fetch(nullptr, ecb[i], nullptr);
            r.md[i] = EVP_MD_fetch(nullptr, md[i], nullptr);
        }
        r.hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        r.pbkdf2 = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
        // Skipped altogether when HMAC itself is missing, which leaves the three templates null.
        // That makes HMAC opens fail while plain digests still work.
        for (int i = 0; r.hmac != nullptr && i < 3; ++i) {
            EVP_MAC_CTX* t = EVP_MAC_CTX_new(r.hmac);
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(md[i]), 0),
                OSSL_PARAM_construct_end()};
            // The key only serves to complete the initialisation that binds the digest to the
            // context. BCryptCreateHash sets the caller's key on its own duplicate before any data
            // goes in.
            const unsigned char placeholder_key[1] = {0};
            if (t != nullptr && EVP_MAC_init(t, placeholder_key, sizeof placeholder_key, params) == 1) {
                r.hmac_template[i] = t;
            } else {
                // Reached with a null t as well, which the free function accepts. The template
                // stays null for this digest only.
                EVP_MAC_CTX_free(t);
            }
        }
        return r;
    }();
    return f;
}

// Maps sha1 to 0, sha256 to 1 and sha512 to 2. AES would give -1, so callers must rule it out
// before they index with the result.
int digest_index(Kind k) { return static_cast<int>(k) - static_cast<int>(Kind::sha1); }

// Gives the name OpenSSL expects as a parameter, needed where a digest is chosen by text and not
// by a fetched pointer. AES has no digest and yields null.
const char* digest_name(Kind k) {
    switch (k) {
        case Kind::sha1: return "SHA1";
        case Kind::sha256: return "SHA256";
        case Kind::sha512: return "SHA512";
        case Kind::aes: break;
    }
    return nullptr;
}

// The result is both the reported hash length and the exact output size BCryptFinishHash demands.
// AES yields 0.
ULONG digest_length(Kind k) {
    switch (k) {
        case Kind::sha1: return 20;
        case Kind::sha256: return 32;
        case Kind::sha512: return 64;
        case Kind::aes: break;
    }
    return 0;
}

// What an open algorithm handle points to. The tag must stay the first field in this and the two
// object types below, because handle checks read the first four bytes before the type is known.
struct Algorithm {
    std::uint32_t tag = kAlgorithmTag;
    Kind kind = Kind::aes;
    bool hmac = false;
    bool cbc = true;  // the platform's default chaining mode for AES
};

// One AES key. The chaining mode and cipher are fixed at creation, so changing the mode on the
// algorithm handle later affects new keys only. The contexts carry the running chaining state
// without a lock, so two calls in the same direction must not overlap on one key.
struct KeyObject {
    std::uint32_t tag = kKeyTag;
    bool cbc = true;
    bool owned = false;  // allocated by us because the caller gave no buffer
    // Borrowed from the fetched table and never freed with the key.
    const EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* enc = nullptr;  // key schedules are made on first use per direction
    EVP_CIPHER_CTX* dec = nullptr;
    ULONG key_len = 0;
    // Kept for the key's whole life because the schedule for the second direction may be built
    // long after the first. Sized for the largest key, 32 bytes; the cipher decides how many are
    // read.
    unsigned char key[32]{};
};

// One running hash. In a successfully created object exactly one of mac and md is set, and the
// later calls choose their OpenSSL function by testing mac.
struct HashObject {
    std::uint32_t tag = kHashTag;
    bool owned = false;
    bool finished = false;
    ULONG digest_len = 0;
    EVP_MAC_CTX* mac = nullptr;  // HMAC
    EVP_MD_CTX* md = nullptr;    // plain hash
};

// Room an object needs in a caller's buffer of arbitrary alignment.
template <typename T>
constexpr ULONG object_length() {
    // Covers the worst shift needed to align the object. With 8-byte alignment a 72-byte object
    // asks for 72 + 7 = 79 bytes, so it still fits when the buffer starts one byte past a
    // boundary.
    return static_cast<ULONG>(sizeof(T) + alignof(T) - 1);
}

// Turns an untyped handle into a T, or null when the handle is null or carries another tag. The
// tag passed in must be the one T is built with, since nothing else ties the two together.
template <typename T>
T* tagged(void* handle, std::uint32_t tag) {
    if (handle == nullptr) return nullptr;
    std::uint32_t seen;
    // Copied out byte by byte because the pointer's real type and alignment are not known yet.
    std::memcpy(&seen, handle, sizeof seen);
    return seen == tag ? static_cast<T*>(handle) : nullptr;
}

// Gives 0 for a null handle, which matches none of the three tags. Used where several kinds of
// handle are acceptable.
std::uint32_t tag_of(void* handle) {
    std::uint32_t seen = 0;
    if (handle != nullptr) std::memcpy(&seen, handle, sizeof seen);
    return seen;
}

// Exact, case-sensitive comparison. A null matches nothing, not even another null.
bool wide_equal(LPCWSTR a, LPCWSTR b) {
    if (a == nullptr || b == nullptr) return false;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    // The loop stops at the first difference or at the end of a, so equality here means both
    // strings ended together. For "SHA1" against "SHA1x" it compares zero with 'x' and says no.
    return *a == *b;
}

// The string must be non-null and terminated, as the scan has no other bound.
ULONG wide_bytes(LPCWSTR s) {  // with the terminating zero
    ULONG n = 0;
    while (s[n] != 0) ++n;
    return (n + 1) * sizeof(WCHAR);
}

// Places a T in the caller's object buffer, or allocates one when the caller passes none
// (null buffer, length 0). Returns a status and the object through *out.
template <typename T>
NTSTATUS place_object(PUCHAR buffer, ULONG length, T** out) {
    *out = nullptr;
    // A null buffer with a non-zero length is a contradictory request and is refused, not treated
    // as a wish for allocation.
    if (buffer == nullptr) {
        if (length != 0) return STATUS_INVALID_PARAMETER;
        T* obj = new (std::nothrow) T();
        if (obj == nullptr) return STATUS_NO_MEMORY;
        // Tells release_object later that this memory has to be freed as well as wiped.
        obj->owned = true;
        *out = obj;
        return STATUS_SUCCESS;
    }
    // The object, and so the handle, may start up to alignof(T) - 1 bytes into the buffer. The
    // caller must therefore use the returned handle, not the buffer address, and keep the buffer
    // in place until the object is destroyed.
    void* p = buffer;
    std::size_t space = length;
    // Alignment padding counts against the space: a buffer that holds sizeof(T) bytes but starts
    // off a boundary is reported as too small.
    if (std::align(alignof(T), sizeof(T), p, space) == nullptr) return STATUS_BUFFER_TOO_SMALL;
    *out = new (p) T();
    return STATUS_SUCCESS;
}

// Ends an object made by place_object. OpenSSL contexts it points to must be freed first, because
// their pointers are wiped here.
template <typename T>
void release_object(T* obj) {
    // Read before the wipe, which would erase the flag along with everything else.
    const bool owned = obj->owned;
    obj->~T();
    OPENSSL_cleanse(obj, sizeof(T));  // the key copy and the tag go together
    // The destructor has already run, so only the raw memory is returned. Memory that came from
    // the caller is left in the caller's hands.
    if (owned) ::operator delete(obj);
}

// Follows the two-call pattern: with a null output only the needed size is reported. The size is
// stored before the length check, so a caller with too small a buffer also learns how much to
// bring.
NTSTATUS property_out(const void* value, ULONG size, PUCHAR out, ULONG out_len, ULONG* result) {
    if (result == nullptr) return STATUS_INVALID_PARAMETER;
    *result = size;
    if (out == nullptr) return STATUS_SUCCESS;
    if (out_len < size) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(out, value, size);
    return STATUS_SUCCESS;
}

NTSTATUS ulong_property(ULONG value, PUCHAR out, ULONG out_len, ULONG* result) {
    return property_out(&value, sizeof value, out, out_len, result);
}

// Runs the key's schedule for one direction over whole blocks. For CBC the IV buffer is
// the chaining value and receives the updated one.
NTSTATUS crypt(bool encrypt, BCRYPT_KEY_HANDLE hKey, PUCHAR in, ULONG in_len, PVOID padding_info,
               PUCHAR iv, ULONG iv_len, PUCHAR out, ULONG out_len, ULONG* result, ULONG flags) {
    // Arguments are checked before any context is created or changed, so a refused call leaves the
    // chaining state and the IV buffer as they were.
    KeyObject* key = tagged<KeyObject>(hKey, kKeyTag);
    if (key == nullptr) return STATUS_INVALID_HANDLE;
    if (flags != 0) return STATUS_NOT_SUPPORTED;  // no padding modes are offered
    if (padding_info != nullptr || result == nullptr) return STATUS_INVALID_PARAMETER;
    if (in == nullptr && in_len != 0) return STATUS_INVALID_PARAMETER;
    // No padding is added, so a partial block can't be processed: 32 bytes pass, 33 are refused.
    if (in_len % kAesBlock != 0) return STATUS_INVALID_BUFFER_SIZE;
    // In ECB mode the IV and its length are ignored, so a caller may pass the same arguments for
    // both modes.
    if (key->cbc && iv != nullptr && iv_len != kAesBlock) return STATUS_INVALID_PARAMETER;
    *result = in_len;
    // A size query: the output is as long as the input, and nothing is encrypted. After this point
    // the result stays 0 until the whole call has succeeded.
    if (out == nullptr) return STATUS_SUCCESS;
    *result = 0;
    if (out_len < in_len) return STATUS_BUFFER_TOO_SMALL;
    // Nothing to process, so the IV is left unchanged and no context is made.
    if (in_len == 0) return STATUS_SUCCESS;

    static const unsigned char zero_iv[kAesBlock] = {};
    // A CBC call with no IV starts from a zero block each time; it does not continue from the
    // previous call. Continuing a stream needs the IV buffer, which is updated below.
    const unsigned char* start_iv = key->cbc ? (iv != nullptr ? iv : zero_iv) : nullptr;
    // A reference to the pointer inside the key, so a context created here is kept for the next
    // call in the same direction.
    EVP_CIPHER_CTX*& ctx = encrypt ? key->enc : key->dec;
    if (ctx == nullptr) {
        // The key schedule for this direction is made once per key; later calls only
        // load the chaining value.
        ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr) return STATUS_NO_MEMORY;
        // Padding must be off before data flows: with it on, decryption would hold back the last
        // block, and the produced count would not match the input.
        if (EVP_CipherInit_ex2(ctx, key->cipher, key->key, start_iv, encrypt ? 1 : 0, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
            EVP_CIPHER_CTX_free(ctx);
            // Cleared so that the next call tries again from scratch and BCryptDestroyKey doesn't
            // free the context twice.
            ctx = nullptr;
            return STATUS_UNSUCCESSFUL;
        }
    } else if (key->cbc && EVP_CipherInit_ex2(ctx, nullptr, nullptr, start_iv, -1, nullptr) != 1) {
        return STATUS_UNSUCCESSFUL;
    }
    // libcrypto takes int lengths: feed very large buffers in block-aligned slices.
    constexpr ULONG kSlice = 1u << 30;
    // The slice of 2^30 bytes is a multiple of 16, so no slice splits a block. An input of 2.5 GiB
    // runs as 1, 1 and 0.5 GiB, with the context carrying the chaining value across.
    ULONG done = 0;
    while (done < in_len) {
        const ULONG n = std::min(kSlice, in_len - done);
        int produced = 0;
        // With whole blocks and no padding every slice must come out at full length; a short count
        // is treated as failure.
        if (EVP_CipherUpdate(ctx, out + done, &produced, in + done, static_cast<int>(n)) != 1 ||
            produced != static_cast<int>(n)) {
            return STATUS_UNSUCCESSFUL;
        }
        done += n;
    }
    // Written back only after all slices are done, so a caller's IV moves on only when the data
    // has been processed.
    if (key->cbc && iv != nullptr &&
        EVP_CIPHER_CTX_get_updated_iv(ctx, iv, kAesBlock) != 1) {
        return STATUS_UNSUCCESSFUL;
    }
    *result = in_len;
    return STATUS_SUCCESS;
}

// Supplies a non-null address to go with a zero length. The byte itself is not part of any key,
// password or salt.
const unsigned char kEmpty[1] = {0};

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                     LPCWSTR pszImplementation, ULONG dwFlags) {
    // The output handle is cleared as soon as it is known to be usable, so later failures leave
    // the caller with null and not an old handle.
    if (phAlgorithm == nullptr) return STATUS_INVALID_PARAMETER;
    *phAlgorithm = nullptr;
    if (pszAlgId == nullptr) return STATUS_INVALID_PARAMETER;
    if (pszImplementation != nullptr) return STATUS_NOT_FOUND;  // only the built-in one
    // Any flag bit other than the HMAC one is refused, not ignored.
    if ((dwFlags & ~BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) return STATUS_NOT_SUPPORTED;

    Kind kind;
    if (wide_equal(pszAlgId, BCRYPT_AES_ALGORITHM)) kind = Kind::aes;
    else if (wide_equal(pszAlgId, BCRYPT_SHA1_ALGORITHM)) kind = Kind::sha1;
    else if (wide_equal(pszAlgId, BCRYPT_SHA256_ALGORITHM)) kind = Kind::sha256;
    else if (wide_equal(pszAlgId, BCRYPT_SHA512_ALGORITHM)) kind = Kind::sha512;
    else return STATUS_NOT_FOUND;

    const bool hmac = (dwFlags & BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0;
    const Fetched& f = fetched();
    if (kind == Kind::aes) {
        if (hmac) return STATUS_NOT_FOUND;
        // Only the 256-bit CBC cipher is tested here. Other key sizes and ECB are checked when a
        // key is generated, which is when they are known.
        if (f.aes_cbc[2] == nullptr) return STATUS_NOT_FOUND;
    } else if (f.md[digest_index(kind)] == nullptr ||
               (hmac && f.hmac_template[digest_index(kind)] == nullptr)) {
        return STATUS_NOT_FOUND;
    }

    auto* alg = new (std::nothrow) Algorithm();
    if (alg == nullptr) return STATUS_NO_MEMORY;
    alg->kind = kind;
    alg->hmac = hmac;
    *phAlgorithm = alg;
    return STATUS_SUCCESS;
}

// Keys and hashes made from this handle stay usable after it is closed.
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags) {
    Algorithm* alg = tagged<Algorithm>(hAlgorithm, kAlgorithmTag);
    if (alg == nullptr) return STATUS_INVALID_HANDLE;
    if (dwFlags != 0) return STATUS_INVALID_PARAMETER;
    alg->tag = 0;
    delete alg;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptSetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput,
                           ULONG cbInput, ULONG dwFlags) {
    // Tells a bad handle apart from a valid one that lacks the property: a key or hash handle
    // passes here and gets STATUS_NOT_SUPPORTED below.
    if (tag_of(hObject) != kAlgorithmTag && tag_of(hObject) != kKeyTag &&
        tag_of(hObject) != kHashTag) {
        return STATUS_INVALID_HANDLE;
    }
    if (pszProperty == nullptr || dwFlags != 0) return STATUS_INVALID_PARAMETER;
    if (!wide_equal(pszProperty, BCRYPT_CHAINING_MODE)) return STATUS_NOT_SUPPORTED;
    Algorithm* alg = tagged<Algorithm>(hObject, kAlgorithmTag);
    if (alg == nullptr || alg->kind != Kind::aes) return STATUS_NOT_SUPPORTED;
    // Half a character can't be valid text, so an odd byte count is refused.
    if (pbInput == nullptr || cbInput == 0 || cbInput % sizeof(WCHAR) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The value is wide text within cbInput bytes; its terminating zero is optional.
    std::u16string text;
    // "ChainingModeECB" is accepted as 30 bytes or as 32 with its zero. Anything after the first
    // zero is ignored.
    for (std::size_t i = 0; i < cbInput / sizeof(WCHAR); ++i) {
        WCHAR c;
        std::memcpy(&c, pbInput + i * sizeof(WCHAR), sizeof c);  // input may be unaligned
        if (c == 0) break;
        text.push_back(c);
    }
    // Compared in full before the mode changes, so an unknown value leaves the old mode in force.
    if (wide_equal(text.c_str(), BCRYPT_CHAIN_MODE_CBC)) alg->cbc = true;
    else if (wide_equal(text.c_str(), BCRYPT_CHAIN_MODE_ECB)) alg->cbc = false;
    else return STATUS_NOT_SUPPORTED;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput,
                           ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
    // Tested before the handle, so a null property name gives STATUS_INVALID_PARAMETER even when
    // the handle is bad too.
    if (pszProperty == nullptr || dwFlags != 0) return STATUS_INVALID_PARAMETER;
    if (Algorithm* alg = tagged<Algorithm>(hObject, kAlgorithmTag)) {
        const bool aes = alg->kind == Kind::aes;
        if (wide_equal(pszProperty, BCRYPT_OBJECT_LENGTH)) {
            // Asked of the algorithm because the caller has to size the buffer before the object
            // exists.
            return ulong_property(aes ? object_length<KeyObject>() : object_length<HashObject>(),
                                  pbOutput, cbOutput, pcbResult);
        }
        if (!aes && wide_equal(pszProperty, BCRYPT_HASH_LENGTH)) {
            return ulong_property(digest_length(alg->kind), pbOutput, cbOutput, pcbResult);
        }
        if (aes && wide_equal(pszProperty, BCRYPT_BLOCK_LENGTH)) {
            return ulong_property(kAesBlock, pbOutput, cbOutput, pcbResult);
        }
        if (aes && wide_equal(pszProperty, BCRYPT_CHAINING_MODE)) {
            LPCWSTR mode = alg->cbc ? BCRYPT_CHAIN_MODE_CBC : BCRYPT_CHAIN_MODE_ECB;
            return property_out(mode, wide_bytes(mode), pbOutput, cbOutput, pcbResult);
        }
        return STATUS_NOT_SUPPORTED;
    }
    // Answers from the key's own copy of the mode, which may differ from the algorithm's current
    // one.
    if (KeyObject* key = tagged<KeyObject>(hObject, kKeyTag)) {
        if (wide_equal(pszProperty, BCRYPT_BLOCK_LENGTH)) {
            return ulong_property(kAesBlock, pbOutput, cbOutput, pcbResult);
        }
        if (wide_equal(pszProperty, BCRYPT_CHAINING_MODE)) {
            LPCWSTR mode = key->cbc ? BCRYPT_CHAIN_MODE_CBC : BCRYPT_CHAIN_MODE_ECB;
            return property_out(mode, wide_bytes(mode), pbOutput, cbOutput, pcbResult);
        }
        return STATUS_NOT_SUPPORTED;
    }
    if (HashObject* hash = tagged<HashObject>(hObject, kHashTag)) {
        if (wide_equal(pszProperty, BCRYPT_HASH_LENGTH)) {
            return ulong_property(hash->digest_len, pbOutput, cbOutput, pcbResult);
        }
        return STATUS_NOT_SUPPORTED;
    }
    return STATUS_INVALID_HANDLE;
}

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey,
                                    PUCHAR pbKeyObject, ULONG cbKeyObject, PUCHAR pbSecret,
                                    ULONG cbSecret, ULONG dwFlags) {
    Algorithm* alg = tagged<Algorithm>(hAlgorithm, kAlgorithmTag);
    if (alg == nullptr || alg->kind != Kind::aes) return STATUS_INVALID_HANDLE;
    if (phKey == nullptr) return STATUS_INVALID_PARAMETER;
    *phKey = nullptr;
    if (dwFlags != 0 || pbSecret == nullptr) return STATUS_INVALID_PARAMETER;
    int size_index;
    // The secret's length alone selects AES-128, 192 or 256: 24 bytes give index 1, the 192-bit
    // cipher.
    switch (cbSecret) {
        case 16: size_index = 0; break;
        case 24: size_index = 1; break;
        case 32: size_index = 2; break;
        default: return STATUS_INVALID_PARAMETER;
    }
    const Fetched& f = fetched();
    const EVP_CIPHER* cipher = alg->cbc ? f.aes_cbc[size_index] : f.aes_ecb[size_index];
    if (cipher == nullptr) return STATUS_NOT_SUPPORTED;

    KeyObject* key = nullptr;
    // Comes after all the checks, so no failure path has an object to clean up.
    if (NTSTATUS s = place_object(pbKeyObject, cbKeyObject, &key); !NT_SUCCESS(s)) return s;
    key->cbc = alg->cbc;
    key->cipher = cipher;
    key->key_len = cbSecret;
    // Copied, so the caller may wipe its secret at once. No key schedule exists until the first
    // encrypt or decrypt.
    std::memcpy(key->key, pbSecret, cbSecret);
    *phKey = key;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) {
    KeyObject* key = tagged<KeyObject>(hKey, kKeyTag);
    if (key == nullptr) return STATUS_INVALID_HANDLE;
    // A direction that was never used has a null context, which the free function accepts. Both
    // must go before release_object erases the pointers.
    EVP_CIPHER_CTX_free(key->enc);  // frees and wipes the key schedule
    EVP_CIPHER_CTX_free(key->dec);
    release_object(key);
    return STATUS_SUCCESS;
}

NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, PVOID pPaddingInfo,
                       PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult,
                       ULONG dwFlags) {
    return crypt(true, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput, cbOutput,
                 pcbResult, dwFlags);
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, PVOID pPaddingInfo,
                       PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult,
                       ULONG dwFlags) {
    return crypt(false, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput, cbOutput,
                 pcbResult, dwFlags);
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                          PUCHAR pbHashObject, ULONG cbHashObject, PUCHAR pbSecret, ULONG cbSecret,
                          ULONG dwFlags) {
    Algorithm* alg = tagged<Algorithm>(hAlgorithm, kAlgorithmTag);
    if (alg == nullptr || alg->kind == Kind::aes) return STATUS_INVALID_HANDLE;
    if (phHash == nullptr) return STATUS_INVALID_PARAMETER;
    *phHash = nullptr;
    if (dwFlags != 0) return STATUS_NOT_SUPPORTED;
    if (pbSecret == nullptr && cbSecret != 0) return STATUS_INVALID_PARAMETER;
    // A key given to a plain digest is refused; ignoring it would return an unkeyed hash to a
    // caller expecting a keyed one.
    if (!alg->hmac && cbSecret != 0) return STATUS_INVALID_PARAMETER;

    HashObject* hash = nullptr;
    if (NTSTATUS s = place_object(pbHashObject, cbHashObject, &hash); !NT_SUCCESS(s)) return s;
    hash->digest_len = digest_length(alg->kind);
    const Fetched& f = fetched();
    bool ok = false;
    if (alg->hmac) {
        // The template is only read here, so concurrent hashes may share it.
        hash->mac = EVP_MAC_CTX_dup(f.hmac_template[digest_index(alg->kind)]);
        // A zero-length secret is a valid HMAC key; libcrypto wants a non-null pointer.
        ok = hash->mac != nullptr &&
             EVP_MAC_init(hash->mac, cbSecret != 0 ? pbSecret : kEmpty, cbSecret, nullptr) == 1;
    } else {
        // Uses the digest pointer fetched at start-up, so creating a hash needs no lookup by name.
        hash->md = EVP_MD_CTX_new();
        ok = hash->md != nullptr &&
             EVP_DigestInit_ex2(hash->md, f.md[digest_index(alg->kind)], nullptr) == 1;
    }
    if (!ok) {
        // At most one of the two is set, and freeing null does nothing. The object is wiped even
        // when it sits in the caller's buffer.
        EVP_MAC_CTX_free(hash->mac);
        EVP_MD_CTX_free(hash->md);
        release_object(hash);
        return STATUS_UNSUCCESSFUL;
    }
    *phHash = hash;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags) {
    HashObject* hash = tagged<HashObject>(hHash, kHashTag);
    if (hash == nullptr || hash->finished) return STATUS_INVALID_HANDLE;
    if (dwFlags != 0 || (pbInput == nullptr && cbInput != 0)) return STATUS_INVALID_PARAMETER;
    // Returns early so that a null pointer with zero length never reaches OpenSSL.
    if (cbInput == 0) return STATUS_SUCCESS;
    const int rc = hash->mac != nullptr ? EVP_MAC_update(hash->mac, pbInput, cbInput)
                                        : EVP_DigestUpdate(hash->md, pbInput, cbInput);
    return rc == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG dwFlags) {
    HashObject* hash = tagged<HashObject>(hHash, kHashTag);
    if (hash == nullptr || hash->finished) return STATUS_INVALID_HANDLE;
    // The size must match exactly: a SHA256 hash wants 32 bytes, and 64 is refused as well as 20.
    if (dwFlags != 0 || pbOutput == nullptr || cbOutput != hash->digest_len) {
        return STATUS_INVALID_PARAMETER;
    }
    // Set after the argument checks, so a call with a wrong buffer size can be repeated, but
    // before finalising, because a context whose finalisation failed must not be used again.
    hash->finished = true;
    int rc;
    if (hash->mac != nullptr) {
        std::size_t written = 0;
        rc = EVP_MAC_final(hash->mac, pbOutput, &written, cbOutput);
        if (written != cbOutput) rc = 0;
    } else {
        unsigned int written = 0;
        rc = EVP_DigestFinal_ex(hash->md, pbOutput, &written);
        if (written != cbOutput) rc = 0;
    }
    return rc == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Works in any state, so a hash can be dropped without being finished.
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) {
    HashObject* hash = tagged<HashObject>(hHash, kHashTag);
    if (hash == nullptr) return STATUS_INVALID_HANDLE;
    EVP_MAC_CTX_free(hash->mac);  // both wipe the keyed state they hold
    EVP_MD_CTX_free(hash->md);
    release_object(hash);
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf, PUCHAR pbPassword, ULONG cbPassword,
                               PUCHAR pbSalt, ULONG cbSalt, ULONGLONG cIterations,
                               PUCHAR pbDerivedKey, ULONG cbDerivedKey, ULONG dwFlags) {
    Algorithm* alg = tagged<Algorithm>(hPrf, kAlgorithmTag);
    if (alg == nullptr) return STATUS_INVALID_HANDLE;
    // The handle only tells which digest to use; the HMAC flag is still required because PBKDF2
    // runs on HMAC.
    if (alg->kind == Kind::aes || !alg->hmac) return STATUS_INVALID_PARAMETER;
    if (dwFlags != 0 || cIterations == 0 || pbDerivedKey == nullptr || cbDerivedKey == 0 ||
        (pbPassword == nullptr && cbPassword != 0) || (pbSalt == nullptr && cbSalt != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    const Fetched& f = fetched();
    if (f.pbkdf2 == nullptr) return STATUS_NOT_SUPPORTED;
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(f.pbkdf2);
    if (kctx == nullptr) return STATUS_NO_MEMORY;
    // Callers bring their own parameters (short salts, low counts for a derived sub-key):
    // the SP 800-132 lower-bound checks are off, as with the platform's function.
    int pkcs5_no_checks = 1;
    // A local copy, because the parameter list stores addresses. Everything it points to must live
    // until the derive call returns.
    std::uint64_t iterations = cIterations;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          cbPassword != 0 ? pbPassword : const_cast<unsigned char*>(kEmpty),
                                          cbPassword),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          cbSalt != 0 ? pbSalt : const_cast<unsigned char*>(kEmpty),
                                          cbSalt),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                         const_cast<char*>(digest_name(alg->kind)), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5_no_checks),
        OSSL_PARAM_construct_end()};
    const int rc = EVP_KDF_derive(kctx, pbDerivedKey, cbDerivedKey, params);
    EVP_KDF_CTX_free(kctx);  // wipes the password copy it made
    return rc == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                         ULONG dwFlags) {
    // The generator isn't tied to an algorithm handle, so even a valid one is refused.
    if (hAlgorithm != nullptr) return STATUS_INVALID_HANDLE;
    if (dwFlags != BCRYPT_USE_SYSTEM_PREFERRED_RNG) return STATUS_INVALID_PARAMETER;
    if (pbBuffer == nullptr && cbBuffer != 0) return STATUS_INVALID_PARAMETER;
    ULONG done = 0;
    while (done < cbBuffer) {
        // RAND_bytes takes an int length. A request for 3,000,000,000 bytes runs as 2,147,483,647
        // and then 852,516,353.
        const ULONG n = std::min<ULONG>(cbBuffer - done, INT_MAX);
        // Earlier pieces may already be filled, so the buffer must not be used after a failure.
        if (RAND_bytes(pbBuffer + done, static_cast<int>(n)) != 1) return STATUS_UNSUCCESSFUL;
        done += n;
    }
    return STATUS_SUCCESS;
}

}  // namespace tarnik::cng
