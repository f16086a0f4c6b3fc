// The page's door to the call engine, driven with the JSON the page-side stand-in sends: bad
// requests fail alone, the bounds hold, a peer's offer opens no device, and two doors (two
// windows) call each other with the events' shapes the page reads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/codec.h"
#include "platform/media/media_bridge.h"

namespace tarnik::media {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kPageWait = 90s;

// One window's side: its door, the events it heard, and a blocking way to ask.
class Page {
public:
    Page() : bridge_(MediaDevices{true}, [this](Json e) { heard(std::move(e)); }) {}

    Result<Json> ask(Json request) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<Json>> out;
        bridge_.handle(request, [&](Result<Json> r) {
            std::lock_guard lock(m);
            out = std::move(r);
            cv.notify_all();
        });
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, kPageWait, [&] { return out.has_value(); })) return fail("no answer");
        return std::move(*out);
    }

    Json ok(Json request) {
        auto r = ask(std::move(request));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Json();
    }

    // The events of `kind` heard so far, from `from` on.
    std::vector<Json> events(const std::string& kind, std::size_t from = 0) {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (std::size_t i = from; i < events_.size(); ++i) {
            if (events_[i]["kind"] == kind) out.push_back(events_[i]);
        }
        return out;
    }

    std::size_t heard_count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    bool wait_for(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPageWait, [&] {
            lock.unlock();
            bool met = condition();
            lock.lock();
            return met;
        });
    }

    MediaBridge& bridge() { return bridge_; }

private:
    void heard(Json e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> events_;
    MediaBridge bridge_;  // last: it goes first, while the events still have somewhere to go
};

TEST(MediaBridge, BadRequestsFailAloneAndTheBoundsHold) {
    Page page;
    const long long pc = page.ok({{"op", "create"}})["pc"];
    struct Case {
        const char* what;
        Json request;
        std::string_view error;
    };
    const Case cases[] = {
        {"not an object", Json::array({"create"}), kBadMediaRequest},
        {"no operation", {{"pc", pc}}, kBadMediaRequest},
        {"an unknown operation", {{"op", "open_camera"}, {"pc", pc}}, kBadMediaRequest},
        {"an unknown connection", {{"op", "create_offer"}, {"pc", pc + 100}}, kNoSuchConnection},
        {"a connection id as text", {{"op", "create_offer"}, {"pc", std::to_string(pc)}}, kNoSuchConnection},
        {"an unknown capture source", {{"op", "add_track"}, {"pc", pc}, {"source", "/dev/video0"}}, kBadMediaRequest},
        {"a rollback", {{"op", "set_local"}, {"pc", pc}, {"type", "rollback"}, {"sdp", ""}}, kBadDescription},
        {"a description that is none", {{"op", "set_remote"}, {"pc", pc}, {"type", "offer"}, {"sdp", "hello"}},
         kBadDescription},
        {"a candidate without its section",
         {{"op", "add_candidate"}, {"pc", pc}, {"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"}},
         kBadCandidate},
        {"a switch without its value", {{"op", "set_enabled"}, {"pc", pc}, {"track", "local_0"}}, kBadMediaRequest},
        {"a STUN server that is a web address", {{"op", "create"}, {"stun", "http://example.org/"}}, kBadStunServer},
    };
    for (const auto& c : cases) {
        auto r = page.ask(c.request);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // None of them touched the connection: it still makes offers.
    auto offer = page.ok({{"op", "add_track"}, {"pc", pc}, {"source", "microphone"}});
    EXPECT_TRUE(offer.contains("track"));
    EXPECT_EQ(page.ok({{"op", "create_offer"}, {"pc", pc}})["type"], "offer");

    // At most kMaxTracks sending tracks on a connection, kMaxConnections connections a page.
    for (std::size_t i = 1; i < kMaxTracks; ++i) page.ok({{"op", "add_track"}, {"pc", pc}, {"source", "microphone"}});
    auto extra_track = page.ask({{"op", "add_track"}, {"pc", pc}, {"source", "microphone"}});
    ASSERT_FALSE(extra_track);
    EXPECT_EQ(extra_track.error(), kTooManyTracks);
    for (std::size_t i = 1; i < kMaxConnections; ++i) page.ok({{"op", "create"}});
    auto extra = page.ask({{"op", "create"}});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error(), kTooManyConnections);
    // A closed connection frees its place and is gone.
    page.ok({{"op", "close"}, {"pc", pc}});
    EXPECT_EQ(page.ask({{"op", "create_offer"}, {"pc", pc}}).error(), kNoSuchConnection);
    page.ok({{"op", "create"}});
    page.bridge().close_all();
    EXPECT_EQ(page.bridge().connections(), 0u);
}

TEST(MediaBridge, TwoWindowsCallWhileAPeersOfferOpensNoDevice) {
    Page caller, callee;
    const long long a = caller.ok({{"op", "create"}})["pc"];
    const long long b = callee.ok({{"op", "create"}})["pc"];
    caller.ok({{"op", "add_track"}, {"pc", a}, {"source", "camera"}});
    caller.ok({{"op", "add_track"}, {"pc", a}, {"source", "microphone"}});
    Json offer = caller.ok({{"op", "create_offer"}, {"pc", a}});
    caller.ok({{"op", "set_local"}, {"pc", a}, {"type", "offer"}, {"sdp", offer["sdp"]}});

    // The callee has not accepted: its answer only receives, so nothing is captured for it.
    callee.ok({{"op", "set_remote"}, {"pc", b}, {"type", "offer"}, {"sdp", offer["sdp"]}});
    Json answer = callee.ok({{"op", "create_answer"}, {"pc", b}});
    const std::string sdp = answer["sdp"];
    EXPECT_NE(sdp.find("a=recvonly"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=sendrecv"), std::string::npos) << sdp;
    callee.ok({{"op", "set_local"}, {"pc", b}, {"type", "answer"}, {"sdp", sdp}});
    caller.ok({{"op", "set_remote"}, {"pc", a}, {"type", "answer"}, {"sdp", sdp}});

    // Candidates go across as the page forwards them: the event's candidate object as it is.
    std::size_t sent_a = 0, sent_b = 0;
    auto forward = [](Page& from, Page& to, long long to_pc, std::size_t& sent) {
        auto list = from.events("candidate");
        for (; sent < list.size(); ++sent) {
            Json request = list[sent]["candidate"];
            request["op"] = "add_candidate";
            request["pc"] = to_pc;
            to.ok(request);
        }
    };
    auto connected = [](Page& p) {
        auto states = p.events("state");
        return !states.empty() && states.back()["state"] == "connected";
    };
    const auto deadline = std::chrono::steady_clock::now() + kPageWait;
    while (!(connected(caller) && connected(callee)) && std::chrono::steady_clock::now() < deadline) {
        forward(caller, callee, b, sent_a);
        forward(callee, caller, a, sent_b);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(connected(caller) && connected(callee));

    // The callee sees the caller's pictures and hears its sound; the caller receives nothing
    // but its own camera's preview.
    ASSERT_TRUE(callee.wait_for([&] {
        auto levels = callee.events("level");
        return callee.events("frame").size() >= 5 && !levels.empty() && levels.back()["db"].get<double>() > -40;
    }));
    Json frame = callee.events("frame").back();
    EXPECT_EQ(frame["track"].get<std::string>().rfind("remote_", 0), 0u);
    EXPECT_EQ(frame["pc"], b);
    EXPECT_EQ(frame["width"], 640);
    EXPECT_EQ(frame["height"], 480);
    auto jpeg = base64_decode(frame["jpeg"].get<std::string>());
    ASSERT_TRUE(jpeg);
    ASSERT_GT(jpeg->size(), 2u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    std::vector<std::string> media;
    for (const auto& t : callee.events("track")) media.push_back(t["media"]);
    std::sort(media.begin(), media.end());
    EXPECT_EQ(media, (std::vector<std::string>{"audio", "video"}));
    for (const auto& own : caller.events("frame")) EXPECT_EQ(own["track"].get<std::string>().rfind("local_", 0), 0u);
    EXPECT_TRUE(caller.events("track").empty());
}

// Voice messages the program records for a page whose engine cannot (voice_recorder.h).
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

TEST(MediaBridge, AVoiceRecordingIsAWholeOggOpusFileAndOneRunsAtATime) {
    Page page;
    auto started = page.ask({{"op", "record_start"}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["type"], "audio/ogg");
    const Json rec = (*started)["rec"];

    auto second = page.ask({{"op", "record_start"}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kRecordingRunning);

    // The user speaks for a moment.
    std::this_thread::sleep_for(1s);
    auto stopped = page.ask({{"op", "record_stop"}, {"rec", rec}});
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
    EXPECT_EQ(page.ask({{"op", "record_stop"}, {"rec", rec}}).error(), kNoSuchRecording);
    auto next = page.ask({{"op", "record_start"}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE((*next)["rec"], rec);
}

TEST(MediaBridge, ACancelledOrAbandonedVoiceRecordingFreesItsPlace) {
    Page page;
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
        auto r = page.ask(c.request);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }

    auto first = page.ask({{"op", "record_start"}});
    ASSERT_TRUE(first) << first.error();
    auto cancelled = page.ask({{"op", "record_cancel"}, {"rec", (*first)["rec"]}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(page.ask({{"op", "record_stop"}, {"rec", (*first)["rec"]}}).error(), kNoSuchRecording);

    // The page went away in the middle of a recording.
    auto second = page.ask({{"op", "record_start"}});
    ASSERT_TRUE(second) << second.error();
    page.bridge().close_all();
    EXPECT_EQ(page.ask({{"op", "record_stop"}, {"rec", (*second)["rec"]}}).error(), kNoSuchRecording);
    auto third = page.ask({{"op", "record_start"}});
    EXPECT_TRUE(third) << third.error();
}

}  // namespace
}  // namespace tarnik::media
