#pragma once
// Internal to the storage library: one prepared statement per call, positional binding,
// strict column readers and the list / single-row walks every query shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/result.h"
#include "common/utf8.h"
#include "storage/record_columns.h"
#include "storage/records.h"

namespace tarnik::storage_detail {

// A first row whose values do not fit the record it should fill.
inline constexpr const char* kErrUnreadableRow = "Invalid column type in result row";

// Text read back from the engine is checked with the program's one UTF-8 rule.
using tarnik::valid_utf8;

std::string engine_error(sqlite3* db);

// Runs a batch of statements (no parameters) and returns the engine's error text on failure.
Status exec_batch(sqlite3* db, const char* sql);

class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    // Binds the arguments to "?1", "?2", ... in order. Flags go in as 0 or 1, absent
    // optionals as NULL.
    template <class... Args>
    Status bind_all(const Args&... args) {
        int index = 0;
        int rc = SQLITE_OK;
        ((rc == SQLITE_OK ? (rc = bind_one(++index, args)) : rc), ...);
        if (rc != SQLITE_OK) return fail(engine_error(db_));
        return {};
    }

    // Binds one argument to "?<index>", as bind_all does.
    template <class T>
    Status bind(int index, const T& v) {
        if (bind_one(index, v) != SQLITE_OK) return fail(engine_error(db_));
        return {};
    }

    // true: a row is ready; false: no more rows.
    Result<bool> step();
    // Steps until the statement is done (statements that change rows).
    Status run();

    sqlite3_stmt* get() const { return stmt_; }

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    int bind_text(int index, std::string_view v) {
        return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }

    template <class T>
    int bind_one(int index, const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            return sqlite3_bind_int64(stmt_, index, v ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            return sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(v));
        } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                             std::is_same_v<T, std::optional<std::int64_t>>) {
            return v ? bind_one(index, *v) : sqlite3_bind_null(stmt_, index);
        } else {
            return bind_text(index, std::string_view(v));
        }
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Reads the columns of the current row left to right. A value that does not fit its field
// marks the row unreadable; the lenient text reader turns such a value into absent instead.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    std::int64_t integer();
    std::string text();
    std::optional<std::int64_t> opt_integer();
    std::optional<std::string> opt_text();
    std::optional<std::string> lenient_text();
    bool flag();

    bool ok() const { return ok_; }

private:
    int next() { return col_++; }
    std::optional<std::string> text_at(int col);

    sqlite3_stmt* stmt_;
    int col_ = 0;
    bool ok_ = true;
};

// One column of the current row into a member of type M (see record_columns.h).
template <class M, class C>
M read_column(Row& row, const C& column) {
    if constexpr (std::is_same_v<M, std::int64_t>) {
        return row.integer();
    } else if constexpr (std::is_same_v<M, bool>) {
        return row.flag();
    } else if constexpr (std::is_same_v<M, std::string>) {
        return row.text();
    } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
        return row.opt_integer();
    } else {
        static_assert(std::is_same_v<M, std::optional<std::string>>, "no reader for this member type");
        return column.is_lenient ? row.lenient_text() : row.opt_text();
    }
}

// A record from a row that holds its columns in list order (select_list / select_from), plus
// the single-column results.
template <RowRecord R>
void read_fields(Row& row, R& out) {
    for_each_column<R>([&](const auto& c) {
        out.*(c.member) = read_column<typename std::remove_cvref_t<decltype(c)>::Member>(row, c);
    });
}
inline void read_fields(Row& row, std::int64_t& out) { out = row.integer(); }
inline void read_fields(Row& row, std::string& out) { out = row.text(); }
inline void read_fields(Row& row, std::optional<std::string>& out) { out = row.opt_text(); }

// A statement with its parameters bound, or the engine's error.
template <class... Args>
Result<Statement> prepare_bound(sqlite3* db, std::string_view sql, const Args&... args) {
    TARNIK_TRY_ASSIGN(auto stmt, Statement::prepare(db, sql));
    TARNIK_TRY(stmt.bind_all(args...));
    return stmt;
}

// Runs a statement that changes rows.
template <class... Args>
Status exec(sqlite3* db, std::string_view sql, const Args&... args) {
    TARNIK_TRY_ASSIGN(auto stmt, prepare_bound(db, sql, args...));
    return stmt.run();
}

// Every readable row in statement order. Unreadable rows are left out; an engine error
// while stepping fails the whole list, so a caller never mistakes a cut-off list for all rows.
template <class T, class... Args>
Result<std::vector<T>> query_list(sqlite3* db, std::string_view sql, const Args&... args) {
    TARNIK_TRY_ASSIGN(auto stmt, prepare_bound(db, sql, args...));
    std::vector<T> out;
    for (;;) {
        TARNIK_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        Row row(stmt.get());
        T value{};
        read_fields(row, value);
        if (row.ok()) out.push_back(std::move(value));
    }
    return out;
}

// The first row only; no row is absent, an unreadable first row is an error.
template <class T, class... Args>
Result<std::optional<T>> query_one(sqlite3* db, std::string_view sql, const Args&... args) {
    TARNIK_TRY_ASSIGN(auto stmt, prepare_bound(db, sql, args...));
    TARNIK_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<T>{};
    Row row(stmt.get());
    T value{};
    read_fields(row, value);
    if (!row.ok()) return fail(kErrUnreadableRow);
    return std::optional<T>(std::move(value));
}

// Binds the record's written columns to "?1", "?2", ... in list order.
template <RowRecord R>
Status bind_written(Statement& stmt, const R& record) {
    int index = 0;
    Status bound;
    for_each_column<R>([&](const auto& c) {
        if (bound && c.is_written) bound = stmt.bind(++index, record.*(c.member));
    });
    return bound;
}

// Writes the record's row (insert_into) and runs `tail` after it, such as an ON CONFLICT clause.
template <RowRecord R>
Status insert_record(sqlite3* db, const R& record, std::string_view tail = {}) {
    std::string sql = insert_into<R>();
    sql += tail;
    TARNIK_TRY_ASSIGN(auto stmt, Statement::prepare(db, sql));
    TARNIK_TRY(bind_written(stmt, record));
    return stmt.run();
}

// Runs `body` inside a savepoint: all of its changes are kept, or none.
template <class F>
Status atomically(sqlite3* db, F&& body) {
    const bool outermost = sqlite3_get_autocommit(db) != 0;
    TARNIK_TRY(exec_batch(db, "SAVEPOINT tarnik_atomic;"));
    Status result = body();
    if (result) {
        result = exec_batch(db, "RELEASE tarnik_atomic;");
        if (result) return result;
    }
    if (outermost) {
        (void)exec_batch(db, "ROLLBACK;");
    } else {
        (void)exec_batch(db, "ROLLBACK TO tarnik_atomic; RELEASE tarnik_atomic;");
    }
    return result;
}

// Writes a message row (its plaintext for search replaced by `plaintext`) and makes `preview`
// the chat's latest message; the new message's id.
Result<std::int64_t> insert_message_row(sqlite3* db, const tarnik::DbMessage& message, const std::string& preview,
                                        std::optional<std::string> plaintext);

// Queues an outbox item for the message `msg_id`, due at once; the item's id.
Result<std::int64_t> insert_outbox_row(sqlite3* db, const std::string& kind, const std::string& target,
                                       std::int64_t msg_id, const std::string& payload, const std::string& content_type,
                                       std::int64_t now);

// The deletions of one chat (its reactions, messages and row, and with `with_outbox` its queued
// items too) and of one group (its chat, members and name); the caller makes them atomic.
Status delete_chat_rows(sqlite3* db, std::int64_t chat_id, bool with_outbox);
Status delete_group_rows(sqlite3* db, const std::string& group_id, std::optional<std::int64_t> chat_id,
                         bool with_outbox);

}  // namespace tarnik::storage_detail
