/*
 * Gives storage tests a database to work on and ways to look beneath it. StorageTest::SetUp
 * installs the capturing logger, then opens a database inside a TempDir under test_key; tests
 * reach it through db(), or through raw() as the SQLite handle the SQL helpers take. Those helpers
 * report errors as non-fatal gtest failures, so the test runs on after one. The log sink is shared
 * by the whole process, while the directory and database belong to a single test.
 */
#pragma once
// Shared helpers for the storage tests: a private temporary directory, a fixed key, raw SQL
// on a storage connection and captured log records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include "storage/storage.h"
#include "storage/test_access.h"

namespace tarnik::test {

namespace fs = std::filesystem;

// The keys of a JSON object, in their order.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    return keys;
}

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. Two different seeds
// differ in every byte, which makes a second seed a handy wrong key.
inline DbKey test_key(std::uint8_t seed = 1) {
    DbKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tarnik-storage-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer;
        // path_ is taken only afterwards, when the name is final.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken permissions away from the directory, and its entries could not be
        // removed without owner access. The error_code overloads keep the destructor from
        // throwing.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names in a directory, sorted.
inline std::vector<std::string> list_dir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator has no specified order, so sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs SQL on a connection and fails the test on an error.
inline void sql(sqlite3* db, const std::string& text) {
    char* err = nullptr;
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (err ? err : "?") << "\n  in: " << text;
    }
    // The failure above doesn't return, so the message is freed on both paths; freeing null does
    // nothing.
    sqlite3_free(err);
}

// Reads the first column of the first row. A query that yields no row counts as a failure too, and
// then -1 is returned.
inline std::int64_t sql_int(sqlite3* db, const std::string& text) {
    sqlite3_stmt* st = nullptr;
    std::int64_t v = -1;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        v = sqlite3_column_int64(st, 0);
    } else {
        ADD_FAILURE() << "query failed: " << sqlite3_errmsg(db) << "\n  in: " << text;
    }
    sqlite3_finalize(st);
    return v;
}

inline std::vector<std::string> sql_texts(sqlite3* db, const std::string& text) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db);
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        // SQLite's text pointer lasts only until the next step, so it is copied here; an SQL NULL
        // becomes "<null>", distinct from an empty string.
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    sqlite3_finalize(st);
    return out;
}

// A plain (unencrypted) database file written the way an earlier version left it.
class PlainDb {
public:
    explicit PlainDb(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
    }
    // sqlite3_open usually hands back a handle even when it fails, so closing is right in either
    // case.
    ~PlainDb() { sqlite3_close(db_); }
    PlainDb(const PlainDb&) = delete;
    PlainDb& operator=(const PlainDb&) = delete;
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// The schema and rows of a database made before the column additions.
inline constexpr const char* kOldSchemaWithRows = R"sql(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, public_key TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL, local_alias TEXT, status TEXT DEFAULT 'offline', status_text TEXT,
  last_seen INTEGER, notes TEXT, is_blocked INTEGER DEFAULT 0, is_favorite INTEGER DEFAULT 0,
  added_at INTEGER NOT NULL, verified INTEGER DEFAULT 0, verified_at INTEGER);
CREATE TABLE chats (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_type TEXT NOT NULL, peer_key TEXT,
  group_id TEXT, created_at INTEGER NOT NULL, last_message TEXT, last_message_time INTEGER,
  unread_count INTEGER DEFAULT 0);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id INTEGER NOT NULL REFERENCES chats(id),
  sender_key TEXT NOT NULL, content TEXT NOT NULL, content_type TEXT NOT NULL DEFAULT 'text',
  timestamp INTEGER NOT NULL, status TEXT DEFAULT 'sent', reply_to INTEGER REFERENCES messages(id));
INSERT INTO settings VALUES('nickname','Алиса'),('theme','dark'),('server_token','t-123');
INSERT INTO contacts(public_key,nickname,added_at) VALUES('pkBob','Bob',100),('pkCarol','Carol',101);
INSERT INTO chats(chat_type,peer_key,created_at) VALUES('direct','pkBob',50);
INSERT INTO messages(chat_id,sender_key,content,timestamp) VALUES(1,'pkBob','hi',60),(1,'me','hello',61);
PRAGMA user_version=7;
)sql";

// Collects the formatted messages of the storage logger.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Returns the records since the last call and empties the store, under the mutex that
    // base_sink holds while calling sink_it_.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// Installed once, before the storage library creates its own logger of that name.
inline std::shared_ptr<CaptureSink> storage_log() {
    static std::shared_ptr<CaptureSink> sink = [] {
        auto s = std::make_shared<CaptureSink>();
        auto logger = std::make_shared<spdlog::logger>("zedizevar_lib::storage", s);
        // Debug and trace records are dropped before they reach the sink.
        logger->set_level(spdlog::level::info);
        spdlog::register_logger(logger);
        return s;
    }();
    return sink;
}

// A freshly created encrypted database in its own directory.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage_log();
        auto opened = storage_open(dir_.file("zedizevar.db"), test_key());
        // On failure this leaves SetUp with db_ empty, and gtest skips the test body, so db()
        // isn't dereferenced there.
        ASSERT_TRUE(opened) << opened.error();
        db_.emplace(std::move(*opened));
    }
    Storage& db() { return *db_; }
    sqlite3* raw() { return test_connection(*db_); }

    // Declared before db_ so that it is destroyed after it: the Storage goes first, then its
    // directory is deleted.
    TempDir dir_;
    std::optional<Storage> db_;
};

}  // namespace tarnik::test
