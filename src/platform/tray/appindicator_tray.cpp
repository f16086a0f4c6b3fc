#include "platform/tray/appindicator_tray.h"

#include <gtk/gtk.h>
// The library's own header marks much of GTK's status-icon fallback as deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log.h"
#include "platform/tray/tray_pictures.h"

namespace tarnik {
namespace {

constexpr const char* kTrayNotBuilt = "cannot create the tray icon";

// Icons go by absolute file name rather than through an icon theme path: the library's
// status-icon fallback (used where no tray host answers) reads past the end of the theme's
// search path list when a theme path is set.
std::string picture_file(const std::filesystem::path& dir, TrayPicture picture) {
    return (dir / (tray_picture_name(picture) + ".png")).string();
}

// The tray host calls the indicator on the session bus. The library answers a secondary
// activation (a middle click on the icon) only by activating a menu item, whose "activate" a
// click in the menu emits as well, so the two could not be told apart. The call itself is
// watched on its way in instead, and reported on the main loop.
class SecondaryActivationWatch {
public:
    explicit SecondaryActivationWatch(std::function<void()> on_activate)
        : target_(std::make_shared<Target>()) {
        target_->on_activate = std::move(on_activate);
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) {
            log::app().info("tray: no session bus, so no middle click on the icon: {}",
                            error ? error->message : "unknown error");
            if (error) g_error_free(error);
            return;
        }
        filter_ = g_dbus_connection_add_filter(bus_, &SecondaryActivationWatch::filter,
                                               new std::shared_ptr<Target>(target_), &drop_target);
    }
    ~SecondaryActivationWatch() {
        {
            std::lock_guard lock(target_->mutex);
            target_->on_activate = nullptr;  // a call already on its way finds nothing to do
        }
        if (bus_) {
            g_dbus_connection_remove_filter(bus_, filter_);
            g_object_unref(bus_);
        }
    }
    SecondaryActivationWatch(const SecondaryActivationWatch&) = delete;
    SecondaryActivationWatch& operator=(const SecondaryActivationWatch&) = delete;

private:
    struct Target {
        std::mutex mutex;
        std::function<void()> on_activate;
    };

    static void drop_target(gpointer data) { delete static_cast<std::shared_ptr<Target>*>(data); }

    static bool is_secondary_activation(GDBusMessage* message) {
        if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
        const char* interface = g_dbus_message_get_interface(message);
        const char* member = g_dbus_message_get_member(message);
        const char* path = g_dbus_message_get_path(message);
        if (!interface || !member || !path) return false;
        return std::string_view(interface) == "org.kde.StatusNotifierItem" &&
               std::string_view(path).rfind("/org/ayatana/NotificationItem/", 0) == 0 &&
               (std::string_view(member) == "SecondaryActivate" ||
                std::string_view(member) == "XAyatanaSecondaryActivate");
    }

    // On the bus's worker thread: only look, and leave the call to the library.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (incoming && is_secondary_activation(message)) {
            g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &SecondaryActivationWatch::on_main_loop,
                                       new std::shared_ptr<Target>(*static_cast<std::shared_ptr<Target>*>(data)),
                                       &drop_target);
        }
        return message;
    }

    static gboolean on_main_loop(gpointer data) {
        auto& target = *static_cast<std::shared_ptr<Target>*>(data);
        std::function<void()> activate;
        {
            std::lock_guard lock(target->mutex);
            activate = target->on_activate;
        }
        if (activate) activate();
        return G_SOURCE_REMOVE;
    }

    std::shared_ptr<Target> target_;
    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
};

// For a process without a display (the browser bridge): the program keeps working.
class NoTrayIcon final : public TrayIcon {
public:
    bool connected() const override { return false; }
    void set_picture(TrayPicture) override {}
    void set_tooltip(const std::string&) override {}
};

class IndicatorIcon final : public TrayIcon {
public:
    IndicatorIcon(AppIndicator* indicator, std::filesystem::path picture_dir, TrayCallbacks callbacks)
        : indicator_(indicator), picture_dir_(std::move(picture_dir)), callbacks_(std::move(callbacks)) {
        g_signal_connect(indicator_, "connection-changed", G_CALLBACK(&IndicatorIcon::on_connection), this);
        if (callbacks_.on_secondary_activate) {
            secondary_ = std::make_unique<SecondaryActivationWatch>(callbacks_.on_secondary_activate);
        }
    }
    ~IndicatorIcon() override { g_object_unref(indicator_); }

    bool connected() const override { return connected_; }
    void set_picture(TrayPicture picture) override {
        const auto file = picture_file(picture_dir_, picture);
        app_indicator_set_icon_full(indicator_, file.c_str(), "Tarnik");
    }
    // A StatusNotifierItem has no tooltip of its own; hosts show its title in its place.
    void set_tooltip(const std::string& text) override { app_indicator_set_title(indicator_, text.c_str()); }

    void build_menu(const std::vector<TrayMenuEntry>& entries) {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& entry : entries) {
            GtkWidget* item;
            if (entry.separator()) {
                item = gtk_separator_menu_item_new();
            } else {
                const std::string text(entry.text);
                item = gtk_menu_item_new_with_label(text.c_str());
                // The id lives as long as the item.
                g_object_set_data_full(G_OBJECT(item), "tarnik-id", g_strndup(entry.id.data(), entry.id.size()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(&IndicatorIcon::on_activate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
    }

    AppIndicator* indicator() const { return indicator_; }

private:
    static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
        static_cast<IndicatorIcon*>(self)->connected_ = connected;
        log::app().info("tray: host {}", connected ? "connected" : "gone");
    }
    static void on_activate(GtkMenuItem* item, gpointer self) {
        auto* icon = static_cast<IndicatorIcon*>(self);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarnik-id"));
        if (id && icon->callbacks_.on_menu) icon->callbacks_.on_menu(id);
    }

    AppIndicator* indicator_;
    std::filesystem::path picture_dir_;
    TrayCallbacks callbacks_;
    std::unique_ptr<SecondaryActivationWatch> secondary_;
    bool connected_ = false;
};

}  // namespace

std::filesystem::path default_tray_picture_dir() {
    return std::filesystem::path(g_get_user_runtime_dir()) / "tarnik-tray";
}

bool activate_tray_menu_entry(TrayIcon& icon, std::string_view id) {
    auto* indicator_icon = dynamic_cast<IndicatorIcon*>(&icon);
    if (!indicator_icon) return false;
    GtkMenu* menu = app_indicator_get_menu(indicator_icon->indicator());
    if (!menu) return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    bool found = false;
    for (GList* l = children; l && !found; l = l->next) {
        const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "tarnik-id"));
        if (item_id && id == item_id) {
            gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
            found = true;
        }
    }
    g_list_free(children);
    return found;
}

std::string tray_icon_name(TrayIcon& icon) {
    auto* indicator_icon = dynamic_cast<IndicatorIcon*>(&icon);
    if (!indicator_icon) return {};
    const char* name = app_indicator_get_icon(indicator_icon->indicator());
    return name ? name : "";
}

TrayFactory appindicator_tray_factory(std::filesystem::path picture_dir) {
    return [picture_dir](const std::vector<TrayMenuEntry>& menu,
                         TrayCallbacks callbacks) -> Result<std::unique_ptr<TrayIcon>> {
        if (gdk_display_get_default() == nullptr) return std::unique_ptr<TrayIcon>(std::make_unique<NoTrayIcon>());
        TARNIK_TRY(write_tray_pictures(picture_dir));
        const auto plain = picture_file(picture_dir, TrayPicture::plain);
        AppIndicator* indicator = app_indicator_new(kTrayId, plain.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS);
        if (!indicator) return fail(kTrayNotBuilt);
        auto icon = std::make_unique<IndicatorIcon>(indicator, picture_dir, std::move(callbacks));
        icon->build_menu(menu);
        app_indicator_set_title(indicator, kTooltipAtStart);
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        return std::unique_ptr<TrayIcon>(std::move(icon));
    };
}

}  // namespace tarnik
