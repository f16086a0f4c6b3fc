/*
 * Turns a page's JSON requests into calls on numbered peer connections and voice recordings, and
 * turns connection events back into JSON. A request enters at handle, which serves create and the
 * record operations first, then looks up the connection by its pc number and dispatches on op.
 * Answers leave through the reply that came with the request, at once or later from an engine
 * callback or a worker thread; events leave through emit_. One mutex guards both maps and their
 * counters, and it is released before engine calls that start, change or stop media.
 */
#include "platform/media/media_bridge.h"

#include <thread>
#include <vector>

#include "common/codec.h"

namespace tarnik::media {

namespace {

using Json = nlohmann::json;

// Names must match exactly. A missing, non-string or unknown value gives nullopt, which handle
// answers with kBadMediaRequest.
std::optional<CaptureSource> source_named(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& name = value.get_ref<const std::string&>();
    if (name == "camera") return CaptureSource::camera;
    if (name == "microphone") return CaptureSource::microphone;
    if (name == "screen") return CaptureSource::screen;
    return std::nullopt;
}

// Hands back a pointer into the request rather than a copy, so it is valid only while that JSON
// object lives unchanged. Null covers both an absent key and a value that is not a string.
const std::string* string_field(const Json& request, const char* key) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

Result<SessionDescription> description_of(const Json& request) {
    const std::string* type = string_field(request, "type");
    const std::string* sdp = string_field(request, "sdp");
    if (!type || !sdp) return fail(std::string(kBadDescription));
    TARNIK_TRY_ASSIGN(SdpType kind, parse_sdp_type(*type));
    return read_description(kind, *sdp);
}

// sdpMid may be left out and then becomes an empty string, but the line index is required, because
// add_ice_candidate hands the engine only the index. An index written as 1.0 is a float to the
// JSON library and is refused.
Result<IceCandidate> candidate_of(const Json& request) {
    const std::string* candidate = string_field(request, "candidate");
    const std::string* mid = string_field(request, "sdpMid");
    auto index = request.find("sdpMLineIndex");
    if (!candidate || index == request.end() || !index->is_number_integer()) return fail(std::string(kBadCandidate));
    return read_candidate(*candidate, mid ? *mid : std::string(), index->get<long long>());
}

Json description_json(const SessionDescription& d) { return Json{{"type", to_string(d.type)}, {"sdp", d.sdp}}; }

// Every callback keeps its own copy of id and emit and no pointer to the bridge, so a late event
// does not depend on the bridge still being there. The video_frame callback carries local previews
// as well as remote pictures; the track id tells them apart, for example local_0 and remote_0.
PeerEvents events_for(long long id, const MediaBridge::Emit& emit) {
    PeerEvents events;
    events.candidate = [id, emit](const IceCandidate& c) {
        emit(Json{{"pc", id},
                  {"kind", "candidate"},
                  {"candidate", {{"candidate", c.candidate}, {"sdpMid", c.sdp_mid}, {"sdpMLineIndex", c.sdp_mline_index}}}});
    };
    events.state = [id, emit](ConnectionState s) { emit(Json{{"pc", id}, {"kind", "state"}, {"state", to_string(s)}}); };
    events.track = [id, emit](const RemoteTrack& t) {
        emit(Json{{"pc", id}, {"kind", "track"}, {"track", t.id}, {"media", t.kind == MediaKind::video ? "video" : "audio"}});
    };
    events.video_frame = [id, emit](VideoFrame f) {
        emit(Json{{"pc", id},
                  {"kind", "frame"},
                  {"track", f.track_id},
                  {"width", f.width},
                  {"height", f.height},
                  {"jpeg", base64_encode(ByteView(f.jpeg.data(), f.jpeg.size()))}});
    };
    events.audio_level = [id, emit](const std::string& track, double db) {
        emit(Json{{"pc", id}, {"kind", "level"}, {"track", track}, {"db", db}});
    };
    return events;
}

}  // namespace

MediaBridge::MediaBridge(MediaDevices devices, Emit emit) : devices_(devices), emit_(std::move(emit)) {}

MediaBridge::~MediaBridge() { close_all(); }

std::size_t MediaBridge::connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Empties both maps under the lock, then closes the connections without it, because close waits
// for engine threads and a callback on one of them could need mutex_. The recordings are let go
// when the local map leaves scope. A second call, as from the destructor, finds empty maps.
void MediaBridge::close_all() {
    std::map<long long, Entry> all;
    std::map<long long, std::shared_ptr<VoiceRecording>> recordings;
    {
        std::lock_guard lock(mutex_);
        all.swap(connections_);
        recordings.swap(recordings_);
    }
    for (auto& [id, entry] : all) entry.pc->close();
}

// The returned shared_ptr keeps the connection alive after the lock is gone, even when a close
// request takes it out of the map meanwhile.
std::shared_ptr<PeerConnection> MediaBridge::find(const Json& request) const {
    auto it = request.find("pc");
    if (it == request.end() || !it->is_number_integer()) return nullptr;
    std::lock_guard lock(mutex_);
    auto found = connections_.find(it->get<long long>());
    return found == connections_.end() ? nullptr : found->second.pc;
}

Result<Json> MediaBridge::create(const Json& request) {
    PeerOptions options{devices_, ""};
    if (auto it = request.find("stun"); it != request.end() && !it->is_null()) {
        if (!it->is_string()) return fail(std::string(kBadStunServer));
        options.stun_server = it->get<std::string>();
    }
    long long id = 0;
    {
        std::lock_guard lock(mutex_);
        if (connections_.size() >= kMaxConnections) return fail(std::string(kTooManyConnections));
        // The number is taken before the connection exists because its event callbacks carry it. A
        // failed start leaves a gap: if number 3 fails, the next connection is 4.
        id = next_id_++;
    }
    TARNIK_TRY_ASSIGN(std::unique_ptr<PeerConnection> pc, make_peer_connection(options, events_for(id, emit_)));
    std::lock_guard lock(mutex_);
    connections_[id] = Entry{std::shared_ptr<PeerConnection>(std::move(pc)), 0};
    return Json{{"pc", id}};
}

bool MediaBridge::handle_recording(const std::string& op, const Json& request, const Reply& reply) {
    if (op == "record_start") {
        {
            std::lock_guard lock(mutex_);
            // A first check, so that a request made during a recording does not open the
            // microphone a second time.
            if (!recordings_.empty()) {
                reply(fail(std::string(kRecordingRunning)));
                return true;
            }
        }
        auto started = start_voice_recording(devices_);
        if (!started) {
            reply(fail(started.error()));
            return true;
        }
        long long id = 0;
        {
            std::lock_guard lock(mutex_);
            // Checked again because the lock was free while the microphone opened, and another
            // record_start may have got in first. The recording just started is then dropped when
            // started leaves scope.
            if (!recordings_.empty()) {
                reply(fail(std::string(kRecordingRunning)));
                return true;
            }
            id = next_recording_++;
            recordings_[id] = std::shared_ptr<VoiceRecording>(std::move(*started));
        }
        reply(Json{{"rec", id}, {"type", kRecordingFormat}});
        return true;
    }
    if (op != "record_stop" && op != "record_cancel") return false;
    auto it = request.find("rec");
    std::shared_ptr<VoiceRecording> recording;
    if (it != request.end() && it->is_number_integer()) {
        std::lock_guard lock(mutex_);
        if (auto found = recordings_.find(it->get<long long>()); found != recordings_.end()) {
            // Taken out of the map before it is finished, so a second stop with the same number
            // finds nothing, and a new recording may start while this one is still being encoded.
            recording = std::move(found->second);
            recordings_.erase(found);
        }
    }
    if (!recording) {
        reply(fail(std::string(kNoSuchRecording)));
        return true;
    }
    if (op == "record_cancel") {
        recording.reset();  // the microphone closes here
        reply(Json(nullptr));
        return true;
    }
    // The encoder's last pages take a moment: off the caller's (the window's) thread.
    std::thread([recording = std::move(recording), reply] {
        auto bytes = recording->finish();
        if (!bytes) return reply(fail(bytes.error()));
        reply(Json{{"type", kRecordingFormat}, {"data", base64_encode(ByteView(bytes->data(), bytes->size()))}});
    }).detach();
    return true;
}

void MediaBridge::handle(const Json& request, Reply reply) {
    const std::string* op = request.is_object() ? string_field(request, "op") : nullptr;
    if (!op) return reply(fail(std::string(kBadMediaRequest)));
    // create and the record operations need no pc, so they come before find. Any other op without
    // a known pc is answered with kNoSuchConnection, even when the op itself is unknown.
    if (*op == "create") return reply(create(request));
    if (handle_recording(*op, request, reply)) return;

    auto pc = find(request);
    if (!pc) return reply(fail(std::string(kNoSuchConnection)));
    if (*op == "close") {
        {
            std::lock_guard lock(mutex_);
            // find has shown that pc is present and an integer, which the const operator[] relies
            // on. The local pc keeps the connection alive for the close that follows outside the
            // lock.
            connections_.erase(request["pc"].get<long long>());
        }
        pc->close();
        return reply(Json(nullptr));
    }
    if (*op == "add_track") {
        auto source = source_named(request.value("source", Json()));
        if (!source) return reply(fail(std::string(kBadMediaRequest)));
        {
            std::lock_guard lock(mutex_);
            // Looked up again, since the connection may have been removed after find returned.
            // Counting before the engine call means two requests cannot both take the last of the
            // 8 places.
            auto it = connections_.find(request["pc"].get<long long>());
            if (it == connections_.end()) return reply(fail(std::string(kNoSuchConnection)));
            if (it->second.tracks >= kMaxTracks) return reply(fail(std::string(kTooManyTracks)));
            ++it->second.tracks;
        }
        auto track = pc->add_track(*source);
        return reply(track ? Result<Json>(Json{{"track", *track}}) : Result<Json>(fail(track.error())));
    }
    if (*op == "replace_track" || *op == "set_enabled") {
        const std::string* track = string_field(request, "track");
        if (!track) return reply(fail(std::string(kBadMediaRequest)));
        Status done;
        if (*op == "replace_track") {
            auto source = source_named(request.value("source", Json()));
            if (!source) return reply(fail(std::string(kBadMediaRequest)));
            done = pc->replace_track(*track, *source);
        } else {
            auto enabled = request.find("enabled");
            if (enabled == request.end() || !enabled->is_boolean()) return reply(fail(std::string(kBadMediaRequest)));
            done = pc->set_track_enabled(*track, enabled->get<bool>());
        }
        return reply(done ? Result<Json>(Json(nullptr)) : Result<Json>(fail(done.error())));
    }
    if (*op == "create_offer" || *op == "create_answer") {
        // Owns a copy of reply because the engine may answer after handle has returned.
        auto done = [reply](Result<SessionDescription> d) {
            reply(d ? Result<Json>(description_json(*d)) : Result<Json>(fail(d.error())));
        };
        return *op == "create_offer" ? pc->create_offer(done) : pc->create_answer(done);
    }
    if (*op == "set_local" || *op == "set_remote") {
        auto description = description_of(request);
        if (!description) return reply(fail(description.error()));
        auto done = [reply](Status s) { reply(s ? Result<Json>(Json(nullptr)) : Result<Json>(fail(s.error()))); };
        return *op == "set_local" ? pc->set_local_description(std::move(*description), done)
                                  : pc->set_remote_description(std::move(*description), done);
    }
    if (*op == "add_candidate") {
        auto candidate = candidate_of(request);
        if (!candidate) return reply(fail(candidate.error()));
        auto added = pc->add_ice_candidate(*candidate);
        return reply(added ? Result<Json>(Json(nullptr)) : Result<Json>(fail(added.error())));
    }
    reply(fail(std::string(kBadMediaRequest)));
}

}  // namespace tarnik::media
