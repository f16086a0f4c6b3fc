#include "platform/shell/page_messages.h"

#include <gtest/gtest.h>

namespace tarnik {
namespace {

TEST(PageErrorText, ReportsBecomeOneBoundedLogLine) {
    struct Case {
        const char* name;
        Json frame;
        std::optional<std::string> text;
    };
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
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_error_text(c.frame), c.text);
    }
}

TEST(PageErrorText, LongReportsAreCutBetweenCharacters) {
    // Two-byte letters: a cut in the middle of one must step back to its start.
    std::string message;
    for (int i = 0; i < 2000; ++i) message += "я";
    auto text = page_error_text(Json{{"page_error", {{"message", "x" + message}}}});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), kMaxPageErrorBytes - 1 + std::string("…").size());
    EXPECT_EQ(text->substr(text->size() - 3), "…");
    EXPECT_EQ(text->substr(text->size() - 5, 2), "я");
}

TEST(PageHookFrame, CarriesTheNameAndTheTextAsJson) {
    EXPECT_EQ(page_hook_frame("__trayStatus", "away"), R"({"arg":"away","hook":"__trayStatus"})");
    EXPECT_EQ(Json::parse(page_hook_frame("__x", "a\"b</script>")), (Json{{"hook", "__x"}, {"arg", "a\"b</script>"}}));
}

}  // namespace
}  // namespace tarnik
