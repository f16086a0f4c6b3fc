// Voice messages recorded by the program through the page's door to the engine, with the test
// sources as microphone: a whole Ogg file with Opus in it, one recording at a time, and a
// recording that is cancelled or left behind by its page frees its place.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/codec.h"
#include "platform/media/media_bridge.h"

namespace tarnik::media {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Result<Json> ask(MediaBridge& bridge, const Json& request) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<Json>> out;
    bridge.handle(request, [&](Result<Json> r) {
        std::lock_guard lock(m);
        out = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, 90s, [&] { return out.has_value(); })) return fail("no answer");
    return std::move(*out);
}

struct OggEnd {
    bool last_page_ends_stream = false;
    std::uint64_t granule = 0;  // samples at 48 kHz up to the end of the last page
};

// The last page of an Ogg file: its flags and position (RFC 3533). A player reads the
// duration from there.
std::optional<OggEnd> last_page(const Bytes& file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const auto at = text.rfind("OggS");
    if (at == std::string_view::npos || at + 14 > file.size()) return std::nullopt;
    OggEnd end;
    end.last_page_ends_stream = (file[at + 5] & 0x04) != 0;
    for (int i = 7; i >= 0; --i) end.granule = (end.granule << 8) | file[at + 6 + static_cast<std::size_t>(i)];
    return end;
}

TEST(VoiceRecorder, ARecordingIsAWholeOggOpusFileAndOneRunsAtATime) {
    MediaBridge bridge(MediaDevices{true}, [](Json) {});
    auto started = ask(bridge, {{"op", "record_start"}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["type"], "audio/ogg");
    const Json rec = (*started)["rec"];

    auto second = ask(bridge, {{"op", "record_start"}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kRecordingRunning);

    // The user speaks for a moment.
    std::this_thread::sleep_for(1s);
    auto stopped = ask(bridge, {{"op", "record_stop"}, {"rec", rec}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ((*stopped)["type"], "audio/ogg");
    auto file = base64_decode((*stopped)["data"].get<std::string>());
    ASSERT_TRUE(file) << file.error();
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    EXPECT_EQ(text.substr(0, 4), "OggS");
    EXPECT_NE(text.find("OpusHead"), std::string_view::npos);
    // Written to its end: the encoder's last page closes the stream and says how long it is.
    auto end = last_page(*file);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->last_page_ends_stream);
    EXPECT_GT(end->granule, 0u);

    // Once taken, a recording is gone; the next one may start.
    EXPECT_EQ(ask(bridge, {{"op", "record_stop"}, {"rec", rec}}).error(), kNoSuchRecording);
    auto next = ask(bridge, {{"op", "record_start"}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE((*next)["rec"], rec);
}

TEST(VoiceRecorder, ACancelledOrAbandonedRecordingFreesItsPlace) {
    MediaBridge bridge(MediaDevices{true}, [](Json) {});
    struct Case {
        const char* what;
        Json request;
        std::string_view error;
    };
    const Case bad[] = {
        {"no recording", {{"op", "record_stop"}}, kNoSuchRecording},
        {"an unknown recording", {{"op", "record_stop"}, {"rec", 99}}, kNoSuchRecording},
        {"a recording id as text", {{"op", "record_cancel"}, {"rec", "1"}}, kNoSuchRecording},
    };
    for (const auto& c : bad) {
        auto r = ask(bridge, c.request);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }

    auto first = ask(bridge, {{"op", "record_start"}});
    ASSERT_TRUE(first) << first.error();
    auto cancelled = ask(bridge, {{"op", "record_cancel"}, {"rec", (*first)["rec"]}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(ask(bridge, {{"op", "record_stop"}, {"rec", (*first)["rec"]}}).error(), kNoSuchRecording);

    // The page went away in the middle of a recording.
    auto second = ask(bridge, {{"op", "record_start"}});
    ASSERT_TRUE(second) << second.error();
    bridge.close_all();
    EXPECT_EQ(ask(bridge, {{"op", "record_stop"}, {"rec", (*second)["rec"]}}).error(), kNoSuchRecording);
    auto third = ask(bridge, {{"op", "record_start"}});
    EXPECT_TRUE(third) << third.error();
}

}  // namespace
}  // namespace tarnik::media
