/*
 * Turns page frames into log text or gathered bytes, and builds the hook frames that go the other
 * way. An error report has its source stripped of the query, then tokens blanked over the whole
 * text, then control characters and length dealt with. BytesPieces keeps one gathering per call id
 * in calls_: take() appends decoded pieces strictly by offset, and finish() moves the bytes out
 * and drops the entry. Nothing here locks, so calls on one BytesPieces object must not overlap.
 */
#include "platform/shell/page_messages.h"

#include <algorithm>
#include <cstdint>

#include "common/codec.h"
#include "common/log.h"
#include "common/utf8.h"

namespace tarnik {
namespace {

// The report is the page's own text: keep it on one log line and within bounds, and cut it
// only between UTF-8 sequences.
std::string one_line(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative, fall below
        // 0x20 and become spaces.
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    return utf8_shorten(std::move(out), limit, "…");
}

// The bridge's token may still be named in a message (an address quoted in it): blank it.
std::string without_tokens(std::string text) {
    static constexpr std::string_view kKey = "token=";
    // The key itself stays in place, so the search resumes just past it and cannot find the same
    // one again: "token=ab&x=1" becomes "token=…&x=1".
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
    // A missing or non-string field reads as empty. The view points into the frame's own string,
    // so nothing is copied until the text is built.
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
    // Blanking comes before the cut because "…" takes three bytes in UTF-8 and can lengthen the
    // text when it replaces a shorter token.
    return one_line(without_tokens(std::move(text)), kMaxPageErrorBytes);
}

void log_page_error(const std::string& text) {
    log::app().warn("page error: {}", text);
}

std::string page_hook_frame(std::string_view hook, std::string_view argument) {
    Json frame{{"hook", std::string(hook)}, {"arg", std::string(argument)}};
    // With the replace handler, invalid UTF-8 in an argument becomes U+FFFD; the default handler
    // would throw.
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> BytesPieces::take(const Json& frame) {
    // Accepts an integer in either of the JSON library's representations. A negative one counts as
    // missing, where a plain cast would wrap it to a huge offset.
    auto count = [&frame](const char* key) -> std::optional<std::uint64_t> {
        const auto it = frame.find(key);
        if (it == frame.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        const auto v = it->get<std::int64_t>();
        return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
    };
    const auto id = frame.find("piece");
    const auto data = frame.find("data");
    const auto offset = count("at");
    const auto announced = count("total");
    if (id == frame.end() || !id->is_number_integer() || data == frame.end() || !data->is_string()) {
        return "malformed piece";
    }
    const std::int64_t call = id->get<std::int64_t>();
    auto refuse = [&](const char* reason) {
        calls_.erase(call);
        return std::optional<std::string>(reason);
    };
    if (!offset || !announced) return refuse("malformed piece");
    if (*announced > kMaxBytes) return refuse("bytes over the limit");
    if (*offset == 0) {
        calls_.erase(call);
        // Room for this call: the oldest unfinished calls go first.
        std::size_t held = 0;
        // Announced totals are summed, not the bytes received so far, because each gathering
        // reserves its full total at the start.
        for (const auto& [_, g] : calls_) held += g.total;
        // Two calls of kMaxBytes just fit; a third of that size drops the one with the lowest
        // start number. The loop can always make room, since one call is at most half of kMaxHeld.
        while (held + *announced > kMaxHeld && !calls_.empty()) {
            auto oldest = std::min_element(calls_.begin(), calls_.end(), [](const auto& a, const auto& b) {
                return a.second.started < b.second.started;
            });
            held -= oldest->second.total;
            calls_.erase(oldest);
        }
        Gathering& g = calls_[call];
        // The map is ordered by call id, which says nothing about age once a page counts from one
        // again, so the start number records it.
        g.started = next_++;
        g.total = static_cast<std::size_t>(*announced);
        g.bytes.reserve(g.total);
    }
    auto it = calls_.find(call);
    // The offset must equal the bytes already held: after 3000 bytes only "at":3000 continues the
    // call, and a gap or a repeat is refused. The total must also stay as first announced.
    if (it == calls_.end() || *offset != it->second.bytes.size() || *announced != it->second.total) {
        return refuse("piece out of order");
    }
    auto decoded = base64_decode(data->get_ref<const std::string&>());
    if (!decoded) return refuse("piece not Base64");
    Gathering& g = it->second;
    // Tested before the insert, so the vector never outgrows the room reserved and counted for it.
    if (g.bytes.size() + decoded->size() > g.total) return refuse("bytes over the announced size");
    g.bytes.insert(g.bytes.end(), decoded->begin(), decoded->end());
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> BytesPieces::finish(std::int64_t id, std::size_t size) {
    auto it = calls_.find(id);
    if (it == calls_.end()) {
        // A call without bytes may have sent no piece at all, so zero expected bytes is a success
        // here.
        if (size == 0) return std::vector<std::uint8_t>{};
        return std::nullopt;
    }
    std::vector<std::uint8_t> out = std::move(it->second.bytes);
    // Erased before the size is compared, so an incomplete call does not go on holding room.
    calls_.erase(it);
    if (out.size() != size) return std::nullopt;
    return out;
}

}  // namespace tarnik
