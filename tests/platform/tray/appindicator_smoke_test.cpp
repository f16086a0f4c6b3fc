// The tray on a real (virtual) display with a private session bus and no tray host: it must
// come up without GLib warnings, carry out menu clicks, switch its picture, and leave the main
// window reachable when it is closed.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/app_fixture.h"
#include "app/tray.h"
#include "platform/tray/appindicator_tray.h"

namespace tarnik::testing {
namespace {

std::atomic<int> g_warnings{0};

void count_warnings(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        ++g_warnings;
        ADD_FAILURE() << (domain ? domain : "") << ": " << message;
    }
}

void spin(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

class DesktopTray : public AppFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        g_log_set_default_handler(count_warnings, nullptr);
        AppFixture::SetUp();
    }
};

TEST_F(DesktopTray, ComesUpAndCarriesOutClicks) {
    const auto pictures = dir.path() / "tray-pictures";
    auto built = build_tray(app, appindicator_tray_factory(pictures));
    ASSERT_TRUE(built) << built.error();
    // Long enough for the library to give up on a tray host and take its fallback.
    spin(std::chrono::milliseconds(1500));
    ASSERT_NE(app.tray(), nullptr);
    TrayIcon* icon = app.tray()->icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(std::filesystem::exists(pictures / "tarnik-tray.png"));
    EXPECT_TRUE(std::filesystem::exists(pictures / "tarnik-tray-unread.png"));
    EXPECT_EQ(tray_icon_name(*icon), (pictures / "tarnik-tray.png").string());
    // Nothing on this bus hosts tray icons.
    EXPECT_FALSE(app.tray()->host_connected());

    ASSERT_TRUE(activate_tray_menu_entry(*icon, "status_away"));
    EXPECT_FALSE(activate_tray_menu_entry(*icon, "no_such_entry"));
    auto trace = shell.trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "hook:main:__trayStatus(away)");
    EXPECT_EQ(trace.back(), "emit:tray-status-change");

    set_tray_unread(app, 7);
    shell.drain();
    EXPECT_EQ(tray_icon_name(*icon), (pictures / "tarnik-tray-unread.png").string());
    set_tray_unread(app, 0);
    shell.drain();
    EXPECT_EQ(tray_icon_name(*icon), (pictures / "tarnik-tray.png").string());

    // Without a tray host, closing "main" must not hide the only way back.
    install_main_window_handler(app);
    EXPECT_FALSE(shell.request_close("main"));
    EXPECT_EQ(shell.trace().back(), "minimize:main");

    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(g_warnings.load(), 0);
}

// The object path under which the indicator answers on the bus, found as a tray host would
// find it: by introspecting the indicator's parent path on our own bus name.
std::string indicator_path(GDBusConnection* caller, const std::string& name) {
    const std::string parent = "/org/ayatana/NotificationItem";
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(caller, name.c_str(), parent.c_str(),
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << (error ? error->message : "no reply");
        if (error) g_error_free(error);
        return {};
    }
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    std::string path;
    if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
        if (node->nodes && node->nodes[0]) path = parent + "/" + node->nodes[0]->path;
        g_dbus_node_info_unref(node);
    }
    g_variant_unref(reply);
    return path;
}

// A tray host's middle click reaches the indicator as the call SecondaryActivate on the bus;
// it toggles the main window, each time.
TEST_F(DesktopTray, SecondaryActivationFromTheHostTogglesTheMainWindow) {
    auto built = build_tray(app, appindicator_tray_factory(dir.path() / "tray-pictures"));
    ASSERT_TRUE(built) << built.error();
    spin(std::chrono::milliseconds(500));

    GError* error = nullptr;
    GDBusConnection* ours = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(ours, nullptr) << (error ? error->message : "");
    const std::string name = g_dbus_connection_get_unique_name(ours);
    // The host is another client of the bus.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    GDBusConnection* host = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(host, nullptr) << (error ? error->message : "");

    // Our own replies may come from this thread's loop: the host asks from another one.
    std::string path;
    std::atomic<bool> asked{false};
    std::thread asking([&] {
        path = indicator_path(host, name);
        asked = true;
    });
    while (!asked) g_main_context_iteration(nullptr, FALSE);
    asking.join();
    ASSERT_FALSE(path.empty());

    struct Case {
        const char* method;
        bool main_visible;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"SecondaryActivate", true, {"hide:main"}},
        {"SecondaryActivate", false, {"show:main", "focus:main"}},
        {"XAyatanaSecondaryActivate", true, {"hide:main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.main_visible ? ", shown" : ", hidden"));
        shell.visible["main"] = c.main_visible;
        const std::size_t before = shell.trace().size();
        g_dbus_connection_call(host, name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", c.method,
                               g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr,
                               nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shell.trace().size() < before + c.expected.size() && std::chrono::steady_clock::now() < until) {
            g_main_context_iteration(nullptr, FALSE);
        }
        auto trace = shell.trace();
        EXPECT_EQ(std::vector<std::string>(trace.begin() + static_cast<long>(before), trace.end()), c.expected);
    }
    // A click in the menu still does what the entry says, and nothing else.
    const std::size_t before = shell.trace().size();
    ASSERT_TRUE(activate_tray_menu_entry(*app.tray()->icon(), "open"));
    spin(std::chrono::milliseconds(100));
    auto trace = shell.trace();
    EXPECT_EQ(std::vector<std::string>(trace.begin() + static_cast<long>(before), trace.end()),
              (std::vector<std::string>{"show:main", "focus:main"}));

    g_object_unref(host);
    g_object_unref(ours);
    EXPECT_EQ(g_warnings.load(), 0);
}

}  // namespace
}  // namespace tarnik::testing
