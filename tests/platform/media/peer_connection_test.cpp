// Two connections of the engine in one process call each other over loopback with the test
// sources as camera and microphone, as two windows would through the relay: the descriptions
// and candidates go across by hand, in the order the page's call code sends them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/peer_connection.h"
#include "platform/media/session_text.h"

namespace tarnik::media {
namespace {

using namespace std::chrono_literals;

// Generous: two encoders and decoders under the sanitizers on a loaded two-core machine.
constexpr auto kBound = 90s;

// What one side saw of the other, behind one lock, with waits on conditions.
class Observed {
public:
    template <class Fn>
    void update(Fn fn) {
        {
            std::lock_guard lock(mutex_);
            fn();
        }
        changed_.notify_all();
    }

    bool wait_for(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, condition);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<IceCandidate> candidates;
    std::vector<ConnectionState> states;
    std::map<MediaKind, int> tracks;
    int frames = 0;
    int previews = 0;  // pictures of the own sending tracks
    int frame_width = 0, frame_height = 0;
    bool jpeg_pictures = true;
    double loudest_db = -1000;
    double last_db = -1000;
};

PeerEvents events_into(Observed& seen) {
    PeerEvents events;
    events.candidate = [&seen](const IceCandidate& c) { seen.update([&] { seen.candidates.push_back(c); }); };
    events.state = [&seen](ConnectionState s) { seen.update([&] { seen.states.push_back(s); }); };
    events.track = [&seen](const RemoteTrack& t) { seen.update([&] { ++seen.tracks[t.kind]; }); };
    events.video_frame = [&seen](VideoFrame f) {
        if (f.track_id.rfind("local_", 0) == 0) {
            seen.update([&] { ++seen.previews; });
            return;
        }
        seen.update([&] {
            ++seen.frames;
            seen.frame_width = f.width;
            seen.frame_height = f.height;
            // A JPEG picture begins with its start-of-image marker.
            if (f.jpeg.size() < 4 || f.jpeg[0] != 0xFF || f.jpeg[1] != 0xD8) seen.jpeg_pictures = false;
        });
    };
    events.audio_level = [&seen](const std::string&, double db) {
        seen.update([&] {
            seen.loudest_db = std::max(seen.loudest_db, db);
            seen.last_db = db;
        });
    };
    return events;
}

#define EXPECT_OK(expr)                          \
    do {                                         \
        auto expect_ok_result = (expr);          \
        ASSERT_TRUE(expect_ok_result) << expect_ok_result.error(); \
    } while (false)

// Runs one asynchronous step of a connection and waits for its completion.
template <class T, class Start>
Result<T> await(Start start) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<T>> out;
    start([&](Result<T> r) {
        std::lock_guard lock(m);
        out = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, kBound, [&] { return out.has_value(); })) return fail("no completion");
    return std::move(*out);
}

struct Side {
    Observed seen;
    std::unique_ptr<PeerConnection> pc;
    std::size_t candidates_sent = 0;

    void open() {
        auto made = make_peer_connection(PeerOptions{MediaDevices{true}, ""}, events_into(seen));
        ASSERT_TRUE(made) << made.error();
        pc = std::move(*made);
    }
};

// Hands `from`'s candidates gathered so far to `to` (which has its remote description).
void trickle(Side& from, Side& to) {
    std::vector<IceCandidate> fresh;
    {
        std::lock_guard lock(from.seen.mutex_);
        fresh.assign(from.seen.candidates.begin() + static_cast<long>(from.candidates_sent), from.seen.candidates.end());
        from.candidates_sent = from.seen.candidates.size();
    }
    for (const auto& c : fresh) {
        auto read = read_candidate(c.candidate, c.sdp_mid, c.sdp_mline_index);
        ASSERT_TRUE(read) << c.candidate;
        ASSERT_TRUE(to.pc->add_ice_candidate(*read));
    }
}

TEST(MediaEngine, TwoConnectionsSendEachOtherPicturesAndSoundWhileAHostileDescriptionFailsOnlyItsOwn) {
    ASSERT_TRUE(engine_available());
    Side caller, callee, stranger;
    caller.open();
    callee.open();
    stranger.open();

    // A description that passes the strict reading but that the engine cannot use (no ICE
    // credentials, no certificate fingerprint): refused for that connection alone.
    const std::string hostile =
        "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
        "c=IN IP4 0.0.0.0\r\na=rtpmap:96 VP8/90000\r\na=sendrecv\r\na=mid:0\r\n";
    auto read_hostile = read_description(SdpType::offer, hostile);
    ASSERT_TRUE(read_hostile);
    auto refused = await<void>([&](StatusDone done) { stranger.pc->set_remote_description(*read_hostile, done); });
    EXPECT_FALSE(refused);

    // The caller starts: camera and microphone, then the offer.
    auto caller_video = caller.pc->add_track(CaptureSource::camera);
    auto caller_audio = caller.pc->add_track(CaptureSource::microphone);
    ASSERT_TRUE(caller_video && caller_audio);
    ASSERT_TRUE(callee.pc->add_track(CaptureSource::camera));
    ASSERT_TRUE(callee.pc->add_track(CaptureSource::microphone));
    auto offer = await<SessionDescription>([&](DescriptionDone done) { caller.pc->create_offer(done); });
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_OK(await<void>([&](StatusDone done) { caller.pc->set_local_description(*offer, done); }));

    // The offer crosses the relay as text and is read as the window reads it.
    auto offer_in = read_description(SdpType::offer, offer->sdp);
    ASSERT_TRUE(offer_in);
    EXPECT_OK(await<void>([&](StatusDone done) { callee.pc->set_remote_description(*offer_in, done); }));
    auto answer = await<SessionDescription>([&](DescriptionDone done) { callee.pc->create_answer(done); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_OK(await<void>([&](StatusDone done) { callee.pc->set_local_description(*answer, done); }));
    auto answer_in = read_description(SdpType::answer, answer->sdp);
    ASSERT_TRUE(answer_in);
    EXPECT_OK(await<void>([&](StatusDone done) { caller.pc->set_remote_description(*answer_in, done); }));

    // Each side's tracks go out as one stream: the same stream id on every media section,
    // named as browsers read it ("a=msid:<stream> <track>").
    for (const auto* d : {&*offer, &*answer}) {
        std::vector<std::string> streams;
        for (std::size_t at = 0; (at = d->sdp.find("\na=msid:", at)) != std::string::npos; ++at) {
            streams.push_back(d->sdp.substr(at + 8, d->sdp.find(' ', at + 1) - at - 8));
        }
        ASSERT_EQ(streams.size(), 2u) << d->sdp;
        EXPECT_EQ(streams[0], streams[1]) << d->sdp;
        EXPECT_FALSE(streams[0].empty());
    }

    // Trickle ICE both ways until both sides are connected.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    auto connected = [](Side& s) { return s.pc->state() == ConnectionState::connected; };
    while (!(connected(caller) && connected(callee)) && std::chrono::steady_clock::now() < deadline) {
        trickle(caller, callee);
        trickle(callee, caller);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(connected(caller) && connected(callee));

    for (Side* side : {&caller, &callee}) {
        Observed& seen = side->seen;
        ASSERT_TRUE(seen.wait_for([&] { return seen.frames >= 10 && seen.previews > 0 && seen.loudest_db > -40; }))
            << "frames " << seen.frames << ", loudest " << seen.loudest_db << " dB";
        std::lock_guard lock(seen.mutex_);
        EXPECT_EQ(seen.tracks[MediaKind::video], 1);
        EXPECT_EQ(seen.tracks[MediaKind::audio], 1);
        EXPECT_EQ(seen.frame_width, 640);
        EXPECT_EQ(seen.frame_height, 480);
        EXPECT_TRUE(seen.jpeg_pictures);
        EXPECT_GT(seen.previews, 0);
    }

    // Screen sharing: the caller's video sender now sends the screen, and pictures go on
    // arriving; its muted microphone sends silence.
    EXPECT_FALSE(caller.pc->replace_track(*caller_video, CaptureSource::microphone));  // not a video source
    EXPECT_FALSE(caller.pc->replace_track("no such track", CaptureSource::screen));
    EXPECT_OK(caller.pc->replace_track(*caller_video, CaptureSource::screen));
    EXPECT_OK(caller.pc->set_track_enabled(*caller_audio, false));
    int frames_before = 0;
    callee.seen.update([&] { frames_before = callee.seen.frames; });
    EXPECT_TRUE(callee.seen.wait_for([&] { return callee.seen.frames >= frames_before + 10; }));
    EXPECT_TRUE(callee.seen.wait_for([&] { return callee.seen.last_db < -90; })) << callee.seen.last_db;
    EXPECT_OK(caller.pc->set_track_enabled(*caller_audio, true));
    EXPECT_TRUE(callee.seen.wait_for([&] { return callee.seen.last_db > -40; })) << callee.seen.last_db;

    // The stranger's refused description left it alone and open; nothing it had failed others.
    EXPECT_NE(stranger.pc->state(), ConnectionState::connected);
    caller.pc->close();
    EXPECT_EQ(caller.pc->state(), ConnectionState::closed);
    EXPECT_FALSE(caller.pc->add_track(CaptureSource::camera));
    callee.pc->close();
}

}  // namespace
}  // namespace tarnik::media
