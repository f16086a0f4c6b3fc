// A CNG-style symmetric-crypto function layer (the bcrypt.dll call set the page-cipher
// provider is written against), implemented on OpenSSL 3 libcrypto.
//
// These are our own declarations: the types, status codes, property names and flags
// keep the platform's values and byte layouts (wide text is UTF-16, so "ChainingModeCBC"
// is 32 bytes with its terminating zero), but they live in namespace tarnik::cng so that
// nothing here can collide with a system header or another library.
//
// Supported algorithms: "AES" (ChainingMode CBC or ECB, 128/192/256-bit keys, no padding
// flag) and "SHA1", "SHA256", "SHA512" (plain or, with BCRYPT_ALG_HANDLE_HMAC_FLAG, HMAC;
// the HMAC providers also serve as PRF for BCryptDeriveKeyPBKDF2). Random bytes come from
// BCryptGenRandom with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
//
// Objects: key and hash objects live in caller-supplied buffers of at least "ObjectLength"
// bytes (or, with a null buffer and length 0, in memory the layer allocates); they are
// wiped when destroyed. A handle is only valid until it is destroyed or closed.
#pragma once

#include <cstdint>

namespace tarnik::cng {

using NTSTATUS = std::int32_t;
using ULONG = std::uint32_t;
using ULONGLONG = std::uint64_t;
using UCHAR = std::uint8_t;
using PUCHAR = UCHAR*;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using PVOID = void*;

using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_KEY_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;

constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206u);
inline constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225u);

// Algorithm identifiers.
inline constexpr LPCWSTR BCRYPT_AES_ALGORITHM = u"AES";
inline constexpr LPCWSTR BCRYPT_SHA1_ALGORITHM = u"SHA1";
inline constexpr LPCWSTR BCRYPT_SHA256_ALGORITHM = u"SHA256";
inline constexpr LPCWSTR BCRYPT_SHA512_ALGORITHM = u"SHA512";

// Property names and values.
inline constexpr LPCWSTR BCRYPT_OBJECT_LENGTH = u"ObjectLength";
inline constexpr LPCWSTR BCRYPT_HASH_LENGTH = u"HashDigestLength";
inline constexpr LPCWSTR BCRYPT_BLOCK_LENGTH = u"BlockLength";
inline constexpr LPCWSTR BCRYPT_CHAINING_MODE = u"ChainingMode";
inline constexpr LPCWSTR BCRYPT_CHAIN_MODE_CBC = u"ChainingModeCBC";
inline constexpr LPCWSTR BCRYPT_CHAIN_MODE_ECB = u"ChainingModeECB";

// Flags.
inline constexpr ULONG BCRYPT_ALG_HANDLE_HMAC_FLAG = 0x00000008;
inline constexpr ULONG BCRYPT_USE_SYSTEM_PREFERRED_RNG = 0x00000002;

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                     LPCWSTR pszImplementation, ULONG dwFlags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);

NTSTATUS BCryptSetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput,
                           ULONG cbInput, ULONG dwFlags);
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput,
                           ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags);

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey,
                                    PUCHAR pbKeyObject, ULONG cbKeyObject, PUCHAR pbSecret,
                                    ULONG cbSecret, ULONG dwFlags);
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey);

// pbIV (block length bytes) is the chaining value in CBC mode and is replaced by the
// last ciphertext block, so consecutive calls continue one CBC stream. pbInput and
// pbOutput may be the same buffer. With a null pbOutput only *pcbResult is set.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, PVOID pPaddingInfo,
                       PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult,
                       ULONG dwFlags);
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, PVOID pPaddingInfo,
                       PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult,
                       ULONG dwFlags);

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                          PUCHAR pbHashObject, ULONG cbHashObject, PUCHAR pbSecret, ULONG cbSecret,
                          ULONG dwFlags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags);
// cbOutput must equal the digest length. A finished hash accepts no more data.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG dwFlags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash);

// hPrf must be a hash provider opened with BCRYPT_ALG_HANDLE_HMAC_FLAG.
NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf, PUCHAR pbPassword, ULONG cbPassword,
                               PUCHAR pbSalt, ULONG cbSalt, ULONGLONG cIterations,
                               PUCHAR pbDerivedKey, ULONG cbDerivedKey, ULONG dwFlags);

// Only the system-preferred generator is offered: hAlgorithm must be null and dwFlags
// must hold BCRYPT_USE_SYSTEM_PREFERRED_RNG.
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                         ULONG dwFlags);

}  // namespace tarnik::cng
