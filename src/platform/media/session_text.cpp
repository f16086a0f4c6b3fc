/*
 * Checks session descriptions and ICE candidates line by line and copies them into owned structs
 * only when every check holds. Nothing is repaired: a description passes through with its text
 * unchanged or is refused whole, and a candidate loses at most a leading "a=". The functions share
 * no state, so they can run on any thread.
 */
#include "platform/media/session_text.h"

namespace tarnik::media {

namespace {

// Tab, CR and DEL fail, and so do bytes from 0x80 up, whether char is signed (they are negative)
// or unsigned.
bool printable(char c) { return c >= 0x20 && c < 0x7f; }

bool all_printable(std::string_view text) {
    for (char c : text) {
        if (!printable(c)) return false;
    }
    return true;
}

}  // namespace

std::string_view to_string(SdpType type) { return type == SdpType::offer ? "offer" : "answer"; }

Result<SdpType> parse_sdp_type(std::string_view text) {
    if (text == "offer") return SdpType::offer;
    if (text == "answer") return SdpType::answer;
    return fail(std::string(kBadDescription));
}

Result<SessionDescription> read_description(SdpType type, std::string_view sdp) {
    const auto bad = [] { return fail(std::string(kBadDescription)); };
    if (sdp.empty() || sdp.size() > kMaxSdpBytes) return bad();
    std::size_t media = 0;
    bool origin = false, session = false, first = true;
    std::size_t pos = 0;
    while (pos < sdp.size()) {
        std::size_t end = sdp.find('\n', pos);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(pos, end - pos);
        // Without a final line break this puts pos at size + 1, which still ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            // Only the final line break may leave an empty line behind.
            if (pos < sdp.size()) return bad();
            continue;
        }
        // The length test must come before line[1] is read. A CR inside the line fails as
        // unprintable, since only one at the end was removed.
        if (line.size() > kMaxSdpLine || line.size() < 2 || line[1] != '=' || !all_printable(line)) return bad();
        if (first) {
            if (line != "v=0") return bad();
            first = false;
            continue;
        }
        switch (line[0]) {
        case 'o': origin = true; break;
        case 's': session = true; break;
        case 'm':
            if (++media > kMaxMediaSections) return bad();
            break;
        default:
            if (line[0] < 'a' || line[0] > 'z') return bad();
        }
    }
    if (first || !origin || !session || media == 0) return bad();
    return SessionDescription{type, std::string(sdp)};
}

Result<IceCandidate> read_candidate(std::string_view candidate, std::string_view sdp_mid, long long mline_index) {
    const auto bad = [] { return fail(std::string(kBadCandidate)); };
    // The range is checked before the cast: narrowed first, 4294967296 would become section 0 with
    // a 32-bit unsigned.
    if (mline_index < 0 || mline_index >= static_cast<long long>(kMaxMediaSections)) return bad();
    if (sdp_mid.size() > kMaxMidBytes || !all_printable(sdp_mid)) return bad();
    // A bare "a=" becomes empty here and so counts as the end of candidates. The size limit below
    // applies to what is left.
    if (candidate.substr(0, 2) == "a=") candidate.remove_prefix(2);
    if (!candidate.empty()) {
        constexpr std::string_view prefix = "candidate:";
        if (candidate.size() > kMaxCandidateBytes || candidate.substr(0, prefix.size()) != prefix ||
            !all_printable(candidate)) {
            return bad();
        }
    }
    return IceCandidate{std::string(candidate), std::string(sdp_mid), static_cast<unsigned>(mline_index)};
}

}  // namespace tarnik::media
