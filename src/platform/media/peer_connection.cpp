/*
 * Runs each peer connection as one GStreamer pipeline built around webrtcbin. A local track is a
 * capture source linked to an encoding chain, which feeds a webrtcbin sink pad; a remote stream
 * leaves webrtcbin through decodebin into a branch that makes JPEG pictures or plays and measures
 * sound. make_peer_connection checks the plug-ins, builds the object and starts it, and start must
 * succeed before other calls are made. Callbacks arrive on engine threads and reach the outside
 * only through the shared Core, whose closed flag silences them once close has begun.
 */
#include "platform/media/peer_connection.h"

#define GST_USE_UNSTABLE_API  // gst/webrtc is marked unstable in the 1.22 headers
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/log.h"

namespace tarnik::media {

namespace {

// Payload types as browsers number them, so that an offer of ours reads as theirs would.
constexpr int kVp8Payload = 96;
constexpr int kOpusPayload = 111;
// Both strings get ",payload=N" appended and are used twice, in the capsfilter of
// sender_description and in the codec preferences of add_track. The two uses must agree, or the
// transceiver would promise a format the chain does not send.
constexpr std::string_view kVideoRtpCaps = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000";
constexpr std::string_view kAudioRtpCaps = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000";

// has_element can search the registry only after gst_init, so engine_available and
// microphone_description call this first. call_once lets several threads do so together.
void init_gstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Looks for the factory without making an element, so true means that the plug-in is installed,
// not that a device behind it works.
bool has_element(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

// Elements from our own fixed descriptions below, never from outside text.
GstElement* parse_bin(const std::string& description) {
    GError* error = nullptr;
    // TRUE makes ghost pads of the unlinked ends, which is why callers can ask a chain for its
    // "src" pad and a branch for its "sink" pad. The bin comes back with a floating reference,
    // which gst_bin_add takes over.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    // The parser can report an error and still return a partly built bin; that bin is dropped too,
    // so a caller gets a complete part or null.
    if (error) {
        log::app().warn("media: a pipeline part was not built: {}", error->message);
        g_error_free(error);
        if (bin) gst_object_unref(bin);
        return nullptr;
    }
    return bin;
}

// Picks the capture element by what is installed and present, and returns only its text; nothing
// is opened here. With test sources no device is consulted. A camera without /dev/video0, for
// example, skips v4l2src even if it is installed and goes on to pipewiresrc.
std::string capture_description(const MediaDevices& devices, CaptureSource source) {
    if (devices.test_sources) {
        switch (source) {
        case CaptureSource::microphone: return "audiotestsrc is-live=true wave=sine freq=440 volume=0.3";
        case CaptureSource::camera: return "videotestsrc is-live=true pattern=ball";
        case CaptureSource::screen: return "videotestsrc is-live=true pattern=smpte";
        }
    }
    switch (source) {
    case CaptureSource::microphone:
        return has_element("pulsesrc") ? "pulsesrc" : "autoaudiosrc";
    case CaptureSource::camera: {
        // The error_code form of exists reports a failed lookup as false instead of throwing.
        std::error_code ec;
        if (std::filesystem::exists("/dev/video0", ec) && has_element("v4l2src")) return "v4l2src";
        return has_element("pipewiresrc") ? "pipewiresrc" : "";
    }
    case CaptureSource::screen:
        return std::getenv("DISPLAY") && has_element("ximagesrc") ? "ximagesrc use-damage=false" : "";
    }
    return "";
}

// Camera and screen are both video, so replace_track can swap one for the other but refuses to put
// a microphone in their place.
MediaKind kind_of(CaptureSource source) {
    return source == CaptureSource::microphone ? MediaKind::audio : MediaKind::video;
}

// From the captured picture or sound to the RTP packets webrtcbin takes. The switch (a valve
// for pictures, a volume for sound) is named "switch". Pictures also go, fewer of them, to the
// page's own preview of the track (the appsink "preview").
std::string sender_description(MediaKind kind) {
    if (kind == MediaKind::video) {
        // The valve sits before the tee, so switching the track off stops the preview as well as
        // the encoder. Both queues drop old buffers when full, 2 for the encoder and 1 for the
        // preview, so a slow consumer loses pictures and does not hold up the capture. At 30
        // pictures a second, keyframe-max-dist=60 puts key frames at most 2 seconds apart.
        return "videoconvert ! videoscale ! videorate ! video/x-raw,width=640,height=480,framerate=30/1 ! "
               "valve name=switch ! tee name=split ! queue max-size-buffers=2 leaky=downstream ! "
               "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 target-bitrate=800000 error-resilient=partitions ! "
               "rtpvp8pay mtu=1200 pt=" + std::to_string(kVp8Payload) + " ! capsfilter caps=\"" + std::string(kVideoRtpCaps) +
               ",payload=" + std::to_string(kVp8Payload) + "\" "
               "split. ! queue max-size-buffers=1 leaky=downstream ! videorate max-rate=15 ! jpegenc quality=60 ! "
               "appsink name=preview emit-signals=false sync=false max-buffers=1 drop=true";
    }
    // The queue's time limit is in nanoseconds: 200000000 is 0.2 seconds, after which old sound is
    // dropped rather than delayed further. The payload number is given to the payloader and to the
    // caps filter and has to be the same in both.
    return "audioconvert ! audioresample ! volume name=switch ! queue max-size-time=200000000 leaky=downstream ! "
           "opusenc ! rtpopuspay pt=" + std::to_string(kOpusPayload) + " ! capsfilter caps=\"" + std::string(kAudioRtpCaps) +
           ",payload=" + std::to_string(kOpusPayload) + "\"";
}

// The media section ids of a description, in order (an ICE candidate names its section both
// ways).
std::vector<std::string> media_ids(const GstSDPMessage* sdp) {
    std::vector<std::string> ids;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid");
        // A section without a mid still takes an empty place, so that a position in the list stays
        // equal to the media line index. Sections "a", none, "b" give three entries, and index 2
        // still finds "b".
        ids.emplace_back(mid ? mid : "");
    }
    return ids;
}

ConnectionState from_gst(GstWebRTCPeerConnectionState s) {
    switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return ConnectionState::new_;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return ConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return ConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return ConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return ConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return ConnectionState::closed;
    }
    // Reached only by a value outside the cases above, which is then reported as a failure.
    return ConnectionState::failed;
}

// What the engine's threads share with the connection object: the events, the state, and
// whether the connection still speaks. It lives as long as the last callback that may touch
// it (each holds a reference), so a late callback after close finds it closed, not freed.
struct Core {
    // Filled in the constructor before the pipeline exists and not changed afterwards, so
    // callbacks read it without a lock.
    PeerEvents events;
    // Goes from false to true once, in close, and is never reset. Callbacks test it before they
    // raise an event.
    std::atomic<bool> closed{false};
    std::atomic<ConnectionState> state{ConnectionState::new_};
    std::mutex mutex;
    std::vector<std::string> local_mids;  // under mutex
    // Filled in on_decoded_pad and searched by on_bus_message, which may run on different threads,
    // so it too is used under mutex.
    std::map<std::string, std::string> level_tracks;  // level element name -> remote track id
    int next_remote = 0;                              // under mutex

    // The exchange makes a repeated state silent: if a bus error has already set failed and
    // webrtcbin then reports failed, only one event goes out. Once closed is set nothing is
    // reported, and close writes its final state directly, without an event.
    void set_state(ConnectionState s) {
        if (closed) return;
        if (state.exchange(s) == s) return;
        if (events.state) events.state(s);
    }
};
using CoreRef = std::shared_ptr<Core>;

// C callbacks carry one plain pointer, so each registration gets a shared_ptr of its own on the
// heap. Every hold must be paired with one release as the destroy notice of that registration;
// otherwise the Core stays in memory or is freed too early.
CoreRef* hold(const CoreRef& core) { return new CoreRef(core); }
void release(gpointer data, GClosure* = nullptr) { delete static_cast<CoreRef*>(data); }
Core& core_of(gpointer data) { return **static_cast<CoreRef*>(data); }

// A remote video track's picture sink knows its connection and its track.
struct FrameContext {
    // Owned by the app sink and deleted by its destroy notice. The preview sinks of local tracks
    // carry one as well, as on_frame serves both directions.
    CoreRef core;
    std::string id;
};

// One local track. Both elements belong to the pipeline, so these are plain pointers without a
// reference. source is null when no capture is attached, while the chain stays linked to webrtcbin
// for as long as the pipeline lives.
struct Sender {
    std::string id;
    MediaKind kind;
    GstElement* source = nullptr;  // the capture part, replaced on replace_track
    GstElement* chain = nullptr;   // encoder and payloader
};

// A promise whose reply reaches `fn` on the engine's thread, with the core kept alive.
template <class Fn>
GstPromise* promise_to(const CoreRef& core, Fn fn) {
    struct Job {
        CoreRef core;
        Fn fn;
    };
    auto* job = new Job{core, std::move(fn)};
    // GStreamer calls the first function when the promise is settled, so the wait inside it does
    // not block, and the second when the promise is freed, which deletes the Job. The reply
    // belongs to the promise, so fn must copy what it wants to keep. An interrupted or expired
    // promise arrives as replied=false.
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            // A reply may be empty: the engine answers a description it took with nothing.
            if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
                static_cast<Job*>(data)->fn(false, nullptr);
            } else {
                static_cast<Job*>(data)->fn(true, gst_promise_get_reply(promise));
            }
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
}

// The engine's refusal in a reply, as text; empty when there is none.
std::string reply_error(bool replied, const GstStructure* reply) {
    if (!replied) return "no reply from the engine";
    if (!reply || !gst_structure_has_field(reply, "error")) return "";
    GError* error = nullptr;
    // The structure hands out a copy of the error, so it is freed here after its message has been
    // copied.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error && error->message ? error->message : "refused";
    if (error) g_error_free(error);
    return text;
}

// Public calls come from the owner's threads, while the static callbacks run on GStreamer's.
// Changes to the local tracks are made under mutex_, and the callbacks share state only through
// Core, under its own mutex, so the two locks do not wait for each other.
class GstPeerConnection final : public PeerConnection {
public:
    GstPeerConnection(PeerOptions options, PeerEvents events) : options_(std::move(options)) {
        core_ = std::make_shared<Core>();
        core_->events = std::move(events);
    }

    ~GstPeerConnection() override {
        // Elements must be back in the NULL state before their last reference goes, hence close
        // first. This also runs when start has failed, since make_peer_connection then drops the
        // object.
        close();
        if (pipeline_) gst_object_unref(pipeline_);
    }

    Status start() {
        pipeline_ = gst_pipeline_new(nullptr);
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        if (!pipeline_ || !webrtc_) return fail(std::string(kEngineMissing));
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        // With max-bundle, all media sections share one transport.
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        if (!options_.stun_server.empty()) {
            const std::string& url = options_.stun_server;
            if (url.rfind("stun:", 0) != 0 || url.size() > 256 || url.find_first_of("/@ ") != std::string::npos) {
                return fail(std::string(kBadStunServer));
            }
            g_object_set(webrtc_, "stun-server", ("stun://" + url.substr(5)).c_str(), nullptr);
        }
        // All handlers are connected before the pipeline goes to PLAYING, so nothing it reports
        // early is missed.
        g_signal_connect_data(webrtc_, "on-ice-candidate", G_CALLBACK(&on_ice_candidate), hold(core_), &release,
                              GConnectFlags{});
        g_signal_connect_data(webrtc_, "notify::connection-state", G_CALLBACK(&on_connection_state), hold(core_),
                              &release, GConnectFlags{});
        auto* ctx = new PadContext{core_, pipeline_, options_.devices};
        g_signal_connect_data(webrtc_, "pad-added", G_CALLBACK(&on_webrtc_pad), ctx,
                              [](gpointer p, GClosure*) { delete static_cast<PadContext*>(p); }, GConnectFlags{});
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
        // A sync handler runs on the thread that posts the message, so no main loop is needed to
        // read the bus. on_bus_message drops each message, so none pile up in the queue.
        gst_bus_set_sync_handler(bus, &on_bus_message, hold(core_), [](gpointer p) { release(p); });
        gst_object_unref(bus);
        // Only an immediate failure is seen here. A state change may still be finishing when start
        // returns, and a later error comes through the bus as the failed state.
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            return fail(std::string(kEngineMissing));
        }
        return {};
    }

    // Builds the track from the network end back to the capture: chain, webrtcbin pad, codec
    // preferences, preview, then the source. The source comes last so that its first buffers meet
    // a chain that is linked and running.
    Result<std::string> add_track(CaptureSource source) override {
        std::lock_guard lock(mutex_);
        if (core_->closed) return fail(std::string(kConnectionClosed));
        const MediaKind kind = kind_of(source);
        GstElement* chain = parse_bin(sender_description(kind));
        if (!chain) return fail(std::string(kEngineMissing));
        gst_bin_add(GST_BIN(pipeline_), chain);
        // Requesting the pad also makes webrtcbin create the transceiver that is read from it
        // below.
        GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
        GstPad* out = gst_element_get_static_pad(chain, "src");
        bool linked = sink && out && gst_pad_link(out, sink) == GST_PAD_LINK_OK;
        if (out) gst_object_unref(out);
        if (!linked) {
            if (sink) {
                gst_element_release_request_pad(webrtc_, sink);
                gst_object_unref(sink);
            }
            // The chain has not left the NULL state yet, so taking it out of the pipeline is
            // enough to dispose of it.
            gst_bin_remove(GST_BIN(pipeline_), chain);
            return fail(std::string(kEngineMissing));
        }
        // The transceiver knows its kind and codec before any packet flows, so an answer made
        // before the capture has started still matches it to the peer's media section.
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            const std::string caps_text = std::string(kind == MediaKind::video ? kVideoRtpCaps : kAudioRtpCaps) +
                                          ",payload=" +
                                          std::to_string(kind == MediaKind::video ? kVp8Payload : kOpusPayload);
            GstCaps* caps = gst_caps_from_string(caps_text.c_str());
            g_object_set(transceiver, "codec-preferences", caps, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(transceiver);
        }
        gst_object_unref(sink);
        // Numbers run on for the life of the connection and are not reused. The prefix keeps them
        // apart from the "remote_" ids, since pictures of both kinds go out through the same
        // video_frame event.
        Sender sender{"local_" + std::to_string(next_local_++), kind, nullptr, chain};
        // Only video chains have this sink; for audio the lookup gives null and the step is
        // skipped. The callbacks are set before the chain runs, so the first picture is not lost.
        if (GstElement* preview = gst_bin_get_by_name(GST_BIN(chain), "preview")) {
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = &on_frame;
            gst_app_sink_set_callbacks(GST_APP_SINK(preview), &callbacks, new FrameContext{core_, sender.id},
                                       [](gpointer p) { delete static_cast<FrameContext*>(p); });
            gst_object_unref(preview);
        }
        // gst_bin_add leaves the state of a new element alone, so a chain added to a running
        // pipeline has to be brought up to its parent's state.
        gst_element_sync_state_with_parent(chain);

        if (auto ok = attach_source(sender, source); !ok) {
            // The track stays in the session without a source: the peer receives nothing on it.
            senders_.push_back(sender);
            return fail(ok.error());
        }
        senders_.push_back(sender);
        return sender.id;
    }

    // Only the capture part changes; the chain and its webrtcbin pad stay, so the session needs no
    // new offer. The kinds must match because the chain encodes just one of them. If the new
    // capture fails, the old one is already stopped and the track stays without a source until a
    // later replace_track succeeds.
    Status replace_track(const std::string& track_id, CaptureSource source) override {
        std::lock_guard lock(mutex_);
        if (core_->closed) return fail(std::string(kConnectionClosed));
        Sender* sender = find_sender(track_id);
        if (!sender || sender->kind != kind_of(source)) return fail(std::string(kNoSuchTrack));
        detach_source(*sender);
        return attach_source(*sender, source);
    }

    Status set_track_enabled(const std::string& track_id, bool enabled) override {
        std::lock_guard lock(mutex_);
        Sender* sender = find_sender(track_id);
        if (!sender) return fail(std::string(kNoSuchTrack));
        GstElement* sw = gst_bin_get_by_name(GST_BIN(sender->chain), "switch");
        if (!sw) return fail(std::string(kNoSuchTrack));
        if (sender->kind == MediaKind::video) {
            g_object_set(sw, "drop", !enabled, nullptr);
            // The peer's decoder can start again only from a key frame.
            if (enabled) {
                GstPad* pad = gst_element_get_static_pad(sw, "src");
                gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
                gst_object_unref(pad);
            }
        } else {
            // Muting turns the samples to silence but lets them flow, so the audio stream itself
            // goes on.
            g_object_set(sw, "mute", !enabled, nullptr);
        }
        gst_object_unref(sw);
        return {};
    }

    void create_offer(DescriptionDone done) override { create("create-offer", "offer", SdpType::offer, std::move(done)); }
    void create_answer(DescriptionDone done) override {
        create("create-answer", "answer", SdpType::answer, std::move(done));
    }

    void set_local_description(SessionDescription description, StatusDone done) override {
        set_description("set-local-description", std::move(description), std::move(done), true);
    }
    void set_remote_description(SessionDescription description, StatusDone done) override {
        set_description("set-remote-description", std::move(description), std::move(done), false);
    }

    // Only the media line index and the text go to webrtcbin; its signal has no place for the
    // sdpMid.
    Status add_ice_candidate(const IceCandidate& candidate) override {
        if (core_->closed) return fail(std::string(kConnectionClosed));
        // The end of the peer's candidates needs nothing of ICE here.
        if (candidate.candidate.empty()) return {};
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", candidate.sdp_mline_index, candidate.candidate.c_str());
        return {};
    }

    ConnectionState state() const override { return core_->state; }

    // The flag is set under mutex_, so a track change already in progress finishes first and later
    // ones see the connection closed. The lock is let go before the state change, which waits for
    // streaming threads. For the same reason close must not be called from an event callback on
    // such a thread: it would wait for itself. Further calls return at once.
    void close() override {
        {
            std::lock_guard lock(mutex_);
            if (core_->closed.exchange(true)) return;
        }
        // Joins the engine's threads: after this no callback of this connection runs.
        if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
        core_->state = ConnectionState::closed;
    }

private:
    // pipeline is borrowed. A counted reference would let the pipeline keep itself alive, because
    // webrtcbin, which it owns, holds this context in a signal handler.
    struct PadContext {
        CoreRef core;
        GstElement* pipeline;
        MediaDevices devices;
    };

    // The pointer goes into senders_, so it holds only while the caller keeps mutex_ and until the
    // next push_back.
    Sender* find_sender(const std::string& id) {
        for (auto& s : senders_) {
            if (s.id == id) return &s;
        }
        return nullptr;
    }

    // Call with mutex_ held and with no source attached, since sender.source is overwritten. It is
    // set only after linking and starting went well, so a non-null source is one that
    // detach_source has to stop. A device that fails later reports through the bus, and that turns
    // the whole connection to failed.
    Status attach_source(Sender& sender, CaptureSource source) {
        const std::string description = capture_description(options_.devices, source);
        GstElement* element = description.empty() ? nullptr : parse_bin(description);
        if (!element) return fail(std::string(kCaptureFailed));
        gst_bin_add(GST_BIN(pipeline_), element);
        if (!gst_element_link(element, sender.chain) ||
            gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // Back to NULL before removal, as a source that was partly started must not be
            // disposed of in a higher state.
            gst_element_set_state(element, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline_), element);
            return fail(std::string(kCaptureFailed));
        }
        sender.source = element;
        return {};
    }

    // Stopping the source first joins its thread, so the chain never sees a half-gone source.
    void detach_source(Sender& sender) {
        if (!sender.source) return;
        gst_element_set_state(sender.source, GST_STATE_NULL);
        gst_element_unlink(sender.source, sender.chain);
        gst_bin_remove(GST_BIN(pipeline_), sender.source);
        sender.source = nullptr;
    }

    // field names the entry of the reply that holds the result, "offer" or "answer", and so must
    // fit the action. done runs before this returns if the connection is closed, otherwise when
    // the promise is settled.
    void create(const char* action, const char* field, SdpType type, DescriptionDone done) {
        if (core_->closed) return done(fail(std::string(kConnectionClosed)));
        std::string name(field);
        GstPromise* promise = promise_to(core_, [done = std::move(done), name, type](bool replied, const GstStructure* reply) {
            if (auto error = reply_error(replied, reply); !error.empty()) return done(fail(error));
            // The structure gives out a copy of the description, which is freed below once its SDP
            // has been turned into text.
            GstWebRTCSessionDescription* made = nullptr;
            if (reply) gst_structure_get(reply, name.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr);
            if (!made) return done(fail("no " + name + " made"));
            gchar* text = gst_sdp_message_as_text(made->sdp);
            SessionDescription out{type, text ? text : ""};
            g_free(text);
            gst_webrtc_session_description_free(made);
            done(std::move(out));
        });
        g_signal_emit_by_name(webrtc_, action, nullptr, promise);
        // Gives up our own reference; webrtcbin holds one while the work is pending, and the Job
        // is deleted with the last.
        gst_promise_unref(promise);
    }

    void set_description(const char* action, SessionDescription description, StatusDone done, bool local) {
        if (core_->closed) return done(fail(std::string(kConnectionClosed)));
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || !sdp) {
            if (sdp) gst_sdp_message_free(sdp);
            return done(fail(std::string(kBadDescription)));
        }
        if (local) {
            std::lock_guard lock(core_->mutex);
            // Stored before the action is emitted, because candidates may be found as soon as the
            // local description is set, and on_ice_candidate takes their mid from this list.
            core_->local_mids = media_ids(sdp);
        }
        // Takes ownership of sdp, so from here only webrtc_description is freed.
        auto* webrtc_description = gst_webrtc_session_description_new(
            description.type == SdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        GstPromise* promise = promise_to(core_, [done = std::move(done)](bool replied, const GstStructure* reply) {
            if (auto error = reply_error(replied, reply); !error.empty()) return done(fail(error));
            done({});
        });
        g_signal_emit_by_name(webrtc_, action, webrtc_description, promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(webrtc_description);
    }

    static void on_ice_candidate(GstElement*, guint mline, gchar* text, gpointer data) {
        Core& core = core_of(data);
        if (core.closed || !core.events.candidate || !text) return;
        IceCandidate candidate;
        candidate.candidate = text;
        candidate.sdp_mline_index = mline;
        {
            std::lock_guard lock(core.mutex);
            // webrtcbin reports just the line index, so the mid is looked up: with mids "a" and
            // "b", index 1 gives "b". An index past the end leaves sdp_mid at its default. The
            // lock ends before the event goes out, so a handler does not run under it.
            if (mline < core.local_mids.size()) candidate.sdp_mid = core.local_mids[mline];
        }
        core.events.candidate(candidate);
    }

    static void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        // The notification only says that the property changed, so the value is read here.
        g_object_get(webrtc, "connection-state", &s, nullptr);
        core_of(data).set_state(from_gst(s));
    }

    // A stream from the peer: decoded, then its pictures handed over as JPEG and its sound
    // played (or, with the test devices, only measured).
    static void on_webrtc_pad(GstElement*, GstPad* pad, gpointer data) {
        auto* ctx = static_cast<PadContext*>(data);
        // webrtcbin also raises pad-added for the sink pads that add_track requests; only its
        // source pads carry media from the peer.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || ctx->core->closed) return;
        GstElement* decode = gst_element_factory_make("decodebin", nullptr);
        if (!decode) return;
        // The decoder's handler gets a context of its own, because each handler deletes the one it
        // was given.
        g_signal_connect_data(decode, "pad-added", G_CALLBACK(&on_decoded_pad), new PadContext(*ctx),
                              [](gpointer p, GClosure*) { delete static_cast<PadContext*>(p); }, GConnectFlags{});
        gst_bin_add(GST_BIN(ctx->pipeline), decode);
        // The decoder is running before the pad is linked, so the first packets are not refused by
        // a stopped element.
        gst_element_sync_state_with_parent(decode);
        GstPad* sink = gst_element_get_static_pad(decode, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }

    static void on_decoded_pad(GstElement*, GstPad* pad, gpointer data) {
        auto* ctx = static_cast<PadContext*>(data);
        Core& core = *ctx->core;
        if (core.closed) return;
        // Caps may not be fixed on a fresh pad; then those it could produce are asked for instead.
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        const char* media = gst_structure_get_name(gst_caps_get_structure(caps, 0));
        // media points into caps, so both tests have to be made before the unref.
        const bool video = g_str_has_prefix(media, "video/");
        const bool audio = g_str_has_prefix(media, "audio/");
        gst_caps_unref(caps);
        if (!video && !audio) return;

        std::string id;
        {
            std::lock_guard lock(core.mutex);
            // Streams may be decoded on different threads, so the counter moves under the lock.
            // Audio and video share it: a sound stream followed by a picture stream gives remote_0
            // and remote_1.
            id = "remote_" + std::to_string(core.next_remote++);
        }
        GstElement* branch = nullptr;
        if (video) {
            branch = parse_bin("queue max-size-buffers=2 leaky=downstream ! videoconvert ! jpegenc quality=75 ! "
                               "appsink name=frames emit-signals=false sync=false max-buffers=2 drop=true");
        } else {
            const std::string level = "level_" + id;
            {
                std::lock_guard lock(core.mutex);
                // Bus messages name only the element that posted them, so "level_remote_0" is
                // mapped to "remote_0". The entry is made before the branch runs, so the first
                // measurement already finds its track.
                core.level_tracks[level] = id;
            }
            const char* out = ctx->devices.test_sources ? "fakesink sync=false" : "autoaudiosink sync=false";
            // The interval is in nanoseconds: 100000000 is 0.1 seconds, or about ten level events
            // a second for each track.
            branch = parse_bin("queue ! audioconvert ! audioresample ! level name=" + level +
                               " post-messages=true interval=100000000 ! " + out);
        }
        if (!branch) return;
        if (video) {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), "frames");
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = &on_frame;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new FrameContext{ctx->core, id},
                                       [](gpointer p) { delete static_cast<FrameContext*>(p); });
            gst_object_unref(sink);
        }
        gst_bin_add(GST_BIN(ctx->pipeline), branch);
        gst_element_sync_state_with_parent(branch);
        GstPad* sink = gst_element_get_static_pad(branch, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        // Announced only after the branch is built and linked; a stream whose branch could not be
        // built raises no track event.
        if (core.events.track && !core.closed) core.events.track(RemoteTrack{id, video ? MediaKind::video : MediaKind::audio});
    }

    // Runs on the sink's streaming thread for local previews and remote tracks alike. The sample
    // is pulled and released even when nobody is told of it, so the sink does not keep it.
    static GstFlowReturn on_frame(GstAppSink* sink, gpointer data) {
        auto* context = static_cast<FrameContext*>(data);
        Core* core = context->core.get();
        const std::string* id = &context->id;
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_EOS;
        if (!core->closed && core->events.video_frame) {
            VideoFrame frame;
            frame.track_id = *id;
            if (const GstCaps* caps = gst_sample_get_caps(sample)) {
                const GstStructure* s = gst_caps_get_structure(caps, 0);
                gst_structure_get_int(s, "width", &frame.width);
                gst_structure_get_int(s, "height", &frame.height);
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // Copied, because the mapped memory is valid only until the unmap below.
                frame.jpeg.assign(map.data, map.data + map.size);
                gst_buffer_unmap(buffer, &map);
                core->events.video_frame(std::move(frame));
            }
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
        Core& core = core_of(data);
        switch (GST_MESSAGE_TYPE(message)) {
        // An error from any element counts for the whole connection, including one from a single
        // capture device.
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            log::app().warn("media: a connection failed: {}", error && error->message ? error->message : "");
            if (error) g_error_free(error);
            core.set_state(ConnectionState::failed);
            break;
        }
        case GST_MESSAGE_ELEMENT: {
            const GstStructure* s = gst_message_get_structure(message);
            if (!s || !gst_structure_has_name(s, "level") || !core.events.audio_level || core.closed) break;
            std::string id;
            {
                std::lock_guard lock(core.mutex);
                auto it = core.level_tracks.find(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
                // Leaves the switch, not the function, so the message is still released at the
                // end.
                if (it == core.level_tracks.end()) break;
                id = it->second;
            }
            const GValue* rms = gst_structure_get_value(s, "rms");
            // There is one RMS value per channel and the loudest is reported: -32 and -20 give
            // -20. Nothing below -700 goes out, and that value itself is sent when there are no
            // readings.
            double loudest = -700;
            // The level element still reports in the deprecated value array.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (rms && G_VALUE_TYPE(rms) == g_value_array_get_type()) {
                auto* values = static_cast<GValueArray*>(g_value_get_boxed(rms));
                for (guint i = 0; values && i < values->n_values; ++i) {
                    loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(values, i)));
                }
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            core.events.audio_level(id, loudest);
            break;
        }
        default:
            break;
        }
        // A handler that answers GST_BUS_DROP takes over the message and has to release it.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    PeerOptions options_;
    CoreRef core_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;  // owned by the pipeline
    // Guards senders_, next_local_ and the building and removal of local track elements.
    std::mutex mutex_;
    std::vector<Sender> senders_;
    int next_local_ = 0;
};

}  // namespace

// These words are part of the page's event format, so changing one changes what the page receives.
// The enumerator new_ only avoids the C++ keyword; its text is "new".
std::string_view to_string(ConnectionState state) {
    switch (state) {
    case ConnectionState::new_: return "new";
    case ConnectionState::connecting: return "connecting";
    case ConnectionState::connected: return "connected";
    case ConnectionState::disconnected: return "disconnected";
    case ConnectionState::failed: return "failed";
    case ConnectionState::closed: return "closed";
    }
    return "failed";
}

// Gives the microphone choice that tracks use to callers outside this class. The initialisation
// has to come first, because the choice looks for plug-ins.
std::string microphone_description(const MediaDevices& devices) {
    init_gstreamer();
    return capture_description(devices, CaptureSource::microphone);
}

// Only the exact value "1" turns the test sources on; an unset variable, "0" or "true" leaves the
// real devices in use.
MediaDevices media_devices_from_environment() {
    const char* value = std::getenv("TARNIK_MEDIA_TEST_SOURCES");
    return MediaDevices{value && std::string_view(value) == "1"};
}

Status engine_available() {
    init_gstreamer();
    // The elements that every call relies on. Real capture elements such as v4l2src are not
    // listed, as their absence fails only the capture that wants them.
    static constexpr std::array kNeeded = {
        "webrtcbin", "nicesrc", "dtlssrtpenc", "vp8enc", "vp8dec", "opusenc", "opusdec", "rtpvp8pay", "rtpopuspay",
        "decodebin", "jpegenc", "appsink", "level", "valve", "volume", "videoconvert", "videoscale", "videorate",
        "audioconvert", "audioresample", "queue", "fakesink", "videotestsrc", "audiotestsrc",
    };
    for (const char* name : kNeeded) {
        if (!has_element(name)) {
            log::app().warn("media: the plug-in element {} is missing", name);
            return fail(std::string(kEngineMissing));
        }
    }
    return {};
}

// The plug-in check comes first so that a missing element is named in the log before a pipeline is
// built. If start fails, the half-made connection is destroyed here and the caller gets just the
// error.
Result<std::unique_ptr<PeerConnection>> make_peer_connection(PeerOptions options, PeerEvents events) {
    TARNIK_TRY(engine_available());
    auto connection = std::make_unique<GstPeerConnection>(std::move(options), std::move(events));
    TARNIK_TRY(connection->start());
    return std::unique_ptr<PeerConnection>(std::move(connection));
}

}  // namespace tarnik::media
