/*
 * Builds the application's built-in configuration in code: manifest, main window, plugin settings,
 * icon, package data and command policy, gathered in one GeneratedContext. The constants that need
 * parsing go through small parsers returning a Result, and unwrap turns a failed one into a fatal
 * stop, so a bad constant shows at start. generated_context does the assembly on the calling
 * thread; generated_context_on_config_thread runs the same assembly on a thread with its own stack
 * size and waits for it. The version functions stand apart and keep no state.
 */
#include "config/app_manifest.h"

#include <pthread.h>

#include <charconv>
#include <cmath>

#include "common/fatal.h"

namespace tarnik {

const std::string_view kUpdateEndpoint = "https://updates.tarnik.example/latest.json";
const std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEU4MDc3RTM3NzEzQ0RBMkEKUldRcTJqeHhOMzRINkR6"
    "TklJVEwybStqTklyYjZKVi9ENWZNMFJ2dDNNUmRBVWJ1em1mWFVKQnkK";

namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420/";

// Takes decimal digits only and must consume the whole text. A leading zero is refused unless the
// number is "0" itself, so "10" passes while "01", "1a", an empty part and a value beyond 64 bits
// fail.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

template <class T>
T unwrap(Result<T> r) {
    // The dereference below relies on fatal_stop not returning, since a failed result holds no
    // value to move out.
    if (!r) fatal_stop(kUnwrapFailed);
    return std::move(*r);
}

// The development address must be an http(s) URL with a host; parsed so that a typo in it
// stops the program at start rather than at the first development load.
Result<std::string> parse_dev_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return fail("invalid URL");
    auto scheme = url.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") return fail("invalid URL");
    if (url.size() <= scheme_end + 3) return fail("invalid URL");
    return std::string(url);
}

Result<std::string> parse_window_glob(std::string_view glob) {
    if (glob.empty()) return fail("invalid glob");
    return std::string(glob);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    SemVer v;
    // Build metadata is cut off before the dash is looked for, so that a dash inside it is not
    // taken for a pre-release: "v1.2.3-beta+a-b" leaves 1.2.3 with pre "beta".
    auto plus = text.find('+');
    if (plus != std::string_view::npos) text = text.substr(0, plus);
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return fail(std::string(kBadVersion));
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        std::string_view part = i < 2 ? text.substr(0, dot) : text;
        if ((i < 2 && dot == std::string_view::npos) || !parse_number(part, *parts[i])) {
            return fail(std::string(kBadVersion));
        }
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre == b.pre) return 0;
    // With equal numbers, the version without a pre-release ranks higher: 1.0.0 comes after
    // 1.0.0-beta.
    if (a.pre.empty()) return 1;
    if (b.pre.empty()) return -1;
    return a.pre < b.pre ? -1 : 1;
}

std::string to_string(const SemVer& v) {
    std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) s += "-" + v.pre;
    return s;
}

WindowIcon default_window_icon() {
    WindowIcon icon;
    auto inside = [](double x, double y, double cx, double cy, double rx, double ry) {
        double dx = (x - cx) / rx, dy = (y - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
    // Each pixel is tested at its centre, and a later shape overwrites an earlier one, so the
    // order of the tests is the drawing order from back to front.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            double px = x + 0.5, py = y + 0.5;
            std::uint8_t c = 0xFF;  // white background
            if (inside(px, py, 4.5, 4.5, 2.8, 2.8) || inside(px, py, 11.5, 4.5, 2.8, 2.8)) c = 0xD8;
            if (inside(px, py, 4.5, 4.5, 1.6, 1.6) || inside(px, py, 11.5, 4.5, 1.6, 1.6)) c = 0xE0;
            if (inside(px, py, 8.0, 9.0, 6.2, 5.8)) c = 0xD8;
            if (inside(px, py, 8.0, 9.0, 5.4, 5.0)) c = 0xF0;
            if (inside(px, py, 8.0, 11.0, 2.4, 1.8)) c = 0xE6;
            if (inside(px, py, 5.8, 8.2, 0.9, 0.9) || inside(px, py, 10.2, 8.2, 0.9, 0.9)) c = 0x22;
            if (inside(px, py, 8.0, 10.2, 1.2, 0.8)) c = 0x33;
            // Four bytes per pixel, row by row: x = 3, y = 2 starts at byte (2 * 16 + 3) * 4 =
            // 140.
            auto* p = &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
            p[0] = p[1] = p[2] = c;
            p[3] = 0xFF;
        }
    }
    return icon;
}

GeneratedContext generated_context(const AssetTable& assets) {
    GeneratedContext ctx;
    AppManifest& m = ctx.manifest;
    m.product_name = std::string(kProductName);
    m.version = std::string(kAppVersion);
    m.identifier = std::string(kAppIdentifier);
    m.dev_url = unwrap(parse_dev_url(kDevUrl));
    m.frontend_dist = "../dist";
    m.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

    WindowConfig main;
    main.label = std::string(kMainWindow);
    main.url = "index.html";
    main.title = std::string(kProductName);
    main.width = 900;
    main.height = 620;
    main.min_width = 560;
    main.min_height = 480;
    main.centered = true;
    main.decorations = false;
    main.visible = false;
    m.windows.push_back(std::move(main));

    m.plugins.shell_open = {true, std::string(kShellOpenPattern)};
    m.plugins.updater.endpoints = {std::string(kUpdateEndpoint)};
    m.plugins.updater.pubkey = std::string(kUpdatePublicKey);

    // Only the address is kept, so the asset table must outlive the returned context.
    ctx.assets = &assets;
    ctx.default_icon = default_window_icon();
    ctx.package = {std::string(kProductName), unwrap(parse_semver(kAppVersion)),
                   "Тарник — ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР", "zedizevar"};
    unwrap(parse_window_glob("*"));
    ctx.policy = CommandPolicy::builtin_for_this_build();
    return ctx;
}

GeneratedContext generated_context_on_config_thread(const AssetTable& assets) {
    struct Job {
        const AssetTable* assets;
        GeneratedContext result;
    } job{&assets, {}};
    // The job lives on this stack frame and the thread writes into it, so the join must come
    // before the return. The && chain creates no thread when the stack size is refused, and the
    // attributes are destroyed on either outcome.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) fatal_stop(kConfigThreadFailed);
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, kConfigThreadStack) == 0 &&
                   pthread_create(&thread, &attr, [](void* p) -> void* {
                       auto* j = static_cast<Job*>(p);
                       j->result = generated_context(*j->assets);
                       return nullptr;
                   }, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) fatal_stop(kConfigThreadFailed);
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace tarnik
