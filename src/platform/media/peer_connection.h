#pragma once
// A WebRTC peer connection on GStreamer's webrtcbin, for a page whose web engine has none of
// its own. Its surface follows what the call and meeting code of the page use: offer and
// answer, local and remote description, trickle ICE both ways, tracks from the capture
// devices, replacing a sender's source (screen sharing), the connection state and close.
//
// Capture: a device is opened only by add_track or replace_track, which the page calls once
// the user has started or accepted; nothing a peer sends (an offer, a candidate) opens one.
// Media sent: VP8 video at 640x480 and 30 frames a second, Opus sound, bundled on one
// transport. Media received: decoded; each video frame is handed over as a JPEG picture (the
// page draws it), sound is played on the sound output and its level reported. A sending
// picture track's own pictures come the same way (fewer of them), for the page's preview.
//
// Threads: every method may be called from any thread. The completions and events run on the
// engine's own threads; the caller moves them where it needs them (the window's main loop).
// Each connection has a pipeline of its own: a failure of one (a hostile description, a device
// that stops) ends that connection in state "failed" and touches no other.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/media/session_text.h"

namespace tarnik::media {

enum class MediaKind { audio, video };
enum class CaptureSource { microphone, camera, screen };

enum class ConnectionState { new_, connecting, connected, disconnected, failed, closed };
std::string_view to_string(ConnectionState state);

// Where capture comes from and where received sound goes.
struct MediaDevices {
    // The machine's camera (V4L2, else PipeWire), microphone (PulseAudio, which PipeWire also
    // serves) and X11 screen, and its sound output; or GStreamer's test sources as camera,
    // microphone and screen, and no sound output (for tests, which run where there are none).
    bool test_sources = false;
};

// TARNIK_MEDIA_TEST_SOURCES=1 in the environment (set only by tests) selects the test sources.
MediaDevices media_devices_from_environment();

// The pipeline description of the microphone's source: what a call sends and a voice message
// records.
std::string microphone_description(const MediaDevices& devices);

// The engine's plug-ins are all there (webrtcbin, ICE, the codecs): without them no
// connection can be made and the page keeps saying so.
Status engine_available();

struct VideoFrame {
    std::string track_id;  // a received track's, or a sending track's for its preview
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> jpeg;
};

struct RemoteTrack {
    std::string id;   // unique within the connection
    MediaKind kind;
};

// What the connection tells its owner. Every member may be empty.
struct PeerEvents {
    std::function<void(const IceCandidate&)> candidate;
    std::function<void(ConnectionState)> state;
    std::function<void(const RemoteTrack&)> track;
    std::function<void(VideoFrame)> video_frame;
    // The received sound's loudness, RMS in dBFS (-100 or below is silence), about ten a second.
    std::function<void(const std::string& track_id, double rms_db)> audio_level;
};

struct PeerOptions {
    MediaDevices devices;
    // "stun:host:port", or empty for none.
    std::string stun_server;
};

using DescriptionDone = std::function<void(Result<SessionDescription>)>;
using StatusDone = std::function<void(Status)>;

inline constexpr std::string_view kConnectionClosed = "The connection is closed";
inline constexpr std::string_view kNoSuchTrack = "No such track";
inline constexpr std::string_view kEngineMissing = "The call engine's plug-ins are missing";
inline constexpr std::string_view kCaptureFailed = "The capture device could not be opened";
inline constexpr std::string_view kBadStunServer = "Invalid STUN server";

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Starts capturing from `source` and sends it as a new track of the connection. The track
    // is negotiated by the next offer or answer.
    virtual Result<std::string> add_track(CaptureSource source) = 0;
    // The sender keeps its place in the session and sends from `source` from now on.
    virtual Status replace_track(const std::string& track_id, CaptureSource source) = 0;
    // A disabled track sends silence or stops sending pictures, as a muted one does.
    virtual Status set_track_enabled(const std::string& track_id, bool enabled) = 0;

    virtual void create_offer(DescriptionDone done) = 0;
    virtual void create_answer(DescriptionDone done) = 0;
    virtual void set_local_description(SessionDescription description, StatusDone done) = 0;
    // The description has been read by read_description; the engine's own refusal of it
    // fails this connection.
    virtual void set_remote_description(SessionDescription description, StatusDone done) = 0;
    virtual Status add_ice_candidate(const IceCandidate& candidate) = 0;

    virtual ConnectionState state() const = 0;
    // Stops capture and the connection; the events end. Also done by the destructor.
    virtual void close() = 0;
};

Result<std::unique_ptr<PeerConnection>> make_peer_connection(PeerOptions options, PeerEvents events);

}  // namespace tarnik::media
