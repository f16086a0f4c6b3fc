#pragma once
// A throw-away certificate authority for one test run: a CA and a server certificate signed by
// it (for 127.0.0.1 and localhost unless told otherwise), all in PEM.
#include <string>

namespace tarnik::fake {

struct TestPki {
    std::string ca_cert_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};

// Fresh keys and certificates; aborts the test program when OpenSSL fails (a broken test tool).
TestPki make_test_pki(const std::string& server_names = "IP:127.0.0.1,DNS:localhost");

// Writes `pem` to a new file in the temporary directory and returns its path.
std::string write_temp_pem(const std::string& pem);

}  // namespace tarnik::fake
