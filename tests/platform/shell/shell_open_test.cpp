#include <gtest/gtest.h>

#include "config/app_manifest.h"
#include "platform/shell/gtk/shell_open.h"

namespace tarnik {
namespace {

TEST(ShellOpen, PatternTable) {
    struct Case {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://example.org/page", true},
        {"http://example.org", true},
        {"mailto:someone@example.org", true},
        {"tel:12345", true},
        {"https://a.b", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org/x", false},
        {"HTTPS://example.org", false},  // the pattern is case-sensitive
        {"https://", false},
        {"https:///etc", false},          // no word character after the scheme
        {"mailto:", false},
        {"tel:+1", false},
        {"", false},
        {" https://example.org", false},
        {"https://example.org/\nrm", false},
        {"https://exa mple.org", false},
        {"data:text/html,hi", false},
        {"xhttps://example.org", false},
        {"/usr/bin/xterm", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(check_open_target(c.target, kShellOpenPattern)), c.allowed) << c.target;
    }
}

TEST(ShellOpen, RefusalText) {
    auto r = shell_open("file:///etc/passwd", kShellOpenPattern);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kOpenRefused);
}

}  // namespace
}  // namespace tarnik
