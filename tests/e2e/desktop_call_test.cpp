// A video call between two desktop windows of the real program on the loopback relay, the
// pictures and sound carried by the program's own call engine (the window's web engine has
// none) from its test sources. Alice calls Boris from their chat, Boris accepts; each window
// draws the other's pictures, plays them in the call's video element and hears sound above
// silence; Alice hangs up and both call windows close.
//
// The identities and the contact are made through the browser bridge first (the black-box
// fixtures); then each user's data directory and keyring open in a desktop window, whose
// page the test steers with desktop_window.cpp's step script (desktop_window_driver.h).
#include <string>

#include <gtest/gtest.h>

#include "e2e/desktop_window_driver.h"
#include "e2e/two_programs.h"

namespace tarnik::test {
namespace {

using namespace std::chrono_literals;

// Runs one step of a window's page script into `out`, failing the test where it fails.
#define STEP(out, window, ...) DESKTOP_STEP(out, window, __VA_ARGS__)

TEST(DesktopCall, TwoWindowsCallSeeAndHearEachOtherAndAHangUpClosesBoth) {
    fake::FakeServer server{fake::FakeServer::Options{.hold_for_offline = true, .presence = true}};
    tarnik::testing::TempDir dir;
    std::string alice_pk, boris_pk;
    {
        User alice("alice", dir.path() / "alice", server), boris("boris", dir.path() / "boris", server);
        auto a = alice.start_with_identity("Алиса");
        ASSERT_TRUE(a) << a.error();
        auto b = boris.start_with_identity("Борис");
        ASSERT_TRUE(b) << b.error();
        auto contacts = make_contacts(alice, boris);
        ASSERT_TRUE(contacts) << contacts.error();
        alice_pk = alice.public_key();
        boris_pk = boris.public_key();
        ASSERT_TRUE(alice.stop());
        ASSERT_TRUE(boris.stop());
    }

    Json ignored;
    DesktopWindow alice("alice", dir.path() / "alice", server), boris("boris", dir.path() / "boris", server);
    // One after the other: each display is taken once its window has asked for a step, so
    // the second start finds the first one's display number in use.
    auto started = alice.start();
    ASSERT_TRUE(started) << started.error();
    started = boris.start();
    ASSERT_TRUE(started) << started.error();
    for (DesktopWindow* w : {&alice, &boris}) {
        Json ready;
        STEP(ready, *w, {{"op", "ready"}});
        // The window's web engine has no WebRTC of its own: the program's engine carries the call.
        EXPECT_EQ(ready.value("engine", ""), "object");
    }

    STEP(ignored, alice, {{"op", "open_chat"}, {"pk", boris_pk}});
    STEP(ignored, alice, {{"op", "header"}, {"name", "Видеозвонок"}});
    STEP(ignored, alice, {{"op", "phase"}, {"phase", "outgoing"}});
    Json ringing;
    STEP(ringing, boris, {{"op", "phase"}, {"phase", "incoming"}});
    EXPECT_EQ(ringing.value("name", ""), "Алиса");
    STEP(ignored, boris, {{"op", "press"}, {"name", "Принять"}});
    STEP(ignored, boris, {{"op", "phase"}, {"phase", "active"}});
    STEP(ignored, alice, {{"op", "phase"}, {"phase", "active"}});

    for (DesktopWindow* w : {&alice, &boris}) {
        Json seen;
        STEP(seen, *w, {{"op", "media"}, {"frames", 10}, {"db", -40.0}});
        EXPECT_GE(seen.value("frames", 0), 10) << seen.dump();
        EXPECT_GT(seen.value("loudestDb", -1000.0), -40.0) << seen.dump();
        EXPECT_GT(seen.value("videoWidth", 0), 0) << seen.dump();
    }

    STEP(ignored, alice, {{"op", "press"}, {"name", "Завершить"}});
    STEP(ignored, alice, {{"op", "closed"}});
    STEP(ignored, boris, {{"op", "closed"}});
}

}  // namespace
}  // namespace tarnik::test
