#pragma once
// Failures are values: every operation that can fail returns Result<T>, whose error is the
// short text that a command finally hands to the interface.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tarnik {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

}  // namespace tarnik

// Handing a failure on. Each macro evaluates its result expression once; when it holds an
// error, the enclosing function returns fail(that error text), which converts to whatever
// Result or Status the function returns; otherwise execution goes on.
//
//   TARNIK_TRY(db.exec(sql));                       // a Status, or a Result whose value is unused
//   TARNIK_TRY_ASSIGN(auto row, read_row(stmt));    // declares `row` holding the value
//
// In a coroutine the co_ forms return with co_return. They take a result already awaited:
//
//   auto reply = co_await client.request(...);
//   TARNIK_CO_TRY_ASSIGN(auto json, parse_reply(reply));
//
// The ASSIGN forms expand to several statements (a hidden variable, the check, then
// `decl = value`): use them where a declaration may stand, never as the body of an unbraced
// `if`, and at most once per line. `decl` may also name a variable that already exists.
// The hidden variable holds a result given as a temporary by value (no reference to a
// temporary is kept, also across a coroutine's suspensions) and refers to one given as a
// variable; the ASSIGN forms move the value out of it.
#define TARNIK_DETAIL_CONCAT_(a, b) a##b
#define TARNIK_DETAIL_CONCAT(a, b) TARNIK_DETAIL_CONCAT_(a, b)

#define TARNIK_DETAIL_TRY(ret, ...)                                                   \
    do {                                                                              \
        decltype(auto) tarnik_try_result = (__VA_ARGS__);                             \
        if (!tarnik_try_result) ret ::tarnik::fail(tarnik_try_result.error());        \
    } while (false)

#define TARNIK_DETAIL_TRY_ASSIGN(ret, tmp, decl, ...) \
    decltype(auto) tmp = (__VA_ARGS__);               \
    if (!tmp) ret ::tarnik::fail(tmp.error());        \
    decl = std::move(*tmp)

#define TARNIK_TRY(...) TARNIK_DETAIL_TRY(return, __VA_ARGS__)
#define TARNIK_CO_TRY(...) TARNIK_DETAIL_TRY(co_return, __VA_ARGS__)
#define TARNIK_TRY_ASSIGN(decl, ...) \
    TARNIK_DETAIL_TRY_ASSIGN(return, TARNIK_DETAIL_CONCAT(tarnik_try_, __LINE__), decl, __VA_ARGS__)
#define TARNIK_CO_TRY_ASSIGN(decl, ...) \
    TARNIK_DETAIL_TRY_ASSIGN(co_return, TARNIK_DETAIL_CONCAT(tarnik_try_, __LINE__), decl, __VA_ARGS__)
