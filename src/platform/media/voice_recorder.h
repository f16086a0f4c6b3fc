#pragma once
// Voice messages for a page whose web engine records neither audio/webm nor audio/ogg (the
// desktop window's engine offers only audio/mp4, and what it writes there other engines
// cannot play to the end): the program records the microphone itself, as Opus in Ogg, which
// browsers and the window's own player both play, with a duration they can read.
//
// The microphone opens at start (which the page calls only on the user's press, after its own
// microphone request was granted) and closes at finish or cancel, or when the recording is
// destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/media/peer_connection.h"

namespace tarnik::media {

// A recording stops growing at this size (the size cap of a file message).
inline constexpr std::size_t kMaxRecordingBytes = 10 * 1024 * 1024;
inline constexpr std::string_view kRecordingFormat = "audio/ogg";
inline constexpr std::string_view kRecorderMissing = "The voice recorder's plug-ins are missing";
inline constexpr std::string_view kRecordingFailed = "The recording failed";

class VoiceRecording {
public:
    virtual ~VoiceRecording() = default;
    // Ends the recording and returns the whole Ogg file. Blocks until the encoder has written
    // its last page (briefly; bounded): call it off the window's main loop.
    virtual Result<std::vector<std::uint8_t>> finish() = 0;
};

// Opens the microphone (or, with test sources, a test tone) and starts recording.
Result<std::unique_ptr<VoiceRecording>> start_voice_recording(const MediaDevices& devices);

}  // namespace tarnik::media
