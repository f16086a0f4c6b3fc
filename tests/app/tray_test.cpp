/*
 * Checks the tray in two layers: the model functions that turn menu ids, counts, pointer events
 * and window states into decisions, and the built tray that carries those decisions out on the
 * shell. In the second layer build_tray receives a factory that keeps the menu and the callbacks
 * in a Seen record. A test then calls a callback as the desktop would and compares what the shell
 * recorded. Queued work runs only when the test calls shell.drain(), and delayed work also needs
 * clock.advance() first. The last tests cover commands for chat windows, update permissions and
 * link previews.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/tray.h"
#include "core/tray_model.h"
#include "support/app_fixture.h"
#include "preview/http_fetch.h"

namespace tarnik::testing {
namespace {

TEST(TrayModel, MenuEntriesInOrder) {
    // An entry with empty id and text is a separator. The ids are what a click reports back, so
    // they must agree with those that tray_menu_actions knows.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"open", "Открыть Tarnik"},
        {"", ""},
        {"status_online", "🟢 В сети"},
        {"status_away", "🟡 Отошёл"},
        {"status_na", "🟣 Недоступен"},
        {"status_dnd", "🔴 Не беспокоить"},
        {"status_invis", "⚫ Невидимка"},
        {"", ""},
        {"settings", "⚙ Настройки"},
        {"", ""},
        {"quit", "✕ Выход"},
    };
    const auto& entries = tray_menu_entries();
    // Has to be fatal, since the loop indexes expected by the size of entries.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, expected[i].first) << i;
        EXPECT_EQ(entries[i].text, expected[i].second) << i;
        EXPECT_EQ(entries[i].separator(), expected[i].first.empty()) << i;
    }
}

TEST(TrayModel, StatusItemsAndActions) {
    // The status sent to the page is not always the id without its prefix: "status_invis" becomes
    // "invisible".
    const std::vector<std::pair<std::string, std::string>> statuses{
        {"status_online", "online"}, {"status_away", "away"}, {"status_na", "na"},
        {"status_dnd", "dnd"},       {"status_invis", "invisible"}};
    for (const auto& [id, status] : statuses) {
        auto actions = tray_menu_actions(id);
        // Each status goes out twice, first as a call of a page hook and then as an event, both
        // with the same payload. The size check is fatal because the lines below index the list.
        ASSERT_EQ(actions.size(), 2u) << id;
        EXPECT_EQ(actions[0].kind, TrayAction::Kind::page_hook);
        EXPECT_EQ(actions[0].text, "__trayStatus");
        EXPECT_EQ(actions[0].payload, Json(status));
        EXPECT_EQ(actions[1].kind, TrayAction::Kind::emit);
        EXPECT_EQ(actions[1].text, "tray-status-change");
        EXPECT_EQ(actions[1].payload, Json(status));
    }
    // Unknown and empty ids give no actions, so a click on an unexpected entry has no effect.
    EXPECT_TRUE(tray_menu_actions("nothing").empty());
    EXPECT_TRUE(tray_menu_actions("").empty());
    auto settings = tray_settings_actions();
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].kind, TrayAction::Kind::page_hook);
    EXPECT_EQ(settings[0].text, "__trayNavigate");
    EXPECT_EQ(settings[0].payload, Json("settings"));
    EXPECT_EQ(settings[1].text, "navigate");
    EXPECT_EQ(settings[1].payload, Json("settings"));
}

TEST(TrayModel, BadgesAndTooltips) {
    struct Case {
        std::uint32_t count;
        TrayPicture picture;
        std::string tooltip;
    };
    // Any count above zero selects the unread picture. The largest 32-bit value would come out as
    // -1 if it passed through a signed int on its way into the text.
    const Case cases[] = {
        {0, TrayPicture::plain, "Tarnik Messenger"},
        {1, TrayPicture::unread, "Tarnik — 1 непрочитанных"},
        {3, TrayPicture::unread, "Tarnik — 3 непрочитанных"},
        {4294967295u, TrayPicture::unread, "Tarnik — 4294967295 непрочитанных"},
    };
    for (const auto& c : cases) {
        auto badge = tray_unread_badge(c.count);
        EXPECT_EQ(badge.picture, c.picture) << c.count;
        EXPECT_EQ(badge.tooltip, c.tooltip) << c.count;
    }
    EXPECT_EQ(tray_update_tooltip("2.1.0"), "⬆ Доступно обновление v2.1.0!");
    // An empty version drops the whole " v…" part, so no stray "v" is left in front of the
    // exclamation mark.
    EXPECT_EQ(tray_update_tooltip(""), "⬆ Доступно обновление!");
}

TEST(TrayModel, PointerAndCloseDecisions) {
    using B = TrayPointerEvent::Button;
    using K = TrayPointerEvent::Kind;
    // Reacting to the release alone makes one click toggle once; if the press counted too, the
    // window would be shown and hidden again by the same click.
    EXPECT_TRUE(tray_icon_toggles_main({B::left, K::release}));
    for (auto kind : {K::press, K::double_click, K::enter, K::move, K::leave})
        EXPECT_FALSE(tray_icon_toggles_main({B::left, kind}));
    EXPECT_FALSE(tray_icon_toggles_main({B::right, K::release}));
    EXPECT_FALSE(tray_icon_toggles_main({B::middle, K::release}));

    // The arguments are whether "main" exists and whether it is visible, with nullopt when the
    // shell cannot tell. Unknown visibility leads to showing, because hiding a window that is
    // already hidden would make the click seem dead.
    EXPECT_EQ(main_window_toggle(false, std::nullopt), MainToggle::show_main_fallback);
    EXPECT_EQ(main_window_toggle(true, true), MainToggle::hide);
    EXPECT_EQ(main_window_toggle(true, false), MainToggle::show_and_focus);
    EXPECT_EQ(main_window_toggle(true, std::nullopt), MainToggle::show_and_focus);

    // The argument says whether the tray icon is connected. A hidden window can be brought back
    // only through the tray, so without one it is minimised.
    EXPECT_EQ(main_window_close(true), MainClose::hide);
    EXPECT_EQ(main_window_close(false), MainClose::minimize);
}

class FakeTrayIcon : public TrayIcon {
public:
    // Kept outside the icon because the app takes ownership of the icon. The test can still read
    // what was set, and can change connected after the tray is built.
    struct Seen {
        bool connected = true;
        TrayPicture picture = TrayPicture::plain;
        // Starts at the same text as the real tray, so a test can tell that no update has been
        // carried out yet.
        std::string tooltip = kTooltipAtStart;
        std::vector<std::string> menu;
        TrayCallbacks callbacks;
    };
    explicit FakeTrayIcon(Seen& seen) : seen_(seen) {}
    bool connected() const override { return seen_.connected; }
    void set_picture(TrayPicture p) override { seen_.picture = p; }
    void set_tooltip(const std::string& t) override { seen_.tooltip = t; }

private:
    Seen& seen_;
};

class TrayTest : public AppFixture {
protected:
    void SetUp() override {
        // The base fixture must be set up first, since build_tray works on its app.
        AppFixture::SetUp();
        auto built = build_tray(app, [this](const std::vector<TrayMenuEntry>& menu, TrayCallbacks callbacks) {
            // Separators are copied too, as empty strings, so the size of the list equals the
            // number of menu entries.
            for (const auto& e : menu) seen.menu.emplace_back(e.id);
            seen.callbacks = std::move(callbacks);
            return Result<std::unique_ptr<TrayIcon>>(std::make_unique<FakeTrayIcon>(seen));
        });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // click through callbacks that were never set.
        ASSERT_TRUE(built) << built.error();
        ASSERT_NE(app.tray(), nullptr);
    }
    void click(const std::string& id) { seen.callbacks.on_menu(id); }
    // Returns only what was recorded since the previous call and moves the mark to the end: with 2
    // entries already seen and 5 in the trace, it returns the last 3. It relies on the trace only
    // ever growing.
    std::vector<std::string> new_trace() {
        auto all = shell.trace();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_trace_), all.end());
        seen_trace_ = all.size();
        return fresh;
    }

    FakeTrayIcon::Seen seen;

private:
    std::size_t seen_trace_ = 0;
};

using Trace = std::vector<std::string>;

TEST_F(TrayTest, MenuClicks) {
    // Eight entries that can be clicked and three separators.
    EXPECT_EQ(seen.menu.size(), 11u);
    click("status_dnd");
    // The trace shows the payload for hook calls but not for emitted events, so the event's
    // payload is checked separately through payloads().
    EXPECT_EQ(new_trace(), (Trace{"hook:main:__trayStatus(dnd)",
                                  "emit:tray-status-change"}));
    EXPECT_EQ(shell.payloads().back(), Json("dnd"));
    click("open");
    EXPECT_EQ(new_trace(), (Trace{"show:main", "focus:main"}));
    click("elsewhere");
    EXPECT_TRUE(new_trace().empty());
    click("quit");
    EXPECT_EQ(new_trace(), (Trace{"exit:0"}));
}

TEST_F(TrayTest, SettingsShowsAtOnceAndNavigatesAfterAPause) {
    click("settings");
    EXPECT_EQ(new_trace(), (Trace{"show:main", "focus:main"}));
    // 199 ms is just short of the pause and the next millisecond completes 200. Each advance is
    // followed by a drain, because due work is carried out there; without it the empty trace would
    // prove nothing.
    clock.advance(std::chrono::milliseconds(199));
    shell.drain();
    EXPECT_TRUE(new_trace().empty());
    clock.advance(std::chrono::milliseconds(1));
    shell.drain();
    EXPECT_EQ(new_trace(), (Trace{"hook:main:__trayNavigate(settings)",
                                  "emit:navigate"}));
    EXPECT_EQ(shell.payloads().back(), Json("settings"));
}

TEST_F(TrayTest, IconClicksToggleTheMainWindow) {
    using B = TrayPointerEvent::Button;
    using K = TrayPointerEvent::Kind;
    shell.visible["main"] = true;
    seen.callbacks.on_pointer({B::left, K::release});
    EXPECT_EQ(new_trace(), (Trace{"hide:main"}));
    // Visibility is set by hand so that the second click starts from a known state, whatever the
    // fake does on hide.
    shell.visible["main"] = false;
    seen.callbacks.on_pointer({B::left, K::release});
    EXPECT_EQ(new_trace(), (Trace{"show:main", "focus:main"}));
    seen.callbacks.on_pointer({B::right, K::release});
    seen.callbacks.on_pointer({B::left, K::press});
    EXPECT_TRUE(new_trace().empty());
    // Without "main", the first window there is.
    shell.windows = {"chat-4", "chat-9"};
    seen.callbacks.on_pointer({B::left, K::release});
    EXPECT_EQ(new_trace(), (Trace{"show:chat-4", "focus:chat-4"}));
}

// Where the tray icon gets no pointer events (an indicator), its secondary activation - a
// middle click - is the click that shows or hides the main window, and does exactly what a
// left click does elsewhere.
TEST_F(TrayTest, SecondaryActivationTogglesTheMainWindowAsALeftClickDoes) {
    using B = TrayPointerEvent::Button;
    using K = TrayPointerEvent::Kind;
    struct Case {
        const char* what;
        std::set<std::string> windows;
        std::optional<bool> main_visible;  // none: the shell cannot tell
        Trace expected;
    };
    const Case cases[] = {
        {"shown", {"main"}, true, {"hide:main"}},
        {"hidden", {"main"}, false, {"show:main", "focus:main"}},
        {"visibility unknown", {"main"}, std::nullopt, {"show:main", "focus:main"}},
        {"no main window", {"chat-4", "chat-9"}, std::nullopt, {"show:chat-4", "focus:chat-4"}},
    };
    // Both forms run against every row, so a difference between them shows up as a failure in one
    // form only.
    const std::pair<const char*, std::function<void()>> forms[] = {
        {"secondary activation", [this] { seen.callbacks.on_secondary_activate(); }},
        {"left click", [this] { seen.callbacks.on_pointer({B::left, K::release}); }},
    };
    for (const auto& c : cases) {
        for (const auto& [form, activate] : forms) {
            SCOPED_TRACE(std::string(c.what) + ", " + form);
            shell.windows = c.windows;
            // Clearing the map leaves "main" without an entry, which is how the rows with unknown
            // visibility are set up. It also removes what the previous activation may have left
            // behind.
            shell.visible.clear();
            if (c.main_visible) shell.visible["main"] = *c.main_visible;
            // The result is dropped on purpose: this moves the mark forward, so the comparison
            // below sees this activation alone.
            new_trace();
            activate();
            EXPECT_EQ(new_trace(), c.expected);
        }
    }
}

TEST_F(TrayTest, UnreadBadgeFromAnyThread) {
    // The thread is joined before the check, so the call has certainly returned. An unchanged
    // tooltip then means that the update was queued for the main loop, not applied on the calling
    // thread.
    std::thread([this] { set_tray_unread(app, 3); }).join();
    EXPECT_EQ(seen.tooltip, kTooltipAtStart);  // carried out on the main loop
    shell.drain();
    EXPECT_EQ(seen.picture, TrayPicture::unread);
    EXPECT_EQ(seen.tooltip, "Tarnik — 3 непрочитанных");
    set_tray_unread(app, 0);
    shell.drain();
    EXPECT_EQ(seen.picture, TrayPicture::plain);
    EXPECT_EQ(seen.tooltip, "Tarnik Messenger");
}

TEST_F(TrayTest, UpdateBadgeCommand) {
    auto r = call("set_tray_update_badge", R"({"version":"1.4.2"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    shell.drain();
    EXPECT_EQ(seen.tooltip, "⬆ Доступно обновление v1.4.2!");
    // The update notice changes the tooltip only; the unread picture is reserved for unread
    // messages.
    EXPECT_EQ(seen.picture, TrayPicture::plain);
    EXPECT_EQ(shell.payloads().back(), Json("1.4.2"));
    // An unread update replaces the notice, and the other way round.
    set_tray_unread(app, 2);
    ASSERT_TRUE(call("set_tray_update_badge", R"({"version":""})"));
    shell.drain();
    EXPECT_EQ(seen.tooltip, "⬆ Доступно обновление!");
    EXPECT_EQ(shell.payloads().back(), Json(""));
    // An empty version is a valid argument, but a missing one is an error.
    auto missing = call("set_tray_update_badge", "{}");
    ASSERT_FALSE(missing);
}

TEST_F(TrayTest, ClosingMainHidesOrMinimisesChatWindowsClose) {
    install_main_window_handler(app);
    shell.windows.insert("chat-1");
    // false means that the close was refused: the handler hid the window instead, and it still
    // exists.
    EXPECT_FALSE(shell.request_close("main"));
    EXPECT_EQ(new_trace(), (Trace{"hide:main"}));
    // No tray host: hiding would leave no way back.
    seen.connected = false;
    EXPECT_FALSE(shell.request_close("main"));
    EXPECT_EQ(new_trace(), (Trace{"minimize:main"}));
    EXPECT_TRUE(shell.has_window("main"));
    // The handler intercepts "main" alone, so a chat window really closes and is removed.
    EXPECT_TRUE(shell.request_close("chat-1"));
    EXPECT_FALSE(shell.has_window("chat-1"));
}

TEST_F(AppFixture, SetTrayUnreadBeforeTheTrayExistsDoesNothing) {
    set_tray_unread(app, 5);
    // A count of 0 shows that nothing was queued at all, so no work is left waiting for a tray
    // that may be built later.
    EXPECT_EQ(shell.drain(), 0u);
    // The command succeeds even without a tray, so the page needs no check of its own before
    // calling it.
    auto r = call("set_tray_update_badge", R"({"version":"1"})");
    ASSERT_TRUE(r) << r.error();
}

TEST_F(AppFixture, OpenChatWindowOpensOnceThenFocuses) {
    auto first = call("open_chat_window", R"({"chatId":42})");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->is_null());
    // The window name is derived from the chat id, so the second call finds "chat-42" and only
    // shows and focuses it. The trace therefore holds a single "open" entry.
    auto second = call("open_chat_window", R"({"chatId":42})");
    ASSERT_TRUE(second) << second.error();
    auto trace = shell.trace();
    EXPECT_EQ(trace, (Trace{"open:chat-42:index.html?chat=42:Tarnik — chat #42:640x540:min 400x320", "show:chat-42",
                            "focus:chat-42"}));

    shell.open_error = "cannot create the window";
    // This id has no window yet, so the call has to create one and runs into the error, whose text
    // reaches the caller unchanged.
    auto failed = call("open_chat_window", R"({"chatId":-7})");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot create the window");
    EXPECT_FALSE(call("open_chat_window", R"({"chatId":"7"})"));
}

TEST_F(AppFixture, FixUpdatePermissionsChecksTheProgramDirectory) {
    auto r = call("fix_update_permissions");
    // The test program's directory is the build tree, which the user can write.
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
}

TEST_F(AppFixture, FetchLinkPreviewCommandRefusesLocalAddresses) {
    // IPv4 loopback, IPv6 loopback and a private network range. All three must give the refusal
    // error itself; a mere connection failure would carry a different text and fail the
    // comparison.
    for (const char* url : {"http://127.0.0.1:1/", "http://[::1]/", "http://10.1.2.3/"}) {
        auto r = call("fetch_link_preview", std::string(R"({"url":")") + url + "\"}");
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), preview::kAddressRefused) << url;
    }
    // A scheme other than the web ones is refused with its own error, so the two kinds of refusal
    // can be told apart.
    auto scheme = call("fetch_link_preview", R"({"url":"file:///etc/passwd"})");
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.error(), preview::kSchemeRefused);
}

}  // namespace
}  // namespace tarnik::testing
