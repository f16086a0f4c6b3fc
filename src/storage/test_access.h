#pragma once
// For tests and benchmarks only: the connection under a Storage, to set up rows, schema
// changes and faults that its calls never make. Program code goes through Storage's calls.
#include <sqlite3.h>

#include "storage/storage.h"

namespace tarnik {

struct StorageTestAccess {
    static sqlite3* connection(Storage& storage) { return storage.db_; }
};

inline sqlite3* test_connection(Storage& storage) { return StorageTestAccess::connection(storage); }

}  // namespace tarnik
