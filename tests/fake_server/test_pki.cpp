/*
 * Makes a self-signed CA and a server certificate signed by it, then hands both certificates and
 * the server's private key back as PEM text. Keys come first, each certificate is filled in and
 * then signed, and serialising is the last step. A failure that reaches die ends the process, so
 * callers get no error value to handle.
 */
#include "test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarnik::fake {
namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "test PKI: %s failed\n", what);
    std::abort();
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) die("key generation");
    return Key(k, EVP_PKEY_free);
}

// The context names issuer and subject because some values are computed from them: "hash" digests
// the subject's public key, which must therefore be set already. X509_add_ext stores a copy, so
// the local extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || !X509_add_ext(cert, ext, -1)) die("certificate extension");
    X509_EXTENSION_free(ext);
}

// A null issuer means self-signed: the certificate is then its own signer and its own key signs
// it.
Cert new_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
              const std::string& names = {}) {
    Cert cert(X509_new(), X509_free);
    if (!cert) die("X509_new");
    // The field counts from zero, so 2 means X.509 v3, the version that permits extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial positive within 16 octets; 0xFF as first byte becomes
    // 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour in the past tolerates small clock differences; the end lies 172800 seconds
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, names.c_str());
    }
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    // The signature covers every field and extension, so nothing may change after this.
    if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256())) die("X509_sign");
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The pointer refers to the BIO's own buffer, so the text is copied before BIO_free.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

TestPki make_test_pki(const std::string& server_names) {
    // A name of its own per CA, so that two fake servers' CAs are never mistaken for each other.
    unsigned char tag[6];
    RAND_bytes(tag, sizeof tag);
    char ca_name[64];
    std::snprintf(ca_name, sizeof ca_name, "Tarnik test CA %02x%02x%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3],
                  tag[4], tag[5]);
    Key ca_key = new_key();
    Cert ca = new_cert(ca_name, ca_key.get(), nullptr, nullptr, true);
    Key server_key = new_key();
    Cert server = new_cert("Tarnik test server", server_key.get(), ca.get(), ca_key.get(), false, server_names);
    // The CA's private key is not returned and is freed here, so no further certificate can be
    // signed by this CA.
    return TestPki{pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

std::string write_temp_pem(const std::string& pem) {
    std::string path = (std::filesystem::temp_directory_path() / "tarnik-test-ca-XXXXXX").string();
    // mkstemp replaces the X characters inside path itself, which then holds the real name to
    // return.
    int fd = mkstemp(path.data());
    if (fd < 0) die("mkstemp");
    FILE* f = fdopen(fd, "w");
    if (!f || std::fwrite(pem.data(), 1, pem.size(), f) != pem.size()) die("writing the CA file");
    std::fclose(f);
    return path;
}

}  // namespace tarnik::fake
