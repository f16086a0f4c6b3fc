/*
 * Turns parsed JSON values into plain C++ types, or into a failure that names what was found and
 * what was expected. Integers share one range-checking template and lists another that calls an
 * element reader, while type mismatches get their wording from invalid_type and describe. Kinds
 * are not converted into one another, so 5.0 is refused where an integer is wanted.
 */
#include "core/json_read.h"

#include <limits>

namespace tarnik::json_read {
namespace {

template <class T>
Result<T> integer(const Json& value, const char* expected) {
    // Unsigned goes first because is_number_integer() is true for unsigned values too; read as
    // int64, 18446744073709551615 would turn into -1.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // Comparing as uint64 keeps the full range: 300 read as u8 exceeds 255 and is reported,
        // not cut to 44.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return fail("invalid value: integer `" + std::to_string(v) + "`, expected " + expected);
        }
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        // For unsigned targets the minimum is 0, so -1 fails here. The upper bound is tested for
        // positive values alone, since a negative one cast to uint64 would look huge.
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
            return fail("invalid value: integer `" + std::to_string(v) + "`, expected " + expected);
        }
        return static_cast<T>(v);
    }
    return fail(invalid_type(value, expected));
}

template <class T, class Read>
Result<std::vector<T>> list(const Json& value, Read read) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // The first bad item ends the read with its own message, which doesn't say where in the
        // list it stood.
        TARNIK_TRY_ASSIGN(auto v, read(item));
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            // The replace handler matters: by default dump() throws on invalid UTF-8, and building
            // an error message would then raise an exception.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "byte array";
    }
}

std::string invalid_type(const Json& value, const std::string& expected) {
    return "invalid type: " + describe(value) + ", expected " + expected;
}

Result<std::string> text(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> boolean(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::int64_t> i64(const Json& value) { return integer<std::int64_t>(value, "i64"); }
Result<std::uint32_t> u32(const Json& value) { return integer<std::uint32_t>(value, "u32"); }
Result<std::uint8_t> u8(const Json& value) { return integer<std::uint8_t>(value, "u8"); }

Result<std::vector<std::string>> text_list(const Json& value) { return list<std::string>(value, text); }
Result<std::vector<std::int64_t>> i64_list(const Json& value) { return list<std::int64_t>(value, i64); }
// The bytes of a shell's raw frame arrive as a binary value; the list of numbers is the same
// argument written in JSON.
Result<std::vector<std::uint8_t>> byte_list(const Json& value) {
    // Binary bytes are copied without a check on each; in the number form each item must fit 0 to
    // 255, so [1, 256] fails.
    if (value.is_binary()) return std::vector<std::uint8_t>(value.get_binary().begin(), value.get_binary().end());
    return list<std::uint8_t>(value, u8);
}

}  // namespace tarnik::json_read
