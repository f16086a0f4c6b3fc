// Messages workload through the three engines, one process, one run:
//   insert_10k  - a new database, the schema, then 10,000 messages stored the way
//                 insert_message does it (message row + chat preview), 1,000 per transaction
//   page_chat   - one chat's whole history read page by page (50 a page, newest first)
//   search      - the plaintext search, LIKE '%q%' over every message
// The engines define the same sqlite3_* symbols, so each is a module loaded on its own.
// Paging and search run on one long-lived connection, as the program keeps its database
// open. The database (about 4 MiB) is bigger than the engine's default page cache (2 MiB),
// so with the default most reads go through the cipher again; the "_cache16m" runs give
// the connection a cache that holds the whole database, for comparison.
#include "engine_module.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using tarnik::engine_module::Engine;

namespace {

// Must stay a multiple of kPerTransaction, because fill() sends COMMIT only on the last message of
// a full batch: 10,000 gives ten batches, while 10,500 would leave the final 500 in an open
// transaction.
constexpr int kMessages = 10000;
constexpr int kPerTransaction = 1000;
constexpr int kChats = 20;
constexpr int kPage = 50;
const char* kKeyPragma = "PRAGMA key = \"x'2b7e151628aed2a6abf7158809cf4f3c2b7e151628aed2a6abf7158809cf4f3c'\";";

// The program's chats and messages tables and their indexes.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS chats ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, chat_type TEXT NOT NULL, peer_key TEXT, group_id TEXT,"
    " created_at INTEGER NOT NULL, last_message TEXT, last_message_time INTEGER,"
    " unread_count INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id INTEGER NOT NULL REFERENCES chats(id),"
    " sender_key TEXT NOT NULL, content TEXT NOT NULL, content_type TEXT NOT NULL DEFAULT 'text',"
    " timestamp INTEGER NOT NULL, status TEXT DEFAULT 'sent', reply_to INTEGER REFERENCES messages(id),"
    " edited_at INTEGER, is_deleted INTEGER DEFAULT 0, plaintext TEXT);"
    "CREATE INDEX IF NOT EXISTS idx_messages_chat ON messages(chat_id, timestamp);"
    "CREATE INDEX IF NOT EXISTS idx_messages_plaintext ON messages(plaintext);";

const char* kInsert =
    "INSERT INTO messages(chat_id,sender_key,content,content_type,timestamp,status,reply_to,plaintext)"
    " VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
const char* kTouchChat = "UPDATE chats SET last_message=?1, last_message_time=?2 WHERE id=?3";
// BM_PageChat reads the result by zero-based position, content as column 3 and timestamp as column
// 5, so reordering this list means changing it too. The (chat_id, timestamp) index serves both the
// filter and the order, so a page needs no sort.
const char* kPageSql =
    "SELECT id,chat_id,sender_key,content,content_type,timestamp,status,reply_to,"
    "edited_at, COALESCE(is_deleted,0), plaintext FROM messages"
    " WHERE chat_id=?1 AND timestamp<?2 ORDER BY timestamp DESC LIMIT ?3";
// The pattern starts with a wildcard, so no index can narrow the search. No index is ordered by
// timestamp alone either, so LIMIT cannot end the scan early: the matches are gathered and sorted
// first.
const char* kSearchSql =
    "SELECT m.id, m.chat_id, m.sender_key, m.plaintext, m.timestamp, m.content_type,"
    " c.chat_type, c.peer_key, c.group_id FROM messages m JOIN chats c ON c.id = m.chat_id"
    " WHERE m.plaintext LIKE ?1 ESCAPE '\\' AND COALESCE(m.is_deleted, 0) = 0"
    " AND m.plaintext IS NOT NULL ORDER BY m.timestamp DESC LIMIT ?2";

struct EngineSlot {
    const char* name;
    const char* path;
    bool keyed;
};
// The position in this array is the slot number passed everywhere else. The arrays in engine() and
// filled_db() and the loops in main() repeat the size 3 and must change along with it.
const std::array<EngineSlot, 3> kSlots = {{
    {"provider", tarnik::engine_module::kProviderPath, true},
    {"libcrypto", tarnik::engine_module::kLibcryptoPath, true},
    {"plain", tarnik::engine_module::kPlainPath, false},
}};

// Loads a slot's module on first use and keeps it until the process exits, so the reference each
// Conn holds stays valid.
Engine& engine(int slot) {
    static std::array<std::unique_ptr<Engine>, 3> engines;
    if (!engines[slot]) {
        engines[slot] = std::make_unique<Engine>();
        tarnik::engine_module::load(*engines[slot], kSlots[slot].path);
    }
    return *engines[slot];
}

// Created on the first call and named after the process id, so two runs at once do not share
// database files.
fs::path work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tarnik-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void check(bool ok, const Engine& e, sqlite3* db, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + (db ? e.errmsg(db) : "no connection"));
}

// Owns one connection, closed by the destructor. Statements from prepare() belong to the caller,
// who finalizes them before the Conn goes out of scope.
struct Conn {
    Engine& e;
    sqlite3* db = nullptr;
    Conn(int slot, const std::string& path, int cache_kib = 0) : e(engine(slot)) {
        check(e.open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK, e, db,
              "open");
        if (kSlots[slot].keyed) exec(kKeyPragma);
        exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
        // A negative cache_size counts KiB where a positive one counts pages, so 16384 becomes
        // -16384, or 16 MiB. Zero leaves the engine's default in place.
        if (cache_kib > 0) exec(("PRAGMA cache_size=-" + std::to_string(cache_kib) + ";").c_str());
    }
    ~Conn() { e.close_v2(db); }
    void exec(const char* sql) { check(e.exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, e, db, sql); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        check(e.prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, e, db, sql);
        return st;
    }
};

// None of these words holds a q, so only the "quartz" that message_text() appends can match the
// search; a new word with a q would change the hit count.
const char* kWords[] = {"hello", "meeting", "tomorrow", "photo", "coffee", "project", "deadline", "weekend",
                        "sounds", "great", "thanks", "later", "call", "maybe", "train", "station", "review",
                        "draft", "dinner", "ready", "sure", "today", "soon", "okay", "the", "plan", "notes"};

// Deterministic message texts; about one in forty holds the letter q.
std::string message_text(std::mt19937& rng) {
    std::string s;
    // Gives 4 to 15 words: a draw with remainder 7 makes 11.
    const int words = 4 + static_cast<int>(rng() % 12);
    for (int i = 0; i < words; ++i) {
        if (!s.empty()) s += ' ';
        s += kWords[rng() % std::size(kWords)];
    }
    if (rng() % 40 == 0) s += " quartz";
    return s;
}

// Stores the workload's chats and messages into an open connection.
void fill(Conn& c) {
    c.exec(kSchema);
    for (int i = 1; i <= kChats; ++i) {
        const std::string sql = "INSERT INTO chats(chat_type,peer_key,created_at) VALUES('direct','peer" +
                                std::to_string(i) + "'," + std::to_string(1700000000 + i) + ")";
        // In a new database these rows get ids 1 to kChats, the ids the messages below refer to.
        // With foreign_keys on, a message for a chat that does not exist would be refused.
        c.exec(sql.c_str());
    }
    // The fixed seed gives every engine the same texts, so their timings compare equal work.
    std::mt19937 rng(42);
    sqlite3_stmt* ins = c.prepare(kInsert);
    sqlite3_stmt* touch = c.prepare(kTouchChat);
    const std::string sender = "7Xo3vZq9QeYwH2bN8mKc4rT1sLpD6uFgJ5aWxE";
    for (int n = 0; n < kMessages; ++n) {
        if (n % kPerTransaction == 0) c.exec("BEGIN");
        const std::string text = message_text(rng);
        // The words are only letters and spaces, so the text goes into the JSON without escaping.
        const std::string content = "{\"text\":\"" + text + "\",\"meta\":\"" + std::string(60, 'x') + "\"}";
        // Deals messages out in turn: n=0 goes to chat 1, n=19 to chat 20, n=20 to chat 1 again,
        // which makes 500 per chat.
        const sqlite3_int64 chat = 1 + n % kChats;
        // Each message has its own second. Paging relies on this, since its strict timestamp
        // comparison would skip rows that tie with the last one of a page.
        const sqlite3_int64 ts = 1700000000 + n;
        c.e.bind_int64(ins, 1, chat);
        c.e.bind_text(ins, 2, sender.c_str(), -1, SQLITE_TRANSIENT);
        c.e.bind_text(ins, 3, content.c_str(), -1, SQLITE_TRANSIENT);
        c.e.bind_text(ins, 4, "text", -1, SQLITE_STATIC);
        c.e.bind_int64(ins, 5, ts);
        c.e.bind_text(ins, 6, "sent", -1, SQLITE_STATIC);
        c.e.bind_text(ins, 7, nullptr, -1, SQLITE_STATIC);  // NULL reply_to
        c.e.bind_text(ins, 8, text.c_str(), -1, SQLITE_TRANSIENT);
        check(c.e.step(ins) == SQLITE_DONE, c.e, c.db, "insert");
        // A stepped statement must be reset before it can take new bindings.
        c.e.reset(ins);
        c.e.bind_text(touch, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        c.e.bind_int64(touch, 2, ts);
        c.e.bind_int64(touch, 3, chat);
        check(c.e.step(touch) == SQLITE_DONE, c.e, c.db, "touch chat");
        c.e.reset(touch);
        if (n % kPerTransaction == kPerTransaction - 1) c.exec("COMMIT");
    }
    c.e.finalize(ins);
    c.e.finalize(touch);
}

void remove_db(const std::string& path) {
    // The -wal and -shm files go too, so that no old log lies beside a new database. A missing
    // file is not an error for fs::remove.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
}

void BM_Insert10k(benchmark::State& state, int slot) {
    const std::string path = (work_dir() / (std::string("insert-") + kSlots[slot].name + ".db")).string();
    for (auto _ : state) {
        remove_db(path);
        // Opening and closing are part of the measured time, as c is destroyed inside the loop;
        // closing the last connection also checkpoints the log.
        Conn c(slot, path);
        fill(c);
    }
    remove_db(path);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// One filled database per engine, shared by the read benchmarks.
std::string filled_db(int slot) {
    static std::array<std::string, 3> paths;
    if (paths[slot].empty()) {
        paths[slot] = (work_dir() / (std::string("read-") + kSlots[slot].name + ".db")).string();
        remove_db(paths[slot]);
        Conn c(slot, paths[slot]);
        fill(c);
        // Moves the log's pages into the database file and empties the log, so the read benchmarks
        // start from the main file.
        c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    return paths[slot];
}

void BM_PageChat(benchmark::State& state, int slot, int cache_kib) {
    // The first call for a slot fills the database here, ahead of the timed loop.
    Conn c(slot, filled_db(slot), cache_kib);
    sqlite3_stmt* st = c.prepare(kPageSql);
    sqlite3_int64 chat = 0, rows = 0;
    for (auto _ : state) {
        chat = chat % kChats + 1;  // a different chat each time
        // Above every stored timestamp, so the first page begins at the newest message.
        sqlite3_int64 before = INT64_MAX;
        for (;;) {
            c.e.bind_int64(st, 1, chat);
            c.e.bind_int64(st, 2, before);
            c.e.bind_int64(st, 3, kPage);
            int got = 0;
            while (c.e.step(st) == SQLITE_ROW) {
                // Rows come newest first, so this ends as the oldest timestamp of the page, the
                // bound for the next one. For chat 1 the first page runs from n=9980 to n=9000,
                // and the second starts at n=8980.
                before = c.e.column_int64(st, 5);
                benchmark::DoNotOptimize(c.e.column_text(st, 3));
                ++got;
            }
            c.e.reset(st);
            rows += got;
            // A short page ends the history. With 500 messages a chat fills ten pages exactly, so
            // an eleventh, empty query is what stops the loop.
            if (got < kPage) break;
        }
    }
    c.e.finalize(st);
    state.SetItemsProcessed(rows);
}

void BM_Search(benchmark::State& state, int slot, int cache_kib) {
    Conn c(slot, filled_db(slot), cache_kib);
    sqlite3_stmt* st = c.prepare(kSearchSql);
    sqlite3_int64 hits = 0;
    for (auto _ : state) {
        c.e.bind_text(st, 1, "%q%", -1, SQLITE_STATIC);
        c.e.bind_int64(st, 2, 50);
        while (c.e.step(st) == SQLITE_ROW) ++hits;
        c.e.reset(st);
    }
    c.e.finalize(st);
    // About 250 messages match, more than the limit of 50, so this should read 50 for every
    // engine; another value means the engines did different work.
    state.counters["hits_per_search"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int slot = 0; slot < 3; ++slot) {
        const std::string name = kSlots[slot].name;
        benchmark::RegisterBenchmark(("insert_10k/" + name).c_str(), BM_Insert10k, slot)
            ->Unit(benchmark::kMillisecond);
    }
    // Zero keeps the default cache; 16384 KiB is the 16 MiB run. Names come out as
    // "page_chat/plain" and "page_chat_cache16m/plain", so a filter can pick either set.
    for (int cache_kib : {0, 16384}) {
        const std::string suffix = cache_kib > 0 ? "_cache16m/" : "/";
        for (int slot = 0; slot < 3; ++slot) {
            benchmark::RegisterBenchmark(("page_chat" + suffix + kSlots[slot].name).c_str(), BM_PageChat, slot,
                                         cache_kib)
                ->Unit(benchmark::kMicrosecond);
        }
        for (int slot = 0; slot < 3; ++slot) {
            benchmark::RegisterBenchmark(("search" + suffix + kSlots[slot].name).c_str(), BM_Search, slot, cache_kib)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the benchmarks have closed their connections, and takes the shared read databases
    // with it.
    fs::remove_all(work_dir());
    return 0;
}
