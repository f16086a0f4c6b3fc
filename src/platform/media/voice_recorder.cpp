/*
 * Records the microphone through a GStreamer pipeline into an Ogg Opus file held in memory. The
 * pipeline's streaming thread appends each encoded piece to a buffer under a mutex, while the
 * owner starts the recording and later takes the bytes with finish. Finishing sends end of stream,
 * waits for it on the bus, stops the pipeline and only then reads the buffer. Destroying the
 * object without finishing drops the recording.
 */
#include "platform/media/voice_recorder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <array>
#include <mutex>
#include <string>

#include "common/log.h"

namespace tarnik::media {

namespace {

// How long finish waits for the end of the stream, so a stalled device cannot block its caller for
// good.
constexpr GstClockTime kEndBound = 5 * GST_SECOND;

// Looks the elements up by name before a pipeline is built, so a missing one is logged by name.
// Each factory found carries a reference that is given back.
bool has_elements() {
    static constexpr std::array kNeeded = {"audioconvert", "audioresample", "opusenc", "oggmux", "appsink"};
    for (const char* name : kNeeded) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) {
            log::app().warn("voice: the plug-in element {} is missing", name);
            return false;
        }
        gst_object_unref(factory);
    }
    return true;
}

class GstVoiceRecording final : public VoiceRecording {
public:
    ~GstVoiceRecording() override { stop(); }

    Status start(const MediaDevices& devices) {
        const std::string source = microphone_description(devices);
        // Speech in mono at 48 kHz and 32 kbit/s: about 4 kB a second.
        const std::string description =
            source + " ! queue ! audioconvert ! audioresample ! audio/x-raw,channels=1,rate=48000 ! "
                     "opusenc bitrate=32000 ! oggmux ! appsink name=out sync=false emit-signals=false";
        GError* error = nullptr;
        // The parser can return a pipeline and an error together. The member keeps whatever came
        // back, so the destructor releases it on the failure path.
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        if (error) {
            log::app().warn("voice: the recorder was not built: {}", error->message);
            g_error_free(error);
            return fail(std::string(kRecorderMissing));
        }
        GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &GstVoiceRecording::on_sample;
        // Set before the pipeline plays, so the first pieces, which hold the Ogg headers, are not
        // missed. The raw this pointer stays valid because the destructor stops the pipeline
        // before the members go.
        gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
        gst_object_unref(out);
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            return fail(std::string(kCaptureFailed));
        }
        return {};
    }

    // Works once: stop clears pipeline_, so a second call fails at the first check.
    Result<std::vector<std::uint8_t>> finish() override {
        if (!pipeline_) return fail(std::string(kRecordingFailed));
        // The end of the stream makes the encoder and the muxer write what they hold.
        gst_element_send_event(pipeline_, gst_event_new_eos());
        GstBus* bus = gst_element_get_bus(pipeline_);
        // Null means the wait ran out. An error posted earlier, while recording, is still queued
        // on the bus and is found here.
        GstMessage* message =
            gst_bus_timed_pop_filtered(bus, kEndBound, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message && !ended) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            log::app().warn("voice: the recording failed: {}", error ? error->message : "?");
            if (error) g_error_free(error);
        }
        if (message) gst_message_unref(message);
        // Stop before taking the mutex: going to NULL waits for the streaming thread, which may
        // itself be waiting for mu_ in on_sample.
        stop();
        std::lock_guard lock(mu_);
        if (!ended || overflow_ || bytes_.empty()) return fail(std::string(kRecordingFailed));
        return std::move(bytes_);
    }

private:
    void stop() {
        if (!pipeline_) return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }

    // Runs on the streaming thread. It returns OK even past the size limit, so the stream can
    // still reach its end and finish reports the failure.
    static GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<GstVoiceRecording*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            std::lock_guard lock(self->mu_);
            // A piece that would cross the limit is dropped whole, and the flag makes finish
            // refuse the recording, so a file with a gap is never returned.
            if (self->bytes_.size() + map.size > kMaxRecordingBytes) {
                self->overflow_ = true;
            } else {
                self->bytes_.insert(self->bytes_.end(), map.data, map.data + map.size);
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    GstElement* pipeline_ = nullptr;
    std::mutex mu_;
    std::vector<std::uint8_t> bytes_;
    bool overflow_ = false;
};

}  // namespace

Result<std::unique_ptr<VoiceRecording>> start_voice_recording(const MediaDevices& devices) {
    if (!gst_init_check(nullptr, nullptr, nullptr) || !has_elements()) return fail(std::string(kRecorderMissing));
    auto recording = std::make_unique<GstVoiceRecording>();
    // If starting fails, the unique_ptr destroys the recording, which stops and releases a partly
    // started pipeline.
    TARNIK_TRY(recording->start(devices));
    return std::unique_ptr<VoiceRecording>(std::move(recording));
}

}  // namespace tarnik::media
