// Voice messages between the desktop window and a browser, through the loopback relay. Alice
// records in her desktop window (its web engine's stand-in microphone); Boris's bridge page
// in Chromium receives it and plays it: the player reaches "playing", knows its duration and
// a WebAudio analyser hears sound above silence. Then the other way: Boris records in
// Chromium (its stand-in microphone) and Alice's window plays it the same way.
//
// The identities and the contact are made through the browser bridge first; then Alice's
// data directory and keyring open in a desktop window (desktop_window_driver.h), while
// Boris's program keeps serving his bridge page (voice_page.mjs drives it in Chromium).
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "e2e/desktop_window_driver.h"
#include "e2e/two_programs.h"

namespace tarnik::test {
namespace {

// A shell word for a text of our own (a URL, a key, a path): in single quotes, which such
// texts never hold.
std::string quoted(const std::string& text) {
    if (text.find('\'') != std::string::npos) return "''";
    return "'" + text + "'";
}

// Runs voice_page.mjs in `mode` against a bridge page and returns what it reported.
Result<Json> voice_page(const std::string& mode, const std::string& url, const std::string& peer_pk) {
    const std::string command = "TARNIK_UI_DIR=" + quoted(TARNIK_UI_DIR) + " TARNIK_CHROMIUM=" +
                                quoted(TARNIK_CHROMIUM) + " " + quoted(TARNIK_NODE) + " " +
                                quoted(TARNIK_VOICE_PAGE) + " " + mode + " " + quoted(url) + " " +
                                quoted(peer_pk);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return fail("node did not start");
    static constexpr std::string_view kMarker = "@@voice-page ";
    std::string output, found;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        output += text;
        if (text.rfind(kMarker, 0) == 0) found = text.substr(kMarker.size());
    }
    const int status = ::pclose(pipe);
    if (found.empty()) return fail("voice_page " + mode + " reported nothing (status " + std::to_string(status) + "): " + output);
    auto outcome = Json::parse(found, nullptr, false);
    if (outcome.is_discarded()) return fail("unreadable outcome: " + found);
    if (outcome.contains("error")) return fail("voice_page " + mode + ": " + outcome["error"].dump());
    return outcome;
}

// A player that played: it reached "playing" and the end, knows a finite duration above zero,
// and sounded louder than `db`.
void expect_played(const Json& seen, double db) {
    EXPECT_TRUE(seen.value("playing", false)) << seen.dump();
    EXPECT_TRUE(seen.value("ended", false)) << seen.dump();
    // JSON has no NaN or Infinity: an unknown duration arrives as null.
    ASSERT_TRUE(seen["duration"].is_number()) << seen.dump();
    EXPECT_GT(seen["duration"].get<double>(), 0.5) << seen.dump();
    EXPECT_GT(seen.value("loudestDb", -1000.0), db) << seen.dump();
}

TEST(DesktopVoice, AVoiceMessageFromTheWindowPlaysInChromiumAndOneFromChromiumPlaysInTheWindow) {
    fake::FakeServer server{fake::FakeServer::Options{.hold_for_offline = true, .presence = true}};
    tarnik::testing::TempDir dir;
    User alice_setup("alice", dir.path() / "alice", server), boris("boris", dir.path() / "boris", server);
    auto a = alice_setup.start_with_identity("Алиса");
    ASSERT_TRUE(a) << a.error();
    auto b = boris.start_with_identity("Борис");
    ASSERT_TRUE(b) << b.error();
    auto contacts = make_contacts(alice_setup, boris);
    ASSERT_TRUE(contacts) << contacts.error();
    const std::string alice_pk = alice_setup.public_key(), boris_pk = boris.public_key();
    ASSERT_TRUE(alice_setup.stop());
    const std::string boris_url = boris.process()->address().url;

    Json out;
    DesktopWindow alice("alice", dir.path() / "alice", server);
    auto started = alice.start();
    ASSERT_TRUE(started) << started.error();
    DESKTOP_STEP(out, alice, {{"op", "ready"}});
    DESKTOP_STEP(out, alice, {{"op", "open_chat"}, {"pk", boris_pk}});

    Json recorded;
    DESKTOP_STEP(recorded, alice, {{"op", "record_voice"}, {"seconds", 2}});
    auto heard = voice_page("listen", boris_url, alice_pk);
    ASSERT_TRUE(heard) << heard.error();
    SCOPED_TRACE("recorded in the window as " + recorded.dump());
    expect_played(*heard, -50.0);

    auto sent = voice_page("record", boris_url, alice_pk);
    ASSERT_TRUE(sent) << sent.error();
    Json played;
    DESKTOP_STEP(played, alice, {{"op", "play_voice"}});
    expect_played(played, -50.0);
}

}  // namespace
}  // namespace tarnik::test
