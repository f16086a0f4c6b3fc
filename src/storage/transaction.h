#pragma once
// One write transaction on a Storage connection: rolled back unless committed.
#include "common/result.h"
#include "storage/storage.h"

namespace tarnik {

class Transaction {
public:
    // BEGIN IMMEDIATE: takes the write lock now, so a later statement cannot fail on it.
    static Result<Transaction> begin(Storage& db);

    Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // After a failed commit the transaction is rolled back.
    Status commit();

private:
    explicit Transaction(Storage* db) : db_(db) {}
    Storage* db_;
};

}  // namespace tarnik
