/* One of the OpenSSL 1.1 header names the engine includes; all of them declare the one
 * shim interface. */
#ifndef TARNIK_OPENSSL_CRYPTO_H
#define TARNIK_OPENSSL_CRYPTO_H
#include <openssl/tarnik_shim.h>
#endif
