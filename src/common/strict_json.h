#pragma once
// The strict, descriptor-driven record reader shared by envelopes, socket frames and server
// records. A record is described by its field list; reading checks keys, kinds and ranges
// while it walks the raw text, so that repeated keys, missing keys, wrong kinds, numbers out
// of range and deep nesting are refused with a positioned error text
// ("missing field `type` at line 1 column 15").
//
// A record may come as an object (keys in any order, unknown keys skipped) or as an array of
// exactly its field values in field order. The result is a JSON object that holds every
// field of the record under its name, an absent optional value as null, nested records in
// the same normal form, so typed converters on top of it cannot fail.
#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tarnik::strict {

using Json = nlohmann::json;

enum class Kind {
    Text,     // a JSON string
    Int64,    // an integer within the signed 64-bit range
    Int32,    // an integer within the signed 32-bit range
    UInt8,    // an integer from 0 to 255
    Float64,  // any JSON number
    Bool,     // true or false
    Value,    // any JSON value, null included, held parsed (a repeated key keeps its last value)
    Record,   // a nested record (FieldDesc::nested)
    List,     // an array of records (FieldDesc::nested)
};

struct RecordDesc;

struct FieldDesc {
    std::string_view name;
    Kind kind;
    // An optional field may be left out or given as null; a required one given as null is a
    // type error.
    bool optional = false;
    const RecordDesc* nested = nullptr;
};

struct RecordDesc {
    std::string_view name;  // as errors name it: "struct <name>"
    std::vector<FieldDesc> fields;
};

// Arrays and objects nested this deep or deeper are refused ("recursion limit exceeded").
inline constexpr int kMaxDepth = 128;

// The whole text must be one record, optionally surrounded by JSON white space.
Result<Json> read_record(std::string_view text, const RecordDesc& record);
// The same rules over a value parsed before; errors carry no position.
Result<Json> read_record_value(const Json& value, const RecordDesc& record);
// A JSON array of records; the result is a JSON array of normal-form records.
Result<Json> read_record_list(std::string_view text, const RecordDesc& record);
Result<Json> read_record_list_value(const Json& value, const RecordDesc& record);

// Any JSON value under the same syntax rules and depth limit; a repeated key keeps its last
// value. Numbers are held as unsigned, signed or floating values.
Result<Json> parse_value(std::string_view text);

}  // namespace tarnik::strict
