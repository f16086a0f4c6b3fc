// The desktop window's decisions about navigation, new windows and permissions, as tables.
#include "platform/shell/gtk/window_policy.h"

#include <gtest/gtest.h>

namespace tarnik {
namespace {

TEST(WindowPolicy, OwnPagesAndOwnBlobs) {
    struct Case {
        const char* uri;
        bool page;
        bool blob;
    } cases[] = {
        {"tarnik://localhost/index.html", true, false},
        {"tarnik://localhost/index.html?chat=12", true, false},
        {"tarnik://localhost/", true, false},
        {"tarnik://localhost", false, false},
        {"tarnik://localhost.example.org/index.html", false, false},
        {"tarnik://localhost@example.org/index.html", false, false},
        {"tarnik://localhost:80/index.html", false, false},
        {"tarnik://other/index.html", false, false},
        {"https://localhost/index.html", false, false},
        {"blob:tarnik://localhost/2b1f0c9e-8d4a-4f63-9a57-1c2d3e4f5a6b", false, true},
        {"blob:https://example.org/2b1f0c9e", false, false},
        {"blob:null/2b1f0c9e", false, false},
        {"blob:tarnik://localhost.example.org/2b1f", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"about:blank", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_own_page(c.uri), c.page) << c.uri;
        EXPECT_EQ(is_own_blob(c.uri), c.blob) << c.uri;
    }
}

TEST(WindowPolicy, NavigationTable) {
    using V = NavigationVerdict;
    struct Case {
        const char* uri;
        bool new_window;
        bool link_click;
        V verdict;
    } cases[] = {
        // In the window itself: our pages load, our own bytes become files, nothing else.
        {"tarnik://localhost/index.html", false, false, V::load},
        {"tarnik://localhost/index.html?chat=3", false, true, V::load},
        {"about:blank", false, false, V::load},
        {"blob:tarnik://localhost/2b1f0c9e", false, true, V::save_as_file},
        {"blob:tarnik://localhost/2b1f0c9e", false, false, V::save_as_file},
        {"https://example.org/", false, true, V::refuse},
        {"http://127.0.0.1:8080/", false, false, V::refuse},
        {"file:///etc/passwd", false, true, V::refuse},
        {"data:text/html,<script>1</script>", false, false, V::refuse},
        {"blob:https://example.org/2b1f0c9e", false, true, V::refuse},
        {"javascript:alert(1)", false, true, V::refuse},
        {"", false, false, V::refuse},
        // A new window: never one; a link's target goes to the system opener, whose own rules
        // still decide (file: is refused there).
        {"https://example.org/", true, true, V::hand_to_system},
        {"mailto:someone@example.org", true, true, V::hand_to_system},
        {"file:///etc/passwd", true, true, V::hand_to_system},
        {"https://example.org/", true, false, V::refuse},
        {"tarnik://localhost/index.html", true, true, V::refuse},
        {"tarnik://localhost/index.html", true, false, V::refuse},
        {"blob:tarnik://localhost/2b1f0c9e", true, true, V::refuse},
        {"about:blank", true, false, V::refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_navigation({c.uri, c.new_window, c.link_click}), c.verdict)
            << c.uri << " new window " << c.new_window << " link " << c.link_click;
    }
}

TEST(WindowPolicy, PermissionTable) {
    using K = PermissionKind;
    struct Case {
        K kind;
        const char* page;
        bool granted;
    } cases[] = {
        {K::camera_or_microphone, "tarnik://localhost/index.html", true},
        {K::camera_or_microphone, "tarnik://localhost/index.html?chat=7", true},
        {K::camera_or_microphone, "https://example.org/", false},
        {K::camera_or_microphone, "tarnik://localhost.example.org/", false},
        {K::camera_or_microphone, "blob:tarnik://localhost/2b1f", false},
        {K::camera_or_microphone, "about:blank", false},
        {K::camera_or_microphone, "", false},
        {K::screen, "tarnik://localhost/index.html", false},
        {K::other, "tarnik://localhost/index.html", false},
        {K::other, "https://example.org/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grant_permission(c.kind, c.page), c.granted) << static_cast<int>(c.kind) << " " << c.page;
    }
}

}  // namespace
}  // namespace tarnik
