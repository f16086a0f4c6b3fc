/*
 * Reads JSON against a record description and returns it in one normal shape: an object with each
 * declared field, null standing for an absent optional one. Text goes through a single-pass reader
 * that checks kinds while it parses and stops at the first failure with its line and column.
 * Values already parsed go through a recursive walk of the same descriptions, whose errors carry
 * no position. Both share the scalar checks, the normal form and the wording of type errors, and
 * both take a record as an object or as an array of its fields in declared order.
 */
#include "common/strict_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "common/codec.h"
#include "common/utf8.h"

namespace tarnik::strict {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// How a float is named in errors: shortest round-trip digits, always with a decimal point.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The longest fixed notation of a finite double stays under 330 characters (about 324 decimals
    // for the tiniest ones), so 512 bytes are enough.
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc{}) return "?";
    std::string s(buf, end);
    // Whole values come out of to_chars without a point: 3 becomes `3.0`, so that a float in an
    // error is not mistaken for an integer.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// "what was found" of a type or value error.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Kept apart from the signed case because a value above 9223372036854775807 would turn
        // negative if fetched as int64.
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + string_literal(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// The part after "expected" in an error. Kind::Record reads `nested` here, so a record field must
// carry its description.
std::string expected_of(const FieldDesc& f) {
    switch (f.kind) {
        case Kind::Text: return "a string";
        case Kind::Int64: return "i64";
        case Kind::Int32: return "i32";
        case Kind::UInt8: return "u8";
        case Kind::Float64: return "f64";
        case Kind::Bool: return "a boolean";
        case Kind::Value: return "any valid JSON value";
        case Kind::Record: return "struct " + std::string(f.nested->name);
        case Kind::List: return "a sequence";
    }
    return "a value";
}

// For a value of the wrong JSON kind, such as text where a number belongs; value_error is for the
// right kind outside its range.
std::string type_error(const Json& found, const std::string& expected) {
    return "invalid type: " + describe(found) + ", expected " + expected;
}

std::string value_error(const Json& found, const std::string& expected) {
    return "invalid value: " + describe(found) + ", expected " + expected;
}

// Used for the array form, where position stands for the field name and the number of elements
// therefore matters.
std::string struct_length(const RecordDesc& r) {
    return "struct " + std::string(r.name) + " with " + std::to_string(r.fields.size()) + " elements";
}

// Checks a scalar already parsed against its field kind; used by both readers.
std::optional<std::string> check_scalar(const Json& v, const FieldDesc& f) {
    const std::string exp = expected_of(f);
    switch (f.kind) {
        case Kind::Text:
            if (!v.is_string()) return type_error(v, exp);
            return std::nullopt;
        case Kind::Bool:
            if (!v.is_boolean()) return type_error(v, exp);
            return std::nullopt;
        case Kind::Float64:
            if (!v.is_number()) return type_error(v, exp);
            return std::nullopt;
        case Kind::Int64:
        case Kind::Int32:
        case Kind::UInt8: {
            // The library counts signed and unsigned storage alike as integers, so `1.0` for an
            // Int64 field is a type error although its value is whole.
            if (!v.is_number_integer()) return type_error(v, exp);  // floats included
            // The bounds start at the Int64 range and are narrowed for the smaller kinds. `lo` is
            // signed and `hi` unsigned, so each is compared with a number of its own signedness.
            std::int64_t lo = std::numeric_limits<std::int64_t>::min();
            std::uint64_t hi = std::numeric_limits<std::int64_t>::max();
            if (f.kind == Kind::Int32) {
                lo = std::numeric_limits<std::int32_t>::min();
                hi = std::numeric_limits<std::int32_t>::max();
            } else if (f.kind == Kind::UInt8) {
                lo = 0;
                hi = 255;
            }
            if (v.is_number_unsigned()) {
                // 300 for a UInt8 field ends here as "invalid value: integer `300`, expected u8".
                if (v.get<std::uint64_t>() > hi) return value_error(v, exp);
            } else {
                const auto n = v.get<std::int64_t>();
                // The sign is tested before the cast: -5 as unsigned is 18446744073709551611 and
                // would exceed `hi` even where -5 is in range, as for Int32.
                if (n < lo || (n >= 0 && static_cast<std::uint64_t>(n) > hi)) return value_error(v, exp);
            }
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Normal form of a checked scalar: integers kept signed so converters read them uniformly.
Json normal_scalar(const Json& v, const FieldDesc& f) {
    // Relies on check_scalar having run first: its upper limit of 9223372036854775807 is what
    // keeps this cast from changing the number.
    if ((f.kind == Kind::Int64 || f.kind == Kind::Int32 || f.kind == Kind::UInt8) && v.is_number_unsigned()) {
        return Json(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    }
    // An integer written for a float field changes its storage here, 7 becoming 7.0.
    if (f.kind == Kind::Float64) return Json(v.get<double>());
    return v;
}

// ---------------------------------------------------------------------------------------
// Reading from text.

class TextReader {
public:
    // Keeps only a view, so the text must outlive the reader. One reader serves one read: the
    // position moves forward only, and after a failure neither it nor the depth count is restored.
    explicit TextReader(std::string_view text) : s_(text) {}

    Result<Json> whole_record(const RecordDesc& r) {
        // A made-up field that is not optional lets the top level share the path of nested
        // records, so a bare `null` is refused as a type error.
        FieldDesc top{r.name, Kind::Record, false, &r};
        TARNIK_TRY_ASSIGN(auto v, field(top));
        if (auto e = finish()) return fail(*e);
        return v;
    }

    Result<Json> whole_list(const RecordDesc& r) {
        // With Kind::List, `nested` describes the elements, not the list.
        FieldDesc top{r.name, Kind::List, false, &r};
        TARNIK_TRY_ASSIGN(auto v, field(top));
        if (auto e = finish()) return fail(*e);
        return v;
    }

    Result<Json> whole_value() {
        TARNIK_TRY_ASSIGN(auto v, any());
        if (auto e = finish()) return fail(*e);
        return v;
    }

private:
    std::string_view s_;
    // Index of the next unread byte, and so also the number of bytes consumed.
    std::size_t i_ = 0;
    // enter() lowers this and fails when it reaches zero, so kMaxDepth - 1 nested arrays and
    // objects pass and the next one is refused.
    int remaining_depth_ = kMaxDepth;

    std::string at(std::size_t index, std::string_view msg) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        return std::string(msg) + " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
    }
    // Position of the last byte consumed.
    std::string error(std::string_view msg) const { return at(i_, msg); }
    // Position including the byte looked at.
    std::string peek_error(std::string_view msg) const { return at(std::min(s_.size(), i_ + 1), msg); }

    // Consumes the whitespace but not the byte it returns, so a caller can choose by that byte and
    // then step over it. No value means the text has ended.
    std::optional<char> peek_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i_;
                continue;
            }
            return c;
        }
        return std::nullopt;
    }

    std::optional<std::string> finish() {
        // `{} {}` fails here at the second opening brace, column 4.
        if (peek_ws()) return peek_error(kTrailingCharacters);
        return std::nullopt;
    }

    // Matches the rest of a keyword whose first letter is already consumed. A wrong byte is
    // consumed too, so that the column covers it: `nul1` fails at column 4, while `nul` reports
    // the end of input at column 3.
    std::optional<std::string> ident(std::string_view rest) {
        for (char c : rest) {
            if (i_ >= s_.size()) return error(kEofValue);
            if (s_[i_] != c) {
                ++i_;
                return error(kExpectedIdent);
            }
            ++i_;
        }
        return std::nullopt;
    }

    // Called while the opening bracket is still unread; each success is paired with leave() after
    // the closing one. Failing paths skip leave(), since an error ends the whole read.
    std::optional<std::string> enter() {
        if (--remaining_depth_ == 0) return error(kRecursionLimit);
        return std::nullopt;
    }
    void leave() { ++remaining_depth_; }

    // Returns 0 to 0xffff, -2 when the text ends too early, or -1 for a byte that is no hex digit,
    // which is already consumed. Both failures are negative, so callers must test for -2 first.
    int hex4() {
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return -2;
            const char c = s_[i_++];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // Expects a code point up to 0x10ffff that is no surrogate, which string() ensures. The lead
    // byte holds the high bits and each further byte six more: 0xe9 gives c3 a9.
    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // After the opening quote.
    Result<std::string> string() {
        std::string out;
        while (true) {
            if (i_ >= s_.size()) return fail(error(kEofString));
            const char c = s_[i_];
            const auto u = static_cast<std::uint8_t>(c);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) return fail(error(kEofString));
                const char e = s_[i_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        int n = hex4();
                        if (n == -2) return fail(error(kEofString));
                        if (n < 0) return fail(error(kInvalidEscape));
                        std::uint32_t cp = static_cast<std::uint32_t>(n);
                        // A low surrogate is valid only as the second half of a pair, so it may
                        // not come first.
                        if (cp >= 0xdc00 && cp <= 0xdfff) return fail(error(kLoneSurrogate));
                        if (cp >= 0xd800 && cp <= 0xdbff) {
                            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                                // Takes the byte that broke the pair into the column, unless the
                                // text has ended.
                                if (i_ < s_.size()) ++i_;
                                return fail(error(kEndOfHexEscape));
                            }
                            i_ += 2;
                            const int n2 = hex4();
                            if (n2 == -2) return fail(error(kEofString));
                            if (n2 < 0) return fail(error(kInvalidEscape));
                            if (n2 < 0xdc00 || n2 > 0xdfff) return fail(error(kLoneSurrogate));
                            cp = (((cp - 0xd800) << 10) | (static_cast<std::uint32_t>(n2) - 0xdc00)) + 0x10000;
                        }
                        put_utf8(out, cp);
                        break;
                    }
                    default: return fail(error(kInvalidEscape));
                }
                continue;
            }
            // JSON allows these characters only as escapes, so a raw tab or line break inside a
            // string is refused.
            if (u < 0x20) {
                ++i_;
                return fail(error(kControlChar));
            }
            if (u < 0x80) {
                out += c;
                ++i_;
                continue;
            }
            // Bytes from 0x80 up must form a valid UTF-8 sequence. A length of 0 marks a bad one;
            // otherwise the sequence is copied unchanged.
            const std::size_t n = utf8_decode_at(s_, i_);
            if (n == 0) {
                ++i_;
                return fail(error(kInvalidCodePoint));
            }
            out.append(s_.substr(i_, n));
            i_ += n;
        }
    }

    // At '-' or a digit.
    Result<Json> number() {
        // Walks the JSON grammar first and converts afterwards, because strtod alone would also
        // take forms that JSON refuses, such as `1.` or hexadecimal.
        const std::size_t start = i_;
        bool negative = false;
        if (s_[i_] == '-') {
            negative = true;
            ++i_;
        }
        auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
        if (i_ >= s_.size()) return fail(error(kEofValue));
        if (!digit()) {
            ++i_;
            return fail(error(kInvalidNumber));
        }
        if (s_[i_] == '0') {
            ++i_;
            // A leading zero must stand alone: `01` is refused at column 2, while `0`, `0.5` and
            // `0e1` go on.
            if (digit()) return fail(peek_error(kInvalidNumber));
        } else {
            while (digit()) ++i_;
        }
        bool is_float = false;
        if (i_ < s_.size() && s_[i_] == '.') {
            is_float = true;
            ++i_;
            // At least one digit must follow the point. A text that ends here is reported as end
            // of input, not as an invalid number; the exponent below follows the same rule.
            if (!digit()) {
                if (i_ >= s_.size()) return fail(error(kEofValue));
                ++i_;
                return fail(error(kInvalidNumber));
            }
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digit()) {
                if (i_ >= s_.size()) return fail(error(kEofValue));
                ++i_;
                return fail(error(kInvalidNumber));
            }
            while (digit()) ++i_;
        }
        const std::string text(s_.substr(start, i_ - start));
        if (!is_float) {
            const char* b = text.data() + (negative ? 1 : 0);
            std::uint64_t mag = 0;
            auto [p, ec] = std::from_chars(b, text.data() + text.size(), mag);
            // Overflow shows in `ec`: 18446744073709551616 does not fit and falls through to the
            // float conversion, after which an integer field refuses it as a floating point.
            if (ec == std::errc{} && p == text.data() + text.size()) {
                if (!negative) return Json(mag);
                // The limit is one above the int64 maximum so that -9223372036854775808 still
                // fits. The unsigned subtraction wraps to the bit pattern of the negative number,
                // which the cast then reads as signed.
                if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                    return Json(static_cast<std::int64_t>(0 - mag));
                }
            }
        }
        // Integers beyond 64 bits are held as floats, as fractions and exponents are.
        const double d = std::strtod(text.c_str(), nullptr);
        // `1e999` becomes infinity, which JSON cannot express, so it is refused and not stored.
        if (std::isinf(d)) return fail(error(kNumberOutOfRange));
        return Json(d);
    }

    // Parses and describes a value that does not fit the expected kind.
    std::string invalid_type(const std::string& expected) {
        // The misfit is read before it is described, so a syntax error inside it takes precedence:
        // `tru` where a string belongs reports the end of input. Whatever is found, the returned
        // text is an error.
        const auto c = peek_ws();
        if (!c) return peek_error(kEofValue);
        Json found;
        switch (*c) {
            case 'n':
                ++i_;
                if (auto e = ident("ull")) return *e;
                found = nullptr;
                break;
            case 't':
                ++i_;
                if (auto e = ident("rue")) return *e;
                found = true;
                break;
            case 'f':
                ++i_;
                if (auto e = ident("alse")) return *e;
                found = false;
                break;
            case '"': {
                ++i_;
                auto str = string();
                if (!str) return str.error();
                found = std::move(*str);
                break;
            }
            // Containers are named by kind alone and not read any further, so the position given
            // lies just before the bracket.
            case '[': return error(type_error(Json::array(), expected));
            case '{': return error(type_error(Json::object(), expected));
            default:
                if (*c == '-' || (*c >= '0' && *c <= '9')) {
                    auto n = number();
                    if (!n) return n.error();
                    found = std::move(*n);
                    break;
                }
                return peek_error(kExpectedValue);
        }
        return error(type_error(found, expected));
    }

    // Reads one value of whatever kind, with no description to hold it to. Arrays and objects
    // recurse, and enter() bounds how deep.
    Result<Json> any() {
        const auto c = peek_ws();
        if (!c) return fail(peek_error(kEofValue));
        switch (*c) {
            case 'n':
                ++i_;
                if (auto e = ident("ull")) return fail(*e);
                return Json(nullptr);
            case 't':
                ++i_;
                if (auto e = ident("rue")) return fail(*e);
                return Json(true);
            case 'f':
                ++i_;
                if (auto e = ident("alse")) return fail(*e);
                return Json(false);
            case '"': {
                ++i_;
                TARNIK_TRY_ASSIGN(auto str, string());
                return Json(std::move(str));
            }
            case '[': {
                if (auto e = enter()) return fail(*e);
                ++i_;
                Json arr = Json::array();
                bool first = true;
                while (true) {
                    // seq_next leaves the closing bracket unread, hence the single step after the
                    // loop.
                    TARNIK_TRY_ASSIGN(bool more, seq_next(first));
                    if (!more) break;
                    first = false;
                    TARNIK_TRY_ASSIGN(auto v, any());
                    arr.push_back(std::move(v));
                }
                ++i_;  // ']'
                leave();
                return arr;
            }
            case '{': {
                if (auto e = enter()) return fail(*e);
                ++i_;
                Json obj = Json::object();
                bool first = true;
                while (true) {
                    TARNIK_TRY_ASSIGN(auto key, map_next_key(first));
                    if (!key) break;
                    first = false;
                    if (auto e = colon()) return fail(*e);
                    TARNIK_TRY_ASSIGN(auto v, any());
                    obj[*key] = std::move(v);  // a repeated key keeps its last value
                }
                ++i_;  // '}'
                leave();
                return obj;
            }
            default:
                if (*c == '-' || (*c >= '0' && *c <= '9')) return number();
                return fail(peek_error(kExpectedValue));
        }
    }

    // Before an array element: true when one follows, false at ']' (not consumed).
    Result<bool> seq_next(bool first) {
        // After a comma at the end of the text the answer is still true, which leaves the error to
        // the element's reader: `[1` is an unfinished list, `[1,` a missing value.
        auto c = peek_ws();
        if (!c) return fail(peek_error(kEofList));
        if (*c == ']') return false;
        if (!first) {
            if (*c != ',') return fail(peek_error(kExpectedListCommaOrEnd));
            ++i_;
            c = peek_ws();
            if (c && *c == ']') return fail(peek_error(kTrailingComma));
        }
        return true;
    }

    // Before an object key: the key, or none at '}' (not consumed).
    Result<std::optional<std::string>> map_next_key(bool first) {
        auto c = peek_ws();
        if (!c) return fail(peek_error(kEofObject));
        // An empty optional means that the object closes here. The key `""` is different: it comes
        // back as a present but empty string.
        if (*c == '}') return std::optional<std::string>{};
        if (!first) {
            if (*c != ',') return fail(peek_error(kExpectedObjectCommaOrEnd));
            ++i_;
            c = peek_ws();
            // Once a comma has been read, the end of the text is reported as a missing value and
            // not as an unfinished object.
            if (!c) return fail(peek_error(kEofValue));
            if (*c == '}') return fail(peek_error(kTrailingComma));
        }
        if (*c != '"') return fail(peek_error(kKeyMustBeString));
        ++i_;
        TARNIK_TRY_ASSIGN(auto key, string());
        return std::optional<std::string>{std::move(key)};
    }

    // Runs right after a key's closing quote and leaves the position at the value, where
    // whitespace may still follow.
    std::optional<std::string> colon() {
        const auto c = peek_ws();
        if (!c) return peek_error(kEofObject);
        if (*c != ':') return peek_error(kExpectedColon);
        ++i_;
        return std::nullopt;
    }

    Result<Json> field(const FieldDesc& f) {
        const auto c = peek_ws();
        if (!c) return fail(peek_error(kEofValue));
        // An optional field takes `null` whatever its kind. A required Kind::Value field also
        // accepts it, through any(), but unlike an optional one it may not be left out.
        if (f.optional && *c == 'n') {
            ++i_;
            if (auto e = ident("ull")) return fail(*e);
            return Json(nullptr);
        }
        switch (f.kind) {
            case Kind::Value: return any();
            case Kind::Text:
                if (*c != '"') return fail(invalid_type(expected_of(f)));
                ++i_;
                {
                    TARNIK_TRY_ASSIGN(auto str, string());
                    return Json(std::move(str));
                }
            case Kind::Bool:
            case Kind::Int64:
            case Kind::Int32:
            case Kind::UInt8:
            case Kind::Float64: {
                const bool numeric = f.kind != Kind::Bool;
                // The first byte settles whether the kind can fit. Past these two tests any()
                // yields a number for a numeric kind and a boolean for Bool, or a syntax error, so
                // check_scalar has only floats and ranges left to refuse.
                const bool starts_number = *c == '-' || (*c >= '0' && *c <= '9');
                if (numeric && !starts_number) return fail(invalid_type(expected_of(f)));
                if (!numeric && *c != 't' && *c != 'f') return fail(invalid_type(expected_of(f)));
                TARNIK_TRY_ASSIGN(auto v, any());
                if (auto e = check_scalar(v, f)) return fail(error(*e));
                return normal_scalar(v, f);
            }
            case Kind::Record:
                // Both forms end as the same object: for integer fields a and b, `{"b":2,"a":1}`
                // and `[1,2]` read alike.
                if (*c == '{') return object_record(*f.nested);
                if (*c == '[') return array_record(*f.nested);
                return fail(invalid_type(expected_of(f)));
            case Kind::List: {
                if (*c != '[') return fail(invalid_type(expected_of(f)));
                if (auto e = enter()) return fail(*e);
                ++i_;
                Json arr = Json::array();
                // Elements are records and not optional, so a `null` among them is refused.
                FieldDesc element{f.name, Kind::Record, false, f.nested};
                bool first = true;
                while (true) {
                    TARNIK_TRY_ASSIGN(bool more, seq_next(first));
                    if (!more) break;
                    first = false;
                    TARNIK_TRY_ASSIGN(auto v, field(element));
                    arr.push_back(std::move(v));
                }
                ++i_;
                leave();
                return arr;
            }
        }
        return fail(error(kExpectedValue));
    }

    Result<Json> object_record(const RecordDesc& r) {
        if (auto e = enter()) return fail(*e);
        ++i_;
        // One slot per declared field, which makes the order in the text irrelevant and reveals
        // repeats. A slot holding JSON null counts as filled, so a second `null` for the same
        // field is still a duplicate.
        std::vector<std::optional<Json>> values(r.fields.size());
        bool first = true;
        while (true) {
            TARNIK_TRY_ASSIGN(auto key, map_next_key(first));
            if (!key) break;
            first = false;
            // The number of fields, one past the last index, stands for a key that the description
            // does not know.
            std::size_t index = r.fields.size();
            for (std::size_t k = 0; k < r.fields.size(); ++k) {
                if (r.fields[k].name == *key) {
                    index = k;
                    break;
                }
            }
            // Tested before the colon is read, so the column lies right after the repeated key.
            // Unknown keys have no slot and may repeat.
            if (index < r.fields.size() && values[index]) {
                return fail(error("duplicate field `" + std::string(r.fields[index].name) + "`"));
            }
            if (auto e = colon()) return fail(*e);
            if (index == r.fields.size()) {
                // The value of an unknown key is parsed and dropped; its syntax and its nesting
                // still have to be valid.
                TARNIK_TRY(any());
                continue;
            }
            TARNIK_TRY_ASSIGN(auto v, field(r.fields[index]));
            values[index] = std::move(v);
        }
        ++i_;  // '}'
        leave();
        Json out = Json::object();
        for (std::size_t k = 0; k < r.fields.size(); ++k) {
            const auto& f = r.fields[k];
            if (!values[k]) {
                // Runs after the closing brace in declared order: if several required fields are
                // absent, the first one declared is named.
                if (!f.optional) return fail(error("missing field `" + std::string(f.name) + "`"));
                values[k] = Json(nullptr);
            }
            out[std::string(f.name)] = std::move(*values[k]);
        }
        return out;
    }

    Result<Json> array_record(const RecordDesc& r) {
        if (auto e = enter()) return fail(*e);
        ++i_;
        Json out = Json::object();
        for (std::size_t k = 0; k < r.fields.size(); ++k) {
            // Absent fields are not filled in here, not even optional ones, which must be written
            // as `null`. For three fields, `[1,2]` stops at k = 2 with "invalid length 2".
            TARNIK_TRY_ASSIGN(bool more, seq_next(k == 0));
            if (!more) {
                ++i_;  // ']'
                return fail(error("invalid length " + std::to_string(k) + ", expected " + struct_length(r)));
            }
            TARNIK_TRY_ASSIGN(auto v, field(r.fields[k]));
            out[std::string(r.fields[k].name)] = std::move(v);
        }
        // With all fields read, only `]` may follow. A comma directly before it is a trailing
        // comma; a comma before anything else, or another byte, counts as trailing characters.
        const auto c = peek_ws();
        if (!c) return fail(error(kEofList));
        if (*c == ',') {
            ++i_;
            const auto n = peek_ws();
            if (n && *n == ']') return fail(peek_error(kTrailingComma));
            return fail(peek_error(kTrailingCharacters));
        }
        if (*c != ']') return fail(peek_error(kTrailingCharacters));
        ++i_;
        leave();
        return out;
    }
};

// ---------------------------------------------------------------------------------------
// Reading from a parsed value.

Result<Json> value_field(const Json& v, const FieldDesc& f, int depth);

// Depth counts upwards from the top, one step for each record or list entered. Together with
// value_field it forms the recursion over a parsed value.
Result<Json> value_record(const Json& v, const RecordDesc& r, int depth) {
    if (depth >= kMaxDepth) return fail(std::string(kRecursionLimit));
    if (v.is_object()) {
        std::vector<std::optional<Json>> values(r.fields.size());
        // Keys that the description does not name are skipped unread. A parsed object holds each
        // key once, so no test for duplicates is needed, and the first failure follows the value's
        // own key order.
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t k = 0; k < r.fields.size(); ++k) {
                if (r.fields[k].name != it.key()) continue;
                TARNIK_TRY_ASSIGN(auto fv, value_field(it.value(), r.fields[k], depth + 1));
                values[k] = std::move(fv);
                break;
            }
        }
        Json out = Json::object();
        for (std::size_t k = 0; k < r.fields.size(); ++k) {
            const auto& f = r.fields[k];
            // An absent optional field becomes null, as in the text reader, so code that uses the
            // result can look up each declared name.
            if (!values[k]) {
                if (!f.optional) return fail("missing field `" + std::string(f.name) + "`");
                values[k] = Json(nullptr);
            }
            out[std::string(f.name)] = std::move(*values[k]);
        }
        return out;
    }
    if (v.is_array()) {
        Json out = Json::object();
        for (std::size_t k = 0; k < r.fields.size(); ++k) {
            // As with text, the array form may not leave out optional fields at its end.
            if (k >= v.size()) {
                return fail("invalid length " + std::to_string(v.size()) + ", expected " + struct_length(r));
            }
            TARNIK_TRY_ASSIGN(auto fv, value_field(v[k], r.fields[k], depth + 1));
            out[std::string(r.fields[k].name)] = std::move(fv);
        }
        // Surplus elements are tested last, so a wrong kind at a declared position is reported
        // first. Four elements for three fields give "invalid length 4".
        if (v.size() > r.fields.size()) {
            return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        }
        return out;
    }
    return fail(type_error(v, "struct " + std::string(r.name)));
}

Result<Json> value_field(const Json& v, const FieldDesc& f, int depth) {
    if (f.optional && v.is_null()) return Json(nullptr);
    switch (f.kind) {
        // Copied whole, with nothing inside it checked.
        case Kind::Value: return v;
        // Depth is passed on unchanged because value_record already added one for this field; the
        // list case below adds another for its elements.
        case Kind::Record: return value_record(v, *f.nested, depth);
        case Kind::List: {
            if (!v.is_array()) return fail(type_error(v, expected_of(f)));
            Json arr = Json::array();
            for (const auto& element : v) {
                TARNIK_TRY_ASSIGN(auto rv, value_record(element, *f.nested, depth + 1));
                arr.push_back(std::move(rv));
            }
            return arr;
        }
        default:
            // What remains are the scalar kinds. The check must come before normal_scalar, whose
            // cast depends on it.
            if (auto e = check_scalar(v, f)) return fail(*e);
            return normal_scalar(v, f);
    }
}

}  // namespace

Result<Json> read_record(std::string_view text, const RecordDesc& record) {
    return TextReader(text).whole_record(record);
}

Result<Json> read_record_value(const Json& value, const RecordDesc& record) { return value_record(value, record, 0); }

Result<Json> read_record_list(std::string_view text, const RecordDesc& record) {
    return TextReader(text).whole_list(record);
}

Result<Json> read_record_list_value(const Json& value, const RecordDesc& record) {
    // The temporary field only points at `record`, which outlives the call. The list itself sits
    // at depth 0 and its elements at 1.
    FieldDesc top{record.name, Kind::List, false, &record};
    return value_field(value, top, 0);
}

// Accepts a bare scalar as well as an array or object; empty or blank text fails as an end of
// input while parsing a value.
Result<Json> parse_value(std::string_view text) { return TextReader(text).whole_value(); }

}  // namespace tarnik::strict
