// A peer's session description and candidates pass only when they are plainly what they claim
// to be, within bounds; everything else is refused before the engine sees it.
#include <gtest/gtest.h>

#include <string>

#include "platform/media/session_text.h"

namespace tarnik::media {
namespace {

// Shared building blocks and table-driven checks for the two readers that screen peer text. Each
// test walks a table of labelled inputs, calls the reader once per row and compares success with
// the row's expected verdict. Accepted rows are then checked for what the reader returned, refused
// ones for its single error constant. Descriptions are glued together from the constants here,
// which end in CR LF so that another line or section can follow directly.
const std::string kHead = "v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
const std::string kAudio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n";

// Numbers the mids from 0, so sections(2) yields a=mid:0 and a=mid:1; zero gives an empty string.
std::string sections(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:" + std::to_string(i) + "\r\n";
    return out;
}

TEST(MediaSessionText, DescriptionsAreReadStrictly) {
    struct Case {
        const char* what;
        // A std::string rather than a C string, because one row carries a NUL; that row passes its
        // length, 7, so the text isn't cut off at a=x.
        std::string sdp;
        bool passes;
    };
    // Most refused rows spoil one thing in an otherwise accepted text. The bare line feed row also
    // shows that t= and c= lines aren't required.
    const Case cases[] = {
        {"a browser's shape with CR LF", kHead + kAudio, true},
        {"bare line feeds", "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nm=audio 9 RTP/AVP 0\n", true},
        {"as many media sections as allowed", kHead + sections(kMaxMediaSections), true},
        {"empty", "", false},
        {"no media section", kHead, false},
        {"one media section too many", kHead + sections(kMaxMediaSections + 1), false},
        {"no version line first", "o=- 1 1 IN IP4 0.0.0.0\r\nv=0\r\ns=-\r\n" + kAudio, false},
        {"no origin", "v=0\r\ns=-\r\n" + kAudio, false},
        {"a line without its type", kHead + "garbage\r\n" + kAudio, false},
        {"an upper-case type", kHead + "X=1\r\n" + kAudio, false},
        {"an empty line inside", kHead + "\r\n" + kAudio, false},
        {"a control character", kHead + kAudio + "a=x\x01y\r\n", false},
        {"a NUL inside", kHead + std::string("a=x\0y\r\n", 7) + kAudio, false},
        {"bytes above ASCII", kHead + "s=\xd0\x9f\r\n" + kAudio, false},
        {"an overlong line", kHead + "a=" + std::string(kMaxSdpLine, 'x') + "\r\n" + kAudio, false},
        {"too large as a whole", kHead + kAudio + std::string(kMaxSdpBytes, 'a'), false},
    };
    for (const auto& c : cases) {
        auto read = read_description(SdpType::answer, c.sdp);
        EXPECT_EQ(static_cast<bool>(read), c.passes) << c.what;
        if (read) {
            // Accepted text comes back byte for byte: bare line feeds aren't turned into CR LF.
            EXPECT_EQ(read->sdp, c.sdp) << c.what;
            EXPECT_EQ(read->type, SdpType::answer);
        } else {
            EXPECT_EQ(read.error(), kBadDescription) << c.what;
        }
    }
    // A rollback is nothing the peer may send.
    EXPECT_TRUE(parse_sdp_type("offer"));
    EXPECT_TRUE(parse_sdp_type("answer"));
    // Matching is case-sensitive, hence "Offer" fails where "offer" passes.
    for (const char* type : {"rollback", "pranswer", "", "Offer"}) EXPECT_FALSE(parse_sdp_type(type)) << type;
}

TEST(MediaSessionText, CandidatesAreReadStrictly) {
    const std::string host = "candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host";
    struct Case {
        const char* what;
        std::string candidate;
        std::string mid;
        // Signed and wide, so that -1 reaches the reader as a negative number.
        long long index;
        bool passes;
    };
    // Section indexes count from zero, so kMaxMediaSections itself is already one too far. An
    // empty candidate passes even with an empty mid.
    const Case cases[] = {
        {"a host candidate", host, "0", 0, true},
        {"with its a= prefix", "a=" + host, "0", 0, true},
        {"the end of candidates", "", "", 0, true},
        {"the last section", host, "15", 15, true},
        {"not a candidate line", "typ host", "0", 0, false},
        {"a line break inside", host + "\r\na=fingerprint:x", "0", 0, false},
        {"overlong", host + std::string(kMaxCandidateBytes, 'x'), "0", 0, false},
        {"a negative section", host, "0", -1, false},
        {"a section beyond the bound", host, "0", static_cast<long long>(kMaxMediaSections), false},
        {"an overlong mid", host, std::string(kMaxMidBytes + 1, 'm'), 0, false},
        {"a control character in the mid", host, "a\nb", 0, false},
    };
    for (const auto& c : cases) {
        auto read = read_candidate(c.candidate, c.mid, c.index);
        EXPECT_EQ(static_cast<bool>(read), c.passes) << c.what;
        if (read) {
            // rfind from position 0 looks only at the start: "a=candidate:1 ..." must come back as
            // "candidate:1 ...".
            EXPECT_EQ(read->candidate.rfind("a=", 0), std::string::npos) << c.what;
            // The cast can't wrap, since rows expected to pass hold only 0 or 15.
            EXPECT_EQ(read->sdp_mline_index, static_cast<unsigned>(c.index));
        } else {
            EXPECT_EQ(read.error(), kBadCandidate) << c.what;
        }
    }
}

}  // namespace
}  // namespace tarnik::media
