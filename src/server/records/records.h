#pragma once
// Records exchanged with the server: the socket frame, the link status, and the reading and
// writing rules that every server record type follows.
//
// A record type R joins these rules by providing
//   static const strict::RecordDesc& descriptor();            its fields, in order
//   static R from_normal(const strict::Json& normal);          from the strict reader's form
//   nlohmann::ordered_json to_json() const;                    every field, in field order
// (the last only for records that are written). Reading goes through the strict reader:
// duplicate keys, missing or mistyped fields, numbers out of range and deep nesting are
// refused with the reader's error text, and nothing is partly read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/strict_json.h"

namespace tarnik {

// One WebSocket text frame. Only read: outgoing frames are assembled as plain JSON objects.
struct WsEnvelope {
    std::string type;        // snake_case frame type, case kept as received
    nlohmann::json payload;  // any JSON value, null included

    static const strict::RecordDesc& descriptor();
    static WsEnvelope from_normal(const strict::Json& normal);
};

// The state of the server link as the interface sees it. Only written.
struct ServerStatus {
    bool connected = false;
    bool authenticated = false;
    std::optional<std::string> public_key;

    static const strict::RecordDesc& descriptor();
    static ServerStatus from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

// Compact JSON text; text that is not valid UTF-8 is written with U+FFFD, so writing never
// fails. Non-ASCII characters are written as they are.
std::string write_json_text(const nlohmann::ordered_json& value);

inline nlohmann::ordered_json optional_text_json(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

template <class R>
Result<R> read_server_record(std::string_view text) {
    TARNIK_TRY_ASSIGN(auto normal, strict::read_record(text, R::descriptor()));
    return R::from_normal(normal);
}

template <class R>
Result<R> read_server_record_value(const nlohmann::json& value) {
    TARNIK_TRY_ASSIGN(auto normal, strict::read_record_value(value, R::descriptor()));
    return R::from_normal(normal);
}

template <class R>
std::vector<R> records_from_normal_list(const strict::Json& list) {
    std::vector<R> out;
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(R::from_normal(item));
    return out;
}

template <class R>
Result<std::vector<R>> read_server_record_list(std::string_view text) {
    TARNIK_TRY_ASSIGN(auto normal, strict::read_record_list(text, R::descriptor()));
    return records_from_normal_list<R>(normal);
}

template <class R>
Result<std::vector<R>> read_server_record_list_value(const nlohmann::json& value) {
    TARNIK_TRY_ASSIGN(auto normal, strict::read_record_list_value(value, R::descriptor()));
    return records_from_normal_list<R>(normal);
}

template <class R>
std::string write_server_record(const R& record) {
    return write_json_text(record.to_json());
}

template <class R>
std::string write_server_record_list(const std::vector<R>& records) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : records) list.push_back(r.to_json());
    return write_json_text(list);
}

}  // namespace tarnik
