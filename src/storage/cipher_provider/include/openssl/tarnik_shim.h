/*
 * The OpenSSL 1.1 call set the database engine's "openssl" crypto provider uses, and
 * nothing more, served by the page-cipher provider library (over the CNG-style layer in
 * src/platform/cng). The engine is compiled with this include directory ahead of the
 * system's, so its provider sees a 1.1 version number and takes its 1.1 code path.
 *
 * Symbol separation: the program also links the real libcrypto (signatures, key
 * agreement, TLS), which defines these same names. Every function is therefore renamed
 * here by macro to a private "tarnik_shim_" prefix, so the engine's object code refers
 * only to the prefixed symbols and the two libraries never meet at link or load time.
 * The provider's implementation includes these same headers and so defines exactly the
 * prefixed names.
 */
#ifndef TARNIK_OPENSSL_SHIM_H
#define TARNIK_OPENSSL_SHIM_H

#include <stddef.h>

#define OPENSSL_VERSION_NUMBER 0x1010000fL
#define OPENSSL_VERSION_TEXT "OpenSSL 1.1.0 (BCrypt-shim)"
#define OPENSSL_VERSION 0

#define OpenSSL_version tarnik_shim_OpenSSL_version
#define EVP_sha1 tarnik_shim_EVP_sha1
#define EVP_sha256 tarnik_shim_EVP_sha256
#define EVP_sha512 tarnik_shim_EVP_sha512
#define EVP_MD_size tarnik_shim_EVP_MD_size
#define EVP_aes_256_cbc tarnik_shim_EVP_aes_256_cbc
#define EVP_CIPHER_block_size tarnik_shim_EVP_CIPHER_block_size
#define EVP_CIPHER_key_length tarnik_shim_EVP_CIPHER_key_length
#define EVP_CIPHER_iv_length tarnik_shim_EVP_CIPHER_iv_length
#define EVP_CIPHER_nid tarnik_shim_EVP_CIPHER_nid
#define OBJ_nid2sn tarnik_shim_OBJ_nid2sn
#define EVP_CIPHER_CTX_new tarnik_shim_EVP_CIPHER_CTX_new
#define EVP_CIPHER_CTX_free tarnik_shim_EVP_CIPHER_CTX_free
#define EVP_CIPHER_CTX_set_padding tarnik_shim_EVP_CIPHER_CTX_set_padding
#define EVP_CipherInit_ex tarnik_shim_EVP_CipherInit_ex
#define EVP_CipherUpdate tarnik_shim_EVP_CipherUpdate
#define EVP_CipherFinal_ex tarnik_shim_EVP_CipherFinal_ex
#define HMAC_CTX_new tarnik_shim_HMAC_CTX_new
#define HMAC_CTX_free tarnik_shim_HMAC_CTX_free
#define HMAC_Init_ex tarnik_shim_HMAC_Init_ex
#define HMAC_Update tarnik_shim_HMAC_Update
#define HMAC_Final tarnik_shim_HMAC_Final
#define PKCS5_PBKDF2_HMAC tarnik_shim_PKCS5_PBKDF2_HMAC
#define RAND_bytes tarnik_shim_RAND_bytes
#define RAND_add tarnik_shim_RAND_add
#define ERR_get_error tarnik_shim_ERR_get_error
#define ERR_error_string tarnik_shim_ERR_error_string

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarnik_shim_engine_st ENGINE;
typedef struct tarnik_shim_evp_md_st EVP_MD;
typedef struct tarnik_shim_evp_cipher_st EVP_CIPHER;
typedef struct tarnik_shim_evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct tarnik_shim_hmac_ctx_st HMAC_CTX;

const char* OpenSSL_version(int type);

const EVP_MD* EVP_sha1(void);
const EVP_MD* EVP_sha256(void);
const EVP_MD* EVP_sha512(void);
int EVP_MD_size(const EVP_MD* md);

const EVP_CIPHER* EVP_aes_256_cbc(void);
int EVP_CIPHER_block_size(const EVP_CIPHER* cipher);
int EVP_CIPHER_key_length(const EVP_CIPHER* cipher);
int EVP_CIPHER_iv_length(const EVP_CIPHER* cipher);
int EVP_CIPHER_nid(const EVP_CIPHER* cipher);
const char* OBJ_nid2sn(int n);

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void);
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx);
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* ctx, int pad);
int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                      const unsigned char* key, const unsigned char* iv, int enc);
int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                     int inl);
int EVP_CipherFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl);

HMAC_CTX* HMAC_CTX_new(void);
void HMAC_CTX_free(HMAC_CTX* ctx);
int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, int len, const EVP_MD* md, ENGINE* impl);
int HMAC_Update(HMAC_CTX* ctx, const unsigned char* data, size_t len);
int HMAC_Final(HMAC_CTX* ctx, unsigned char* md, unsigned int* len);

int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                      int iter, const EVP_MD* digest, int keylen, unsigned char* out);

int RAND_bytes(unsigned char* buf, int num);
void RAND_add(const void* buf, int num, double randomness);

unsigned long ERR_get_error(void);
char* ERR_error_string(unsigned long e, char* buf);

#ifdef __cplusplus
}
#endif

#endif
