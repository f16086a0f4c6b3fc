#pragma once
// The page's door to the call engine: the page-side stand-in for RTCPeerConnection sends its
// requests here as JSON objects and hears the connections' events as JSON objects. The window
// shell carries both (a script message with a reply, and a script it evaluates in the page);
// this class knows nothing of windows.
//
// Requests, {"op": ..., ...}; each is answered with a value or a failure text:
//   "create"          {"stun": "stun:host:port" or absent}          -> {"pc": N}
//   "add_track"       {"pc", "source": "camera"|"microphone"|"screen"} -> {"track": id}
//   "replace_track"   {"pc", "track", "source"}                     -> null
//   "set_enabled"     {"pc", "track", "enabled": bool}              -> null
//   "create_offer"    {"pc"}                                        -> {"type", "sdp"}
//   "create_answer"   {"pc"}                                        -> {"type", "sdp"}
//   "set_local"       {"pc", "type", "sdp"}                         -> null
//   "set_remote"      {"pc", "type", "sdp"}                         -> null
//   "add_candidate"   {"pc", "candidate", "sdpMid", "sdpMLineIndex"} -> null
//   "close"           {"pc"}                                        -> null
// Voice messages (voice_recorder.h), one recording at a time:
//   "record_start"    {}                                  -> {"rec": N, "type": "audio/ogg"}
//   "record_stop"     {"rec"}                             -> {"type": "audio/ogg", "data": Base64}
//   "record_cancel"   {"rec"}                             -> null
// Events, each {"pc": N, "kind": ..., ...}:
//   "candidate" {"candidate": {"candidate", "sdpMid", "sdpMLineIndex"}}
//   "state"     {"state": "new"|"connecting"|"connected"|"disconnected"|"failed"|"closed"}
//   "track"     {"track": id, "media": "audio"|"video"}
//   "frame"     {"track", "width", "height", "jpeg": Base64}
//   "level"     {"track", "db": RMS in dBFS}
//
// A page holds at most kMaxConnections connections with kMaxTracks sending tracks each. A
// description or candidate the strict reading refuses, or that the engine refuses, fails that
// request of that connection and nothing else.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/media/peer_connection.h"
#include "platform/media/voice_recorder.h"

namespace tarnik::media {

inline constexpr std::size_t kMaxConnections = 16;
inline constexpr std::size_t kMaxTracks = 8;
inline constexpr std::string_view kBadMediaRequest = "Invalid media request";
inline constexpr std::string_view kNoSuchConnection = "No such connection";
inline constexpr std::string_view kTooManyConnections = "Too many connections";
inline constexpr std::string_view kTooManyTracks = "Too many tracks";
inline constexpr std::string_view kRecordingRunning = "A recording is running";
inline constexpr std::string_view kNoSuchRecording = "No such recording";

class MediaBridge {
public:
    // Both may be called on the engine's threads; the shell moves them to its main loop.
    using Reply = std::function<void(Result<nlohmann::json>)>;
    using Emit = std::function<void(nlohmann::json event)>;

    MediaBridge(MediaDevices devices, Emit emit);
    ~MediaBridge();
    MediaBridge(const MediaBridge&) = delete;
    MediaBridge& operator=(const MediaBridge&) = delete;

    void handle(const nlohmann::json& request, Reply reply);
    // The page went away (closed, reloaded): every connection, capture and recording stops.
    void close_all();
    std::size_t connections() const;

private:
    struct Entry {
        std::shared_ptr<PeerConnection> pc;
        std::size_t tracks = 0;
    };

    Result<nlohmann::json> create(const nlohmann::json& request);
    std::shared_ptr<PeerConnection> find(const nlohmann::json& request) const;
    // The record_* requests; false when `op` is none of them.
    bool handle_recording(const std::string& op, const nlohmann::json& request, const Reply& reply);

    MediaDevices devices_;
    Emit emit_;
    mutable std::mutex mutex_;
    std::map<long long, Entry> connections_;
    long long next_id_ = 1;
    std::map<long long, std::shared_ptr<VoiceRecording>> recordings_;
    long long next_recording_ = 1;
};

}  // namespace tarnik::media
