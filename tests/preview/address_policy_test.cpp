/*
 * Runs a table of literal addresses through is_public_address and compares each verdict with the
 * expected one, covering IPv4, IPv6 and IPv6 forms that carry an IPv4 address.
 */
#include "preview/address_policy.h"

#include <gtest/gtest.h>

namespace tarnik::preview {
namespace {

struct Case {
    const char* address;
    bool is_public;
};

TEST(AddressPolicy, AdmitsOnlyPublicUnicast) {
    const Case cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"1.1.1.1", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"0.0.0.0", false},
        {"10.0.0.1", false},
        {"10.255.255.255", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"172.15.255.255", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"198.18.0.1", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"240.0.0.1", false},
        {"192.0.2.1", false},
        {"2606:4700:4700::1111", true},
        {"2001:4860:4860::8888", true},
        {"::1", false},
        {"::", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"fec0::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.1.2.3", false},
        {"::ffff:169.254.169.254", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b::808:808", true},
        {"2002:7f00:1::1", false},
        {"2002:808:808::1", true},
        {"2001:db8::1", false},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},
        {"100::1", false},
    };
    for (const auto& c : cases) {
        // make_address throws on malformed text, so a mistyped row fails the test and is not
        // judged as some other address.
        EXPECT_EQ(is_public_address(boost::asio::ip::make_address(c.address)), c.is_public) << c.address;
    }
}

}  // namespace
}  // namespace tarnik::preview
