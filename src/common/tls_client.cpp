#include "common/tls_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace tarnik::tls_client {

namespace ssl = boost::asio::ssl;

TrustLoad configure_context(ssl::context& ctx, const std::string& extra_ca_file) {
    TrustLoad load;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    ctx.set_default_verify_paths(ec);
    if (ec) load.system_store_error = ec.message();
    if (!extra_ca_file.empty()) {
        ec.clear();
        ctx.load_verify_file(extra_ca_file, ec);
        if (ec) load.extra_ca_error = ec.message();
    }
    ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    return load;
}

HostSetup expect_host(SSL* ssl, const std::string& host) {
    const bool address = is_ip_literal(host);
    // SNI carries host names only; an address is matched against the certificate's IP entries.
    if (!address && !SSL_set_tlsext_host_name(ssl, host.c_str())) return HostSetup::server_name_refused;
    // OpenSSL's own check, part of verifying the chain: a certificate from a trusted root but
    // for another host fails the handshake like an untrusted one.
    const int set = address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())
                            : SSL_set1_host(ssl, host.c_str());
    if (set != 1) return HostSetup::expected_host_refused;
    SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return HostSetup::ok;
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace tarnik::tls_client
