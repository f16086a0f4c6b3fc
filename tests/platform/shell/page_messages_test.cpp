/*
 * Feeds hand-made JSON frames to the functions and the class that handle page messages, with no
 * window or page involved. Error reports must come out as a single bounded log line, hook calls as
 * JSON text, and the pieces of a call's bytes as one whole buffer or nothing. For the pieces the
 * order matters: take is called for each piece as it arrives, then finish once with the call's
 * number and size.
 */
#include "platform/shell/page_messages.h"

#include <gtest/gtest.h>

#include "common/codec.h"

namespace tarnik {
namespace {

TEST(PageErrorText, ReportsBecomeOneBoundedLogLine) {
    // A text of nullopt means the frame is no error report at all, unlike a report with nothing
    // usable in it, which still gives "(no message)".
    struct Case {
        const char* name;
        Json frame;
        std::optional<std::string> text;
    };
    // The source goes in brackets with the line after a colon, and a line without a source is left
    // out. Control characters become one space each, so "\r\x1b" turns into two. A token's value
    // is blanked up to the next "&" or quote, keeping the text around it.
    const std::vector<Case> cases = {
        {"full", {{"page_error", {{"message", "boom"}, {"source", "tarnik://localhost/assets/a.js"}, {"line", 7}}}},
         "boom (tarnik://localhost/assets/a.js:7)"},
        {"no line", {{"page_error", {{"message", "boom"}, {"source", "/a.js"}}}}, "boom (/a.js)"},
        {"no source", {{"page_error", {{"message", "unhandled rejection: no"}, {"line", 3}}}},
         "unhandled rejection: no"},
        {"no message", {{"page_error", Json::object()}}, "(no message)"},
        {"query and fragment dropped", {{"page_error", {{"message", "m"}, {"source", "http://h/?token=ab#x"}, {"line", 1}}}},
         "m (http://h/:1)"},
        {"token in the message blanked", {{"page_error", {{"message", "at /ipc?token=0f9e&chat=1 'token=77'"}}}},
         "at /ipc?token=…&chat=1 'token=…'"},
        {"control characters", {{"page_error", {{"message", "a\nb\r\x1b[31mc"}}}}, "a b  [31mc"},
        {"wrong kinds ignored", {{"page_error", {{"message", 5}, {"source", true}, {"line", -1}}}}, "(no message)"},
        {"not a report", {{"id", 1}, {"cmd", "x"}}, std::nullopt},
        {"report not an object", {{"page_error", "boom"}}, std::nullopt},
        {"not an object", Json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as all rows share one check.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_error_text(c.frame), c.text);
    }
}

TEST(PageErrorText, LongReportsAreCutBetweenCharacters) {
    // Two-byte letters: a cut in the middle of one must step back to its start.
    std::string message;
    for (int i = 0; i < 2000; ++i) message += "я";
    // The one-byte "x" puts each two-byte letter at an odd offset, so a cut at an even limit falls
    // inside a letter.
    auto text = page_error_text(Json{{"page_error", {{"message", "x" + message}}}});
    ASSERT_TRUE(text);
    // One byte is given up to step back to the letter's start, then the three-byte "…" is added,
    // so the result may exceed the limit by two bytes.
    EXPECT_EQ(text->size(), kMaxPageErrorBytes - 1 + std::string("…").size());
    EXPECT_EQ(text->substr(text->size() - 3), "…");
    // The last five bytes are a whole letter of two and the mark of three.
    EXPECT_EQ(text->substr(text->size() - 5, 2), "я");
}

TEST(PageHookFrame, CarriesTheNameAndTheTextAsJson) {
    // Compared as exact text, so the keys must come in alphabetical order. The next check parses
    // the result instead, leaving the way quotes are escaped open.
    EXPECT_EQ(page_hook_frame("__trayStatus", "away"), R"({"arg":"away","hook":"__trayStatus"})");
    EXPECT_EQ(Json::parse(page_hook_frame("__x", "a\"b</script>")), (Json{{"hook", "__x"}, {"arg", "a\"b</script>"}}));
}

// The bytes of a call, sent ahead in pieces by the desktop page: gathered in order and
// handed over whole, or refused and forgotten.
TEST(BytesPieces, GathersOneCallInOrderAndRefusesTheRest) {
    // Takes Json for each field, so a row can also hold a value that is out of range or not valid
    // Base64.
    auto piece = [](Json id, Json at, Json total, Json data) {
        return Json{{"piece", id}, {"at", at}, {"total", total}, {"data", data}};
    };
    const std::vector<std::uint8_t> whole{0, 1, 2, 250, 251, 252, 253};
    BytesPieces p;
    // Bytes 0 to 3 go at offset 0 and the other three at offset 4, making the announced 7. take
    // returns a false value even for the piece that completes the call; the bytes come only from
    // finish.
    EXPECT_FALSE(p.take(piece(4, 0, 7, base64_encode(ByteView(whole).first(4)))));
    EXPECT_FALSE(p.take(piece(4, 4, 7, base64_encode(ByteView(whole).subspan(4)))));
    EXPECT_EQ(p.finish(4, 7), std::optional<std::vector<std::uint8_t>>(whole));
    // Taken once: nothing is left for a second call with the same number.
    EXPECT_EQ(p.finish(4, 7), std::nullopt);
    // A call without bytes needs no pieces.
    EXPECT_EQ(p.finish(5, 0), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{}));

    struct Case {
        const char* name;
        std::vector<Json> pieces;
        std::int64_t call;
        std::size_t size;
    };
    const std::string four = base64_encode(ByteView(whole).first(4));
    // Each row breaks one rule. In the first, four bytes are held, so the next piece must start at
    // 4 and one at 5 leaves a gap.
    const Case refused[] = {
        {"a gap", {piece(1, 0, 7, four), piece(1, 5, 7, "AAA")}, 1, 7},
        {"another call's piece", {piece(1, 0, 7, four), piece(2, 4, 7, "AAA")}, 1, 7},
        {"more than announced", {piece(1, 0, 3, four)}, 1, 3},
        {"over the limit", {piece(1, 0, BytesPieces::kMaxBytes + 1, four)}, 1, 4},
        {"not Base64", {piece(1, 0, 7, "not base64!")}, 1, 7},
        {"a malformed frame", {Json{{"piece", 1}, {"at", -1}, {"total", 7}, {"data", four}}}, 1, 7},
        {"fewer bytes than the call says", {piece(1, 0, 7, four)}, 1, 7},
        {"a piece announcing another size", {piece(1, 0, 7, four), piece(1, 4, 8, "AAA")}, 1, 7},
        {"the call of another number", {piece(1, 0, 4, four)}, 2, 4},
    };
    for (const auto& c : refused) {
        BytesPieces q;
        // The results are ignored because some rows consist of pieces that are fine by themselves;
        // only finish shows that the call as a whole is refused.
        for (const auto& f : c.pieces) (void)q.take(f);
        EXPECT_EQ(q.finish(c.call, c.size), std::nullopt) << c.name;
    }
    // Two calls at once, their pieces interleaved.
    BytesPieces r;
    const std::string three = base64_encode(ByteView(whole).subspan(4));
    EXPECT_FALSE(r.take(piece(1, 0, 7, four)));
    EXPECT_FALSE(r.take(piece(2, 0, 4, four)));
    EXPECT_FALSE(r.take(piece(1, 4, 7, three)));
    // Finishing the second call first must leave the first one's pieces in place.
    EXPECT_EQ(r.finish(2, 4)->size(), 4u);
    EXPECT_EQ(r.finish(1, 7), std::optional<std::vector<std::uint8_t>>(whole));
    // A call whose first piece comes again starts afresh (the page reloaded and counts anew).
    EXPECT_FALSE(r.take(piece(3, 0, 7, four)));
    // The new total of 4 replaces the earlier 7, and the four bytes held before are not counted
    // again.
    EXPECT_FALSE(r.take(piece(3, 0, 4, four)));
    EXPECT_EQ(r.finish(3, 4)->size(), 4u);
    // Calls left unfinished make room for new ones, the oldest first.
    BytesPieces s;
    const std::size_t half = BytesPieces::kMaxHeld / 2;
    // Room is counted by announced totals, not by the four bytes each piece carries: two calls of
    // half - 10 fit, and another 100 goes over the limit, so call 1 is dropped.
    EXPECT_FALSE(s.take(piece(1, 0, half - 10, four)));
    EXPECT_FALSE(s.take(piece(2, 0, half - 10, four)));
    EXPECT_FALSE(s.take(piece(3, 0, 100, four)));
    EXPECT_EQ(s.finish(1, 4), std::nullopt);
    // finish compares its size with the bytes gathered, so 4 is accepted although far more was
    // announced.
    EXPECT_EQ(s.finish(2, 4)->size(), 4u);
    EXPECT_EQ(s.finish(3, 4)->size(), 4u);
}

}  // namespace
}  // namespace tarnik
