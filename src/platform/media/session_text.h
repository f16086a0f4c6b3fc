#pragma once
// What a peer sends to set up a connection (its session description and its ICE candidates),
// read strictly before any of it reaches the engine. Both come from the other side of a call,
// through the relay: they are bounded in size, must be plain printable text line by line, and
// only the fields the engine needs pass. A text that fails here fails the one connection it
// was meant for, never anything else.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnik::media {

// The same bound as the page puts on a description it hands to its own engine.
inline constexpr std::size_t kMaxSdpBytes = 256 * 1024;
inline constexpr std::size_t kMaxSdpLine = 4096;
inline constexpr std::size_t kMaxMediaSections = 16;
inline constexpr std::size_t kMaxCandidateBytes = 1024;
inline constexpr std::size_t kMaxMidBytes = 64;

inline constexpr std::string_view kBadDescription = "Invalid session description";
inline constexpr std::string_view kBadCandidate = "Invalid ICE candidate";

enum class SdpType { offer, answer };

struct SessionDescription {
    SdpType type = SdpType::offer;
    std::string sdp;
};

// An ICE candidate in the form the page's engine writes it: the candidate line without its
// "a=" and the media section it belongs to. An empty candidate marks the end of candidates.
struct IceCandidate {
    std::string candidate;
    std::string sdp_mid;
    unsigned sdp_mline_index = 0;
};

std::string_view to_string(SdpType type);
// "offer" or "answer"; anything else (a rollback included) is refused here.
Result<SdpType> parse_sdp_type(std::string_view text);

// The description when it is one: at most kMaxSdpBytes, lines of printable ASCII (CR LF or
// LF ends each) of at most kMaxSdpLine bytes each, the version line first, a session and an
// origin line, and between one and kMaxMediaSections media sections.
Result<SessionDescription> read_description(SdpType type, std::string_view sdp);

// The candidate when it is one: "candidate:" and printable ASCII without line breaks, at most
// kMaxCandidateBytes; a media section index below kMaxMediaSections; a short printable mid.
Result<IceCandidate> read_candidate(std::string_view candidate, std::string_view sdp_mid, long long mline_index);

}  // namespace tarnik::media
