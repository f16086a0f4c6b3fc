#pragma once
// The user's preferences as the interface reads and writes them: one record over the rows of
// the settings table, one row per field, keyed by the field name.
#include <string>
#include <vector>

#include "core/ipc.h"
#include "common/result.h"
#include "storage/storage.h"

namespace tarnik {

inline constexpr const char* kDefaultTheme = "system";
inline constexpr const char* kDefaultAwayMessage = "Я отошёл — отвечу позже.";
inline constexpr const char* kDefaultDndMessage = "Не беспокоить — отвечу позже.";
inline constexpr const char* kDefaultThemeSkin = "terminal";

struct Settings {
    std::string nickname;
    std::string public_key;
    std::string status;
    std::string status_text;
    bool lan_enabled = true;
    bool notify_sounds = true;
    std::string theme;
    std::string avatar_data;
    std::string custom_id;
    std::string auto_response;
    bool history_enabled = true;
    std::string allow_list;
    std::string deny_list;
    std::string invisible_list;
    std::string ignore_list;
    std::string away_message;
    std::string dnd_message;
    std::string theme_skin;

    bool operator==(const Settings&) const = default;
};

// The 18 keys in field order.
OrderedJson to_json(const Settings& settings);

// Reads the record from an object (all 18 fields, exact names, other keys ignored) or an
// array of 18 values in field order. `duplicate_keys`: keys of the object that the text held
// more than once. Errors are the reader's texts ("missing field `theme_skin`").
Result<Settings> settings_from_json(const Json& value, const std::vector<std::string>& duplicate_keys = {});

// The record from the database, defaults filled in; read errors count as absent.
Settings load_settings(Storage& db);

// Writes the 17 stored keys (not `public_key`; `avatar_data` only when not empty) in one
// transaction. The first failure rolls everything back and is returned.
Status store_settings(Storage& db, const Settings& settings);

}  // namespace tarnik
