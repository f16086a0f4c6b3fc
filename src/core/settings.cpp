/*
 * Moves the settings record between the struct, its JSON forms and the database rows. One table of
 * names and member pointers drives all four directions, so its order is also that of the array
 * form and of the writes. Reading JSON is strict and stops at the first wrong type or repeated
 * field, whereas loading from the database is lenient and puts a default where a row is absent or
 * unreadable. Storing accepts the record as it is, without checking the texts.
 */
#include "core/settings.h"

#include <array>
#include <string_view>
#include <variant>

#include "core/json_read.h"
#include "common/log.h"
#include "storage/transaction.h"

namespace tarnik {
namespace {

using TextField = std::string Settings::*;
using BoolField = bool Settings::*;

// The variant tells text from switch, and code that walks the table treats whatever is not a
// TextField as a bool. The fallback is applied by load_settings alone: an empty "theme" sent as
// JSON stays empty in the record, is stored empty, and reads back as "system" at the next load.
struct Field {
    const char* name;
    std::variant<TextField, BoolField> member;
    // Texts whose empty or absent value reads back as this default.
    const char* fallback = nullptr;
};

// Field order: the order of the JSON form and of the array form.
const std::array<Field, 18> kFields{{
    {"nickname", &Settings::nickname},
    {"public_key", &Settings::public_key},
    {"status", &Settings::status},
    {"status_text", &Settings::status_text},
    {"lan_enabled", &Settings::lan_enabled},
    {"notify_sounds", &Settings::notify_sounds},
    {"theme", &Settings::theme, kDefaultTheme},
    {"avatar_data", &Settings::avatar_data},
    {"custom_id", &Settings::custom_id},
    {"auto_response", &Settings::auto_response},
    {"history_enabled", &Settings::history_enabled},
    {"allow_list", &Settings::allow_list},
    {"deny_list", &Settings::deny_list},
    {"invisible_list", &Settings::invisible_list},
    {"ignore_list", &Settings::ignore_list},
    {"away_message", &Settings::away_message, kDefaultAwayMessage},
    {"dnd_message", &Settings::dnd_message, kDefaultDndMessage},
    {"theme_skin", &Settings::theme_skin, kDefaultThemeSkin},
}};

constexpr const char* kExpectedSettings = "struct Settings";
// The number is written out in the text and has to follow the size of kFields, which is what the
// length check compares with.
constexpr const char* kExpectedSettingsArray = "struct Settings with 18 elements";

Status read_field(const Field& field, const Json& value, Settings& out) {
    // get_if yields a pointer to the member pointer, hence the two stars: one reaches the member
    // pointer, the other belongs to the .* access.
    if (auto text_member = std::get_if<TextField>(&field.member)) {
        TARNIK_TRY_ASSIGN(out.**text_member, json_read::text(value));
    } else {
        TARNIK_TRY_ASSIGN(out.*std::get<BoolField>(field.member), json_read::boolean(value));
    }
    return {};
}

bool is_field_name(std::string_view name) {
    for (const auto& f : kFields) {
        if (name == f.name) return true;
    }
    return false;
}

// "/a~1b" -> "a/b"; nested pointers ("/a/b") are not keys of this object.
std::optional<std::string> top_level_key(std::string_view pointer) {
    // The empty pointer means the whole document and names no key, while "/" is valid and gives
    // the empty key.
    if (pointer.empty() || pointer[0] != '/') return std::nullopt;
    std::string key;
    for (std::size_t i = 1; i < pointer.size(); ++i) {
        char c = pointer[i];
        if (c == '/') return std::nullopt;
        if (c == '~' && i + 1 < pointer.size()) {
            // Both characters of an escape are consumed at once, so "~01" decodes to "~1" and not
            // on to '/'. A lone '~' at the end is kept as it is.
            key += pointer[++i] == '1' ? '/' : '~';
        } else {
            key += c;
        }
    }
    return key;
}

}  // namespace

OrderedJson to_json(const Settings& settings) {
    OrderedJson out = OrderedJson::object();
    for (const auto& f : kFields) {
        if (auto text_member = std::get_if<TextField>(&f.member)) {
            out[f.name] = settings.**text_member;
        } else {
            out[f.name] = settings.*std::get<BoolField>(f.member);
        }
    }
    return out;
}

Result<Settings> settings_from_json(const Json& value, const std::vector<std::string>& duplicate_keys) {
    Settings out;
    if (value.is_array()) {
        // Checking the length first keeps value[i] in range for the loop below; a short array is
        // refused, not padded with defaults.
        if (value.size() != kFields.size()) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected " + kExpectedSettingsArray);
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            TARNIK_TRY(read_field(kFields[i], value[i], out));
        }
        return out;
    }
    if (!value.is_object()) return fail(json_read::invalid_type(value, kExpectedSettings));

    // The pointers must be relative to this object. "/theme" is refused, but
    // "/args/settings/theme" would count as nested and pass, as would a repeated key that is no
    // field.
    for (const auto& pointer : duplicate_keys) {
        auto key = top_level_key(pointer);
        if (key && is_field_name(*key)) return fail("duplicate field `" + *key + "`");
    }
    // A missing field is only remembered here, so a wrong type anywhere in the table is reported
    // ahead of it. With several missing, the first in table order is named.
    const char* missing = nullptr;
    for (const auto& f : kFields) {
        auto it = value.find(f.name);
        if (it == value.end()) {
            if (!missing) missing = f.name;
            continue;
        }
        TARNIK_TRY(read_field(f, *it, out));
    }
    if (missing) return fail(std::string("missing field `") + missing + "`");
    return out;
}

Settings load_settings(Storage& db) {
    Settings out;
    for (const auto& f : kFields) {
        auto stored = db.get_setting(f.name);
        // A failed read is logged and then handled like an absent row, so one bad row does not
        // cost the user the other settings.
        if (!stored) log::storage().warn("settings: cannot read {}: {}", f.name, stored.error());
        const std::optional<std::string> text = stored ? *stored : std::nullopt;
        if (auto text_member = std::get_if<TextField>(&f.member)) {
            if (f.fallback && (!text || text->empty())) {
                out.**text_member = f.fallback;
            } else {
                out.**text_member = text.value_or("");
            }
        } else {
            // Only the exact text "false" switches a flag off; an absent, empty or odd value such
            // as "0" reads as true, in line with the defaults in the struct.
            out.*std::get<BoolField>(f.member) = !(text && *text == "false");
        }
    }
    return out;
}

Status store_settings(Storage& db, const Settings& settings) {
    // Rows written below count once commit() succeeds, which is why its status is the function's
    // result.
    TARNIK_TRY_ASSIGN(auto tx, Transaction::begin(db));
    for (const auto& f : kFields) {
        std::string_view name = f.name;
        // The public key is the identity commands' to write.
        if (name == "public_key") continue;
        std::string value;
        if (auto text_member = std::get_if<TextField>(&f.member)) {
            value = settings.**text_member;
            // An empty avatar means "unchanged": the interface sends it when no new one was picked.
            if (name == "avatar_data" && value.empty()) continue;
        } else {
            // The spelling must stay in step with load_settings, which compares with "false"
            // letter for letter.
            value = settings.*std::get<BoolField>(f.member) ? "true" : "false";
        }
        TARNIK_TRY(db.set_setting(f.name, value));
    }
    return tx.commit();
}

}  // namespace tarnik
