#include "storage/transaction.h"

#include <string>

#include <sqlite3.h>

#include "common/log.h"

namespace tarnik {
namespace {

Status exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        return fail(text);
    }
    return {};
}

}  // namespace

Result<Transaction> Transaction::begin(Storage& db) {
    if (!db.raw()) return fail("database is not open");
    if (auto started = exec(db.raw(), "BEGIN IMMEDIATE"); !started) return fail(started.error());
    return Transaction(db.raw());
}

Transaction::~Transaction() {
    if (!db_) return;
    if (auto rolled = exec(db_, "ROLLBACK"); !rolled) log::storage().warn("rollback failed: {}", rolled.error());
}

Status Transaction::commit() {
    sqlite3* db = db_;
    if (!db) return fail("transaction already ended");
    auto done = exec(db, "COMMIT");
    if (done) {
        db_ = nullptr;
        return {};
    }
    // A failed COMMIT may leave the transaction open; the destructor rolls it back.
    if (sqlite3_get_autocommit(db)) db_ = nullptr;
    return done;
}

}  // namespace tarnik
