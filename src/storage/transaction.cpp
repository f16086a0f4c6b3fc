#include "storage/transaction.h"

#include "common/log.h"

namespace tarnik {

Result<Transaction> Transaction::begin(Storage& db) {
    if (!db.is_open()) return fail("database is not open");
    TARNIK_TRY(db.begin_write());
    return Transaction(&db);
}

Transaction::~Transaction() {
    if (!db_) return;
    if (auto rolled = db_->rollback(); !rolled) log::storage().warn("rollback failed: {}", rolled.error());
}

Status Transaction::commit() {
    Storage* db = db_;
    if (!db) return fail("transaction already ended");
    auto done = db->commit();
    if (done) {
        db_ = nullptr;
        return {};
    }
    // A failed COMMIT may leave the transaction open; the destructor rolls it back.
    if (!db->in_transaction()) db_ = nullptr;
    return done;
}

}  // namespace tarnik
