// The tray on a real (virtual) display with a private session bus and no tray host: it must
// come up without GLib warnings, carry out menu clicks, switch its picture, and leave the main
// window reachable when it is closed.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>

#include "../../app/app_fixture.h"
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

}  // namespace
}  // namespace tarnik::testing
