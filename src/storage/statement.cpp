/*
 * Turns SQLite return codes and column values into results that carry the engine's error text. A
 * statement is prepared, bound, then stepped, and each row is read through a new Row whose readers
 * share one advancing column index, so calls must follow the SELECT's order. A mismatch does not
 * stop the reading; it clears ok_, which is checked after the last column.
 */
#include "storage/statement.h"

namespace tarnik::storage_detail {

std::string engine_error(sqlite3* db) {
    if (!db) return "out of memory";
    const char* msg = sqlite3_errmsg(db);
    return msg ? msg : "unknown error";
}

Status exec_batch(sqlite3* db, const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    // The message is copied before it is freed; when the engine supplied none, the connection's
    // last error is used.
    std::string text = err ? err : engine_error(db);
    sqlite3_free(err);
    return fail(text);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The explicit length means the view needs no terminator. With no tail pointer, anything after
    // the first statement is silently ignored.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(engine_error(db));
    }
    if (!stmt) return fail("empty statement");
    return Statement(db, stmt);
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(engine_error(db_));
}

Status Statement::run() {
    for (;;) {
        TARNIK_TRY_ASSIGN(bool has_row, step());
        if (!has_row) return {};
    }
}

std::optional<std::string> Row::text_at(int col) {
    // The type is tested before the text is fetched, because SQLite would otherwise convert an
    // integer 42 to "42" and hide the mismatch.
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int size = sqlite3_column_bytes(stmt_, col);
    std::string_view view(data ? data : "", data ? static_cast<std::size_t>(size) : 0);
    if (!valid_utf8(view)) return std::nullopt;
    return std::string(view);
}

std::int64_t Row::integer() {
    const int col = next();
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
        ok_ = false;
        return 0;
    }
    return sqlite3_column_int64(stmt_, col);
}

std::string Row::text() {
    auto value = text_at(next());
    if (!value) {
        ok_ = false;
        return {};
    }
    return std::move(*value);
}

std::optional<std::int64_t> Row::opt_integer() {
    const int col = next();
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(stmt_, col);
        default:
            ok_ = false;
            return std::nullopt;
    }
}

std::optional<std::string> Row::opt_text() {
    const int col = next();
    // NULL is settled first, since text_at returns nullopt both for NULL and for a value that is
    // not valid text.
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    auto value = text_at(col);
    if (!value) ok_ = false;
    return value;
}

std::optional<std::string> Row::lenient_text() { return text_at(next()); }

bool Row::flag() {
    const int col = next();
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
        ok_ = false;
        return false;
    }
    return sqlite3_column_int64(stmt_, col) != 0;
}

}  // namespace tarnik::storage_detail
