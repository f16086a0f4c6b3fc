/*
 * Wraps one-shot OpenSSL calls that return their result in a fresh buffer and keep no state
 * between calls. The HMAC and the key derivation share one helper that turns a digest number into
 * an EVP digest and throws on an unknown one. The cipher works through a context that is freed on
 * success and on failure alike.
 */
#include "reference.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tarnik::test::reference {
namespace {
const EVP_MD* md(int digest) {
    switch (digest) {
        case 0: return EVP_sha1();
        case 1: return EVP_sha256();
        case 2: return EVP_sha512();
    }
    throw std::invalid_argument("digest");
}
}  // namespace

Bytes aes256_cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    // With padding off, CBC gives back as many bytes as it takes, so 32 bytes in fill 32 out.
    Bytes out(in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        throw std::runtime_error("aes");
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

Bytes hmac(int digest, const Bytes& key, const Bytes& data) {
    // Sized for the largest digest, then cut to the length HMAC reports, 20 bytes for digest 0.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    HMAC(md(digest), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
    out.resize(n);
    return out;
}

Bytes pbkdf2(int digest, const Bytes& password, const Bytes& salt, int iterations, int length) {
    Bytes out(static_cast<std::size_t>(length));
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                      salt.data(), static_cast<int>(salt.size()), iterations, md(digest), length, out.data());
    return out;
}

}  // namespace tarnik::test::reference
