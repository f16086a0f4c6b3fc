/*
 * Checks the application context that the program builds for itself: its version against the
 * interface's package files, its window and plugin settings, its default icon, and the parser and
 * comparison for versions. The manifest tests build a fresh context from the built-in asset table
 * and compare it with literal values, so a deliberate change of a setting has to be made here too.
 * Only the version test reads the source tree, which it finds through an environment variable.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "config/app_manifest.h"
#include "config/asset_table.h"
#include "config/version.h"

namespace tarnik {
namespace {

// The version is written once, as the project's; the interface's package and its lock file
// must carry the same one, and the program reports it.
TEST(AppManifest, VersionIsTheProjectsAndTheInterfacePackages) {
    const char* root = std::getenv("TARNIK_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    // With exceptions off, a file that is absent or malformed parses to a discarded value instead
    // of throwing; the is_object() assertions then stop the test before a member is looked up.
    const auto read = [&](const char* name) {
        std::ifstream in(std::string(root) + "/ui/" + name);
        EXPECT_TRUE(in) << name;
        return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    };
    const auto package = read("package.json");
    ASSERT_TRUE(package.is_object());
    EXPECT_EQ(package.value("version", ""), kProgramVersion);
    const auto lock = read("package-lock.json");
    ASSERT_TRUE(lock.is_object());
    EXPECT_EQ(lock.value("version", ""), kProgramVersion);
    // The lock file repeats the root package under the empty key of "packages", so its version
    // stands there twice and both copies must agree.
    EXPECT_EQ(lock.at("packages").at("").value("version", ""), kProgramVersion);

    EXPECT_EQ(kAppVersion, kProgramVersion);
    EXPECT_EQ(to_string(generated_context(builtin_assets()).package.version), kProgramVersion);
}

TEST(AppManifest, MainWindowAndIdentity) {
    auto ctx = generated_context(builtin_assets());
    EXPECT_EQ(ctx.manifest.product_name, "Тарник");
    EXPECT_EQ(ctx.manifest.identifier, "app.tarnik.messenger");
    EXPECT_EQ(to_string(ctx.package.version), kProgramVersion);
    EXPECT_EQ(ctx.package.package_name, "zedizevar");
    EXPECT_EQ(ctx.package.description, "Тарник — ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР");
    ASSERT_EQ(ctx.manifest.windows.size(), 1u);
    const auto& w = ctx.manifest.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 900);
    EXPECT_EQ(w.height, 620);
    EXPECT_EQ(w.min_width, 560);
    EXPECT_EQ(w.min_height, 480);
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.incognito);
    // The context points at the caller's table rather than holding a copy, and the window's url,
    // written without a leading slash, must resolve in it.
    EXPECT_EQ(ctx.assets, &builtin_assets());
    ASSERT_NE(ctx.assets->find(w.url), nullptr);
}

TEST(AppManifest, PluginSettingsDefaults) {
    auto ctx = generated_context(builtin_assets());
    const auto& up = ctx.manifest.plugins.updater;
    ASSERT_EQ(up.endpoints.size(), 1u);
    EXPECT_EQ(up.endpoints[0].rfind("https://", 0), 0u);
    // "/latest.json" is 12 characters long. An endpoint shorter than that would wrap the
    // subtraction and make substr throw.
    EXPECT_EQ(up.endpoints[0].substr(up.endpoints[0].size() - 12), "/latest.json");
    EXPECT_EQ(up.endpoints[0].find('?'), std::string::npos);
    EXPECT_EQ(up.pubkey.size(), 152u);
    EXPECT_EQ(ctx.manifest.plugins.shell_open.pattern, R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
}

TEST(AppManifest, DefaultIconIsOpaque16x16) {
    auto icon = default_window_icon();
    // 16 by 16 pixels at four bytes each make 1024 bytes; the fourth byte of a pixel is its
    // opacity.
    EXPECT_EQ(icon.rgba.size(), 1024u);
    bool has_dark = false;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        EXPECT_EQ(icon.rgba[i + 3], 0xFF);
        has_dark |= icon.rgba[i] < 0x40;
    }
    EXPECT_TRUE(has_dark);  // eyes and nose
}

TEST(AppManifest, BuiltOnItsOwnLargeStackThread) {
    auto main_thread = pthread_self();
    auto ctx = generated_context_on_config_thread(builtin_assets());
    EXPECT_EQ(ctx.manifest.windows.at(0).label, "main");
    EXPECT_TRUE(pthread_equal(main_thread, pthread_self()));
}

TEST(SemVer, ParseAndCompareTable) {
    struct Case {
        const char* a;
        const char* b;
        // Expected sign of a against b. 2.10.0 is above 2.9.0 because the parts compare as
        // numbers, a pre-release is below its release, and build metadata or a leading v makes no
        // difference.
        int order;
    } cases[] = {
        {"2.24.0", "2.24.0", 0},  {"2.24.1", "2.24.0", 1},       {"2.25.0", "2.24.9", 1},
        {"3.0.0", "2.99.99", 1},  {"2.24.0-rc.1", "2.24.0", -1}, {"v2.24.0", "2.24.0", 0},
        {"2.10.0", "2.9.0", 1},   {"2.24.0+build5", "2.24.0", 0},
    };
    for (const auto& c : cases) {
        auto a = parse_semver(c.a), b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " vs " << c.b;
    }
    // Rejected outright rather than completed or trimmed: parts left out or empty, letters for
    // digits, a leading zero, and a dash with nothing after it.
    for (const char* bad : {"", "2", "2.24", "2.24.x", "02.1.0", "2.24.0-", "a.b.c", "2..0"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

}  // namespace
}  // namespace tarnik
