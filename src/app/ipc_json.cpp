/*
 * Parses JSON text and also notes which object keys were repeated, which the parsed value can no
 * longer show. A first, event-driven pass keeps a stack of open containers, so that each repeat
 * can be recorded as a JSON pointer; a second pass over the same text builds the value. The
 * repeats can then be asked for below one pointer, with paths relative to it.
 */
#include "app/ipc_json.h"

#include <set>

namespace tarnik {
namespace {

// Walks the text once and records keys repeated inside one object.
class DuplicateFinder : public nlohmann::json_sax<Json> {
public:
    std::vector<std::string> duplicates;

    bool null() override { return value_done(); }
    bool boolean(bool) override { return value_done(); }
    bool number_integer(number_integer_t) override { return value_done(); }
    bool number_unsigned(number_unsigned_t) override { return value_done(); }
    bool number_float(number_float_t, const string_t&) override { return value_done(); }
    bool string(string_t&) override { return value_done(); }
    bool binary(binary_t&) override { return value_done(); }
    bool start_object(std::size_t) override {
        // The pointer is worked out before the push, while the top frame is still the parent.
        frames_.push_back(Frame{true, child_pointer(), {}, {}, 0});
        return true;
    }
    bool key(string_t& val) override {
        Frame& f = frames_.back();
        // Each occurrence after the first is recorded, so a key given three times is listed twice.
        if (!f.seen.insert(val).second) duplicates.push_back(json_pointer_child(f.pointer, val));
        f.key = val;
        return true;
    }
    bool end_object() override { return end_container(); }
    bool start_array(std::size_t) override {
        frames_.push_back(Frame{false, child_pointer(), {}, {}, 0});
        return true;
    }
    bool end_array() override { return end_container(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

    std::string error;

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
        // Only arrays count their values: in `[1,{"a":1,"a":2}]` the number moves the index to 1,
        // and the repeat is recorded as /1/a.
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    bool end_container() {
        // Popped first, so that the closed container counts as one finished value of its parent.
        frames_.pop_back();
        return value_done();
    }

    std::vector<Frame> frames_;
};

}  // namespace

std::string json_pointer_child(std::string_view parent, std::string_view key) {
    std::string out(parent);
    out += '/';
    // Escaping keeps a key such as `a/b` one step of the path, as `a~1b`, instead of two.
    for (char c : key) {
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
        // The slash test keeps /ab/c out when the pointer is /a, while /a/b is returned as /b. A
        // repeat of the pointer's own key is left out too.
        if (d.size() > pointer.size() && d.compare(0, pointer.size(), pointer) == 0 && d[pointer.size()] == '/') {
            out.push_back(d.substr(pointer.size()));
        }
    }
    return out;
}

Result<ParsedJson> parse_json_noting_duplicates(std::string_view text) {
    DuplicateFinder finder;
    if (!Json::sax_parse(text, &finder)) return fail(finder.error.empty() ? "invalid JSON" : finder.error);
    ParsedJson out;
    try {
        out.value = Json::parse(text);
    } catch (const Json::exception& ex) {
        return fail(ex.what());
    }
    out.duplicate_keys = std::move(finder.duplicates);
    return out;
}

}  // namespace tarnik
