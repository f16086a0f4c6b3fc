/*
 * Feeds JSON text through a SAX handler that passes the events on to the library's DOM builder
 * while tracking the path of the value being read. A key met again in the same open object is
 * noted as an escaped pointer and parsing goes on, so the caller decides whether the repeat
 * matters. The notes move into the result once the parse has succeeded, and duplicates_under later
 * cuts them down to one subtree.
 */
#include "core/ipc_json.h"

#include <set>

namespace tarnik {
namespace {

// Builds the value and records keys repeated inside one object in one walk over the text: a
// frame may be megabytes, and it is read once.
class DuplicateFinder {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DuplicateFinder(Json& result) : dom_(result, false) {}

    std::vector<std::string> duplicates;
    std::string error;

    bool null() { return value_done() && dom_.null(); }
    bool boolean(bool val) { return value_done() && dom_.boolean(val); }
    bool number_integer(number_integer_t val) { return value_done() && dom_.number_integer(val); }
    bool number_unsigned(number_unsigned_t val) { return value_done() && dom_.number_unsigned(val); }
    bool number_float(number_float_t val, const string_t& text) {
        return value_done() && dom_.number_float(val, text);
    }
    bool string(string_t& val) { return value_done() && dom_.string(val); }
    bool binary(binary_t& val) { return value_done() && dom_.binary(val); }
    bool start_object(std::size_t elements) {
        // child_pointer() is evaluated before the push, so it still sees the enclosing frame. For
        // {"a":[5,{"k":1}]} the frames get "", "/a" and "/a/1".
        frames_.push_back(Frame{true, child_pointer(), {}, {}, 0});
        return dom_.start_object(elements);
    }
    bool key(string_t& val) {
        Frame& f = frames_.back();
        // A third occurrence fails the insert again and is noted again, so the list may hold the
        // same pointer twice.
        if (!f.seen.insert(val).second) duplicates.push_back(json_pointer_child(f.pointer, val));
        f.key = val;
        return dom_.key(val);
    }
    // The frame is popped before the container counts as a finished value, because the index to
    // advance is that of the parent array.
    bool end_object() { return end_container() && dom_.end_object(); }
    bool start_array(std::size_t elements) {
        frames_.push_back(Frame{false, child_pointer(), {}, {}, 0});
        return dom_.start_array(elements);
    }
    bool end_array() { return end_container() && dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
        error = ex.what();
        (void)dom_.parse_error(position, last_token, ex);
        // Returning false stops the parse; the message was saved above because sax_parse itself
        // reports no more than a bool.
        return false;
    }

private:
    struct Frame {
        bool object;
        std::string pointer;
        std::set<std::string> seen;
        std::string key;
        std::size_t index;
    };

    std::string child_pointer() const {
        if (frames_.empty()) return {};
        const Frame& parent = frames_.back();
        return parent.object ? json_pointer_child(parent.pointer, parent.key)
                             : json_pointer_child(parent.pointer, std::to_string(parent.index));
    }
    bool value_done() {
        // Array elements have no key, so finishing one advances the index used for the next
        // pointer. The result is true in both cases, which lets the && in the callers go on to the
        // DOM builder.
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    bool end_container() {
        frames_.pop_back();
        return value_done();
    }

    Dom dom_;
    std::vector<Frame> frames_;
};

}  // namespace

std::string json_pointer_child(std::string_view parent, std::string_view key) {
    std::string out(parent);
    out += '/';
    for (char c : key) {
        // '~' needs its own escape, or a key holding "~1" would read back as '/'. The key "a/b~c"
        // becomes "a~1b~0c".
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> ParsedJson::duplicates_under(std::string_view pointer) const {
    std::vector<std::string> out;
    for (const auto& d : duplicate_keys) {
        // The slash test makes the match end at a whole path step: "/args" takes "/args/x" as "/x"
        // but leaves "/argsx/y" alone. An empty pointer returns every entry unchanged.
        if (d.size() > pointer.size() && d.compare(0, pointer.size(), pointer) == 0 && d[pointer.size()] == '/') {
            out.push_back(d.substr(pointer.size()));
        }
    }
    return out;
}

Result<ParsedJson> parse_json_noting_duplicates(std::string_view text) {
    ParsedJson out;
    DuplicateFinder finder(out.value);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text, &finder);
    } catch (const Json::exception& ex) {
        return fail(ex.what());
    }
    if (!parsed || out.value.is_discarded()) return fail(finder.error.empty() ? "invalid JSON" : finder.error);
    out.duplicate_keys = std::move(finder.duplicates);
    return out;
}

}  // namespace tarnik
