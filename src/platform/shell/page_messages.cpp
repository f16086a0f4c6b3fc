#include "platform/shell/page_messages.h"

#include <algorithm>
#include <cstdint>

#include "common/log.h"

namespace tarnik {
namespace {

// The report is the page's own text: keep it on one log line and within bounds, and cut it
// only between UTF-8 sequences.
std::string one_line(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    if (out.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out += "…";
    }
    return out;
}

// The bridge's token may still be named in a message (an address quoted in it): blank it.
std::string without_tokens(std::string text) {
    static constexpr std::string_view kKey = "token=";
    for (auto at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + kKey.size())) {
        auto end = text.find_first_of("&# \t\n\"'", at + kKey.size());
        if (end == std::string::npos) end = text.size();
        text.replace(at + kKey.size(), end - at - kKey.size(), "…");
    }
    return text;
}

std::string_view without_query(std::string_view url) {
    auto cut = url.find_first_of("?#");
    return cut == std::string_view::npos ? url : url.substr(0, cut);
}

}  // namespace

std::optional<std::string> page_error_text(const Json& frame) {
    if (!frame.is_object()) return std::nullopt;
    auto it = frame.find(kPageErrorKey);
    if (it == frame.end() || !it->is_object()) return std::nullopt;
    const Json& report = *it;
    auto text_of = [&](const char* key) -> std::string_view {
        auto field = report.find(key);
        return field != report.end() && field->is_string() ? std::string_view(field->get_ref<const std::string&>())
                                                           : std::string_view();
    };
    std::string text(text_of("message"));
    if (text.empty()) text = "(no message)";
    std::string_view source = without_query(text_of("source"));
    auto line = report.find("line");
    if (!source.empty()) {
        text += " (";
        text += source;
        // A parsed line number is unsigned, one built in code may be signed: either, if not negative.
        if (line != report.end() && line->is_number_integer() && line->get<std::int64_t>() >= 0) {
            text += ":" + std::to_string(line->get<std::int64_t>());
        }
        text += ")";
    }
    return one_line(without_tokens(std::move(text)), kMaxPageErrorBytes);
}

void log_page_error(const std::string& text) {
    log::app().warn("page error: {}", text);
}

std::string page_hook_frame(std::string_view hook, std::string_view argument) {
    Json frame{{"hook", std::string(hook)}, {"arg", std::string(argument)}};
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarnik
