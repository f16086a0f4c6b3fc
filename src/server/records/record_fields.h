#pragma once
// One list of fields per server record, from which its descriptor, its reading
// from the strict reader's normal form and its writing in field order all
// follow, so that the three can never disagree on a name, a kind or the order:
//
//   constexpr auto kFields = std::make_tuple(field("id", &Channel::id), ...);
//   const strict::RecordDesc& Channel::descriptor() { return
//   describe("Channel", kFields); } Channel Channel::from_normal(const
//   strict::Json& n) { return read_fields<Channel>(n, kFields); }
//   nlohmann::ordered_json Channel::to_json() const { return
//   write_fields(*this, kFields); }
//
// A member's C++ type decides its kind: text, optional text, bool, the integer
// widths, double (written null when not finite), any JSON value, a nested
// record or a list of them.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/strict_json.h"

namespace tarnik::record_fields {

template <class R, class M>
struct Field {
    using MemberType = M;
    std::string_view name;
    M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
    return {name, member};
}

// How one member type is described, read and written.
template <class M, class = void>
struct Codec;

template <class M>
struct Scalar {
    static M read(const strict::Json& v) { return v.get<M>(); }
    static nlohmann::ordered_json write(const M& v) { return nlohmann::ordered_json(v); }
};

template <>
struct Codec<std::string> : Scalar<std::string> {
    static constexpr strict::Kind kind = strict::Kind::Text;
};
template <>
struct Codec<bool> : Scalar<bool> {
    static constexpr strict::Kind kind = strict::Kind::Bool;
};
template <>
struct Codec<std::int64_t> : Scalar<std::int64_t> {
    static constexpr strict::Kind kind = strict::Kind::Int64;
};
template <>
struct Codec<std::int32_t> : Scalar<std::int32_t> {
    static constexpr strict::Kind kind = strict::Kind::Int32;
};
template <>
struct Codec<std::uint8_t> : Scalar<std::uint8_t> {
    static constexpr strict::Kind kind = strict::Kind::UInt8;
};

template <>
struct Codec<double> {
    static constexpr strict::Kind kind = strict::Kind::Float64;
    static double read(const strict::Json& v) { return v.get<double>(); }
    // The JSON writer already gives the shortest round-trip text with ".0" for
    // whole values; only the non-finite values need handling.
    static nlohmann::ordered_json write(double v) {
        return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
    }
};

template <>
struct Codec<nlohmann::json> {
    static constexpr strict::Kind kind = strict::Kind::Value;
    static nlohmann::json read(const strict::Json& v) { return v; }
    static nlohmann::ordered_json write(const nlohmann::json& v) { return nlohmann::ordered_json(v); }
};

template <>
struct Codec<std::optional<std::string>> {
    static constexpr strict::Kind kind = strict::Kind::Text;
    static constexpr bool optional = true;
    static std::optional<std::string> read(const strict::Json& v) {
        if (v.is_null()) return std::nullopt;
        return v.get<std::string>();
    }
    static nlohmann::ordered_json write(const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
    }
};

// A nested record: any type with the descriptor / from_normal / to_json triple.
template <class R>
struct Codec<R, std::void_t<decltype(R::descriptor())>> {
    static constexpr strict::Kind kind = strict::Kind::Record;
    static const strict::RecordDesc* nested() { return &R::descriptor(); }
    static R read(const strict::Json& v) { return R::from_normal(v); }
    static nlohmann::ordered_json write(const R& v) { return v.to_json(); }
};

template <class R>
struct Codec<std::vector<R>, std::void_t<decltype(R::descriptor())>> {
    static constexpr strict::Kind kind = strict::Kind::List;
    static const strict::RecordDesc* nested() { return &R::descriptor(); }
    static std::vector<R> read(const strict::Json& list) {
        std::vector<R> out;
        out.reserve(list.size());
        for (const auto& item : list) out.push_back(R::from_normal(item));
        return out;
    }
    static nlohmann::ordered_json write(const std::vector<R>& items) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const auto& item : items) a.push_back(item.to_json());
        return a;
    }
};

template <class M>
constexpr bool is_optional() {
    if constexpr (requires { Codec<M>::optional; }) {
        return Codec<M>::optional;
    } else {
        return false;
    }
}

template <class M>
const strict::RecordDesc* nested_of() {
    if constexpr (requires { Codec<M>::nested(); }) {
        return Codec<M>::nested();
    } else {
        return nullptr;
    }
}

template <class F>
using member_of = typename std::remove_cvref_t<F>::MemberType;

template <class... F>
strict::RecordDesc make_desc(std::string_view name, const std::tuple<F...>& fields) {
    strict::RecordDesc desc{name, {}};
    std::apply(
        [&](const auto&... f) {
            (desc.fields.push_back(strict::FieldDesc{f.name, Codec<member_of<decltype(f)>>::kind,
                                                     is_optional<member_of<decltype(f)>>(),
                                                     nested_of<member_of<decltype(f)>>()}),
             ...);
        },
        fields);
    return desc;
}

template <class R, class... F>
R read_fields(const strict::Json& normal, const std::tuple<F...>& fields) {
    R record;
    std::apply(
        [&](const auto&... f) {
            ((record.*(f.member) = Codec<member_of<decltype(f)>>::read(normal.at(std::string(f.name)))), ...);
        },
        fields);
    return record;
}

template <class R, class... F>
nlohmann::ordered_json write_fields(const R& record, const std::tuple<F...>& fields) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... f) {
            ((j[std::string(f.name)] = Codec<member_of<decltype(f)>>::write(record.*(f.member))), ...);
        },
        fields);
    return j;
}

}  // namespace tarnik::record_fields

// Defines R::descriptor() and R::from_normal() from the field list `fields`; the second form
// R::to_json() as well.
#define TARNIK_READ_RECORD(R, fields)                                                                    \
    const ::tarnik::strict::RecordDesc& R::descriptor() {                                                \
        static const ::tarnik::strict::RecordDesc desc = ::tarnik::record_fields::make_desc(#R, fields); \
        return desc;                                                                                     \
    }                                                                                                    \
    R R::from_normal(const ::tarnik::strict::Json& normal) {                                             \
        return ::tarnik::record_fields::read_fields<R>(normal, fields);                                  \
    }

#define TARNIK_RECORD(R, fields)  \
    TARNIK_READ_RECORD(R, fields) \
    nlohmann::ordered_json R::to_json() const { return ::tarnik::record_fields::write_fields(*this, fields); }
