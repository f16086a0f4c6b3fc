#pragma once
// The client side of TLS, set up the same way for every connection the program opens: the
// system's trust store (plus an extra CA file when configured), TLS 1.2 or later, the peer's
// certificate chain verified, and the certificate required to be for the host that was asked
// for, with that host name sent as SNI.
//
// Only declarations here, so that including this header does not pull in Asio's TLS headers.
#include <string>

#include <openssl/types.h>

namespace boost::asio::ssl {
class context;
}

namespace tarnik::tls_client {

// What could not be loaded into a client context; both empty when everything was.
struct TrustLoad {
    std::string system_store_error;  // the system's trust store
    std::string extra_ca_error;      // the extra CA file
};

// Makes `ctx` a client context as described above. The caller decides whether a trust source
// that did not load is worth a warning or an error.
TrustLoad configure_context(boost::asio::ssl::context& ctx, const std::string& extra_ca_file);

enum class HostSetup {
    ok,
    server_name_refused,    // OpenSSL would not take the name for SNI
    expected_host_refused,  // OpenSSL would not take the name or address to check
};

// Readies one connection to `host` (a name, or an IP address as text without brackets) before
// its handshake: SNI for a name (never for an address), and the certificate check made to
// demand that the certificate names this host among its DNS entries, or this address among
// its IP entries. A mismatch fails the handshake and names itself in the verify result.
HostSetup expect_host(SSL* ssl, const std::string& host);

// True when `host` is an IPv4 or IPv6 address rather than a name.
bool is_ip_literal(const std::string& host);

}  // namespace tarnik::tls_client
