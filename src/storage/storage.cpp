// Opening the database: key, one-time conversion of a plaintext file, schema and column additions.
#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/log.h"
#include "storage/statement.h"

namespace tarnik {

using namespace storage_detail;

namespace {

// read-write | create | URI file names | no connection mutex (callers hold AppState.db's lock)
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kErrExportIncomplete = "encrypted copy is incomplete";
constexpr const char* kErrExportUnreadable = "encrypted copy failed its check";
constexpr const char* kErrJournalInUse = "database journal is still in use";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS contacts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  public_key TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  local_alias TEXT,
  status TEXT DEFAULT 'offline',
  status_text TEXT,
  last_seen INTEGER,
  notes TEXT,
  is_blocked INTEGER DEFAULT 0,
  is_favorite INTEGER DEFAULT 0,
  added_at INTEGER NOT NULL,
  verified INTEGER DEFAULT 0,
  verified_at INTEGER
);
CREATE TABLE IF NOT EXISTS contact_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  public_key TEXT NOT NULL,
  nickname TEXT NOT NULL,
  direction TEXT NOT NULL,
  status TEXT DEFAULT 'pending',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_type TEXT NOT NULL,
  peer_key TEXT,
  group_id TEXT,
  created_at INTEGER NOT NULL,
  last_message TEXT,
  last_message_time INTEGER,
  unread_count INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id),
  sender_key TEXT NOT NULL,
  content TEXT NOT NULL,
  content_type TEXT NOT NULL DEFAULT 'text',
  timestamp INTEGER NOT NULL,
  status TEXT DEFAULT 'sent',
  reply_to INTEGER REFERENCES messages(id)
);
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  msg_id INTEGER NOT NULL,
  payload TEXT NOT NULL,
  content_type TEXT NOT NULL DEFAULT 'text',
  status TEXT NOT NULL DEFAULT 'queued',
  attempts INTEGER NOT NULL DEFAULT 0,
  next_retry_at INTEGER NOT NULL,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_status_retry ON outbox(status, next_retry_at);
CREATE INDEX IF NOT EXISTS idx_outbox_msg_id ON outbox(msg_id);
CREATE INDEX IF NOT EXISTS idx_messages_chat ON messages(chat_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_contacts_pk ON contacts(public_key);
CREATE TABLE IF NOT EXISTS message_reactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  sender_key TEXT NOT NULL,
  emoji TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(message_id, sender_key, emoji)
);
CREATE TABLE IF NOT EXISTS group_members (
  group_id TEXT NOT NULL,
  public_key TEXT NOT NULL,
  nickname TEXT NOT NULL DEFAULT '',
  is_admin INTEGER DEFAULT 0,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (group_id, public_key)
);
CREATE TABLE IF NOT EXISTS nostr_keys (
  id INTEGER PRIMARY KEY,
  secret_key_hex TEXT NOT NULL,
  public_key_hex TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS peer_reputation (
  peer_id TEXT PRIMARY KEY,
  tarnik_pk TEXT,
  score INTEGER DEFAULT 100,
  msg_count INTEGER DEFAULT 0,
  last_msg_at INTEGER,
  banned_until INTEGER,
  updated_at INTEGER NOT NULL
);
)sql";

// Columns added after the first release. On every later start each one already exists and
// its statement fails, which is expected and ignored.
constexpr const char* kColumnMigrations[] = {
    "ALTER TABLE messages ADD COLUMN edited_at INTEGER",
    "ALTER TABLE messages ADD COLUMN is_deleted INTEGER DEFAULT 0",
    "ALTER TABLE messages ADD COLUMN plaintext TEXT",
    "CREATE INDEX IF NOT EXISTS idx_messages_plaintext ON messages(plaintext);",
    // Search reads only this index to find and order its matches, never the table's pages
    // with their envelopes.
    "CREATE INDEX IF NOT EXISTS idx_messages_search ON messages(plaintext, timestamp, is_deleted);",
    "ALTER TABLE contacts ADD COLUMN avatar_data TEXT",
    "ALTER TABLE contacts ADD COLUMN local_folder TEXT",
};

// Key material must not linger in freed memory.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

struct WipedString {
    std::string value;
    WipedString() = default;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { wipe(value); }
};

// "x'<64 lowercase hex digits>'": handed to the engine as a raw key, never as a passphrase.
void raw_key_text(const DbKey& key, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(3 + key.size() * 2);
    out += "x'";
    for (std::uint8_t b : key) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    out += '\'';
}

std::string errno_text(int err) { return std::strerror(err); }

// Closes the connection when it goes out of scope unless released.
struct Connection {
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
    sqlite3* release() { return std::exchange(db, nullptr); }
};

Status open_connection(const std::string& path, int flags, Connection& conn) {
    const int rc = sqlite3_open_v2(path.c_str(), &conn.db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string err = engine_error(conn.db);
        sqlite3_close_v2(conn.release());
        return fail(err);
    }
    return {};
}

Status remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fail(errno_text(errno));
}

// The encrypted copy with the engine's journal files, which would otherwise be replayed into
// a fresh copy made at the same path.
Status remove_encrypted_copy(const std::string& enc_path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        TARNIK_TRY(remove_file(enc_path + suffix));
    }
    return {};
}

Status sync_file(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(errno_text(err));
    return {};
}

std::string parent_dir(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

// Outcome of the plaintext test on the file at the database path.
enum class FileKind { Absent, Plaintext, Other };

Result<FileKind> classify_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileKind::Absent;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    char head[16];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got == sizeof head && std::memcmp(head, kPlaintextDbHeader, sizeof head) == 0) return FileKind::Plaintext;
    return FileKind::Other;
}

// Every table of `main` (the sequence table included) has as many rows in `encrypted`.
Status check_export(sqlite3* db) {
    TARNIK_TRY_ASSIGN(auto tables,
                      query_list<std::string>(db,
                                              "SELECT name FROM main.sqlite_master WHERE type='table' AND rootpage>0 "
                                              "AND name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\'"));
    for (const auto& table : tables) {
        const std::string q = quote_identifier(table);
        TARNIK_TRY_ASSIGN(auto same, query_one<std::int64_t>(db, "SELECT (SELECT count(*) FROM main." + q +
                                                                     ") = (SELECT count(*) FROM encrypted." + q + ")"));
        if (!same || *same != 1) return fail(kErrExportIncomplete);
    }
    return {};
}

// Writes the encrypted copy of the plaintext database at `path` to `enc_path` and checks it.
Status export_encrypted(const std::string& path, const std::string& enc_path, const std::string& key_text) {
    Connection conn;
    // No key on this connection: it reads the file as the plaintext database it is. (This
    // engine refuses an explicit empty key.)
    TARNIK_TRY(open_connection(path, kOpenFlags, conn));

    // Path and key are bound, so no character in either can change the statement.
    TARNIK_TRY(exec(conn.db, "ATTACH DATABASE ?1 AS encrypted KEY ?2", enc_path, key_text));
    TARNIK_TRY(exec(conn.db, "SELECT sqlcipher_export('encrypted')"));
    // The export leaves the schema version behind; carry it over.
    TARNIK_TRY_ASSIGN(auto version, query_one<std::int64_t>(conn.db, "PRAGMA main.user_version"));
    if (version.value_or(0) != 0) {
        const std::string set = "PRAGMA encrypted.user_version = " + std::to_string(*version) + ";";
        TARNIK_TRY(exec_batch(conn.db, set.c_str()));
    }
    TARNIK_TRY(check_export(conn.db));
    TARNIK_TRY(exec_batch(conn.db, "DETACH DATABASE encrypted;"));
    sqlite3_close_v2(conn.release());
    // Closing the last connection folds a write-ahead log back into the file. A log that is
    // still there belongs to someone else's open connection; it would hold plaintext pages
    // beside the encrypted file and could not be read with the key.
    if (::access((path + "-wal").c_str(), F_OK) == 0) return fail(kErrJournalInUse);

    // A fresh connection must be able to read every page with the key.
    Connection check;
    if (auto r = open_connection(enc_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, check); !r)
        return r;
    {
        WipedString pragma;
        pragma.value.reserve(32 + key_text.size());
        pragma.value.append("PRAGMA key = \"").append(key_text).append("\";");
        TARNIK_TRY(exec_batch(check.db, pragma.value.c_str()));
    }
    TARNIK_TRY_ASSIGN(auto verdict, query_one<std::string>(check.db, "PRAGMA quick_check"));
    if (!verdict || *verdict != "ok") return fail(kErrExportUnreadable);
    sqlite3_close_v2(check.release());
    return sync_file(enc_path, false);
}

// Converts the plaintext database at `path` into an encrypted one in place. The plaintext
// original is replaced only by a complete, checked encrypted copy (one atomic rename); on any
// failure the original stays untouched and neither the copy nor a plaintext backup is left.
Status migrate_plaintext(const std::string& path, const std::string& key_text, const std::string& bak_path) {
    log::storage().info("SQLCipher: migrating plaintext DB to encrypted...");
    const std::string enc_path = path + ".enc";

    // A leftover of an interrupted attempt would be attached as it is and spoil the export.
    TARNIK_TRY(remove_encrypted_copy(enc_path));

    if (auto r = export_encrypted(path, enc_path, key_text); !r) {
        (void)remove_encrypted_copy(enc_path);
        return r;
    }

    std::error_code ec;
    std::filesystem::copy_file(path, bak_path, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        (void)remove_file(bak_path);
        (void)remove_encrypted_copy(enc_path);
        return fail(ec.message());
    }
    if (::rename(enc_path.c_str(), path.c_str()) != 0) {
        const int err = errno;
        (void)remove_file(bak_path);
        (void)remove_encrypted_copy(enc_path);
        return fail(errno_text(err));
    }
    (void)sync_file(parent_dir(path), true);
    log::storage().info("SQLCipher: migration done. Backup saved at {}", bak_path);
    return {};
}

}  // namespace

Storage::Storage(Storage&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Storage& Storage::operator=(Storage&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Storage::~Storage() {
    if (db_) sqlite3_close_v2(db_);
}

Result<Storage> storage_open(const std::string& path, const DbKey& key) {
    WipedString key_text;
    raw_key_text(key, key_text.value);
    const std::string bak_path = path + ".bak";

    TARNIK_TRY_ASSIGN(const FileKind kind, classify_file(path));
    bool migrated = false;
    if (kind == FileKind::Plaintext) {
        TARNIK_TRY(migrate_plaintext(path, key_text.value, bak_path));
        migrated = true;
    }

    // The encrypted database is now the only copy that may stay: whatever happens below, a
    // plaintext backup from the conversion is not left on disk.
    auto open = [&]() -> Result<Storage> {
        Connection conn;
        TARNIK_TRY(open_connection(path, kOpenFlags, conn));
        sqlite3_busy_timeout(conn.db, kBusyTimeoutMs);
        {
            WipedString setup;
            setup.value.reserve(96 + key_text.value.size());
            setup.value.append("PRAGMA key = \"")
                .append(key_text.value)
                .append("\";\nPRAGMA journal_mode=WAL;\nPRAGMA foreign_keys=ON;");
            TARNIK_TRY(exec_batch(conn.db, setup.value.c_str()));
        }
        TARNIK_TRY(exec_batch(conn.db, kSchema));
        // Every page read past the engine's small default cache costs a MAC check and a
        // decryption; a cache that holds a typical history keeps paging and search close to
        // the speed of an unencrypted file (the engine benchmark shows the difference).
        (void)exec_batch(conn.db, "PRAGMA cache_size=-16384;");
        return Storage(conn.release());
    };
    auto storage = open();
    // After a conversion the backup goes in every case. Without one, a backup that an
    // interrupted earlier conversion left behind goes once the database has opened with the key.
    if (migrated || storage) (void)remove_file(bak_path);
    if (!storage) return storage;

    for (const char* sql : kColumnMigrations) (void)exec_batch(storage->db_, sql);
    TARNIK_TRY(storage->ensure_envelope_table());
    return storage;
}

// Every envelope received is known by its signature, so that a relay that delivers one again
// (the same frame after a reconnect, or the same envelope under a new server id) never makes
// a second message of it. A database from before this table gets the signatures of the
// received messages it already holds, once, when the table is made.
Status Storage::ensure_envelope_table() {
    TARNIK_TRY_ASSIGN(
        auto exists,
        query_one<std::int64_t>(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='received_envelopes'"));
    if (exists) return {};
    return atomically(db_, [&]() -> Status {
        if (auto r = exec_batch(db_,
                                "CREATE TABLE received_envelopes ("
                                " signature TEXT PRIMARY KEY,"
                                " message_id INTEGER NOT NULL"
                                ") WITHOUT ROWID;");
            !r) {
            return r;
        }
        return exec(db_,
                    "INSERT OR IGNORE INTO received_envelopes(signature, message_id) "
                    "SELECT json_extract(content, '$.signature'), id FROM messages "
                    "WHERE json_valid(content) AND json_type(content, '$.signature') = 'text'");
    });
}

Result<bool> Storage::claim_envelope(const std::string& signature, std::int64_t message_id) {
    TARNIK_TRY(exec(db_, "INSERT OR IGNORE INTO received_envelopes(signature, message_id) VALUES(?1, ?2)", signature,
                    message_id));
    return sqlite3_changes(db_) > 0;
}

Status Storage::begin_write() { return exec_batch(db_, "BEGIN IMMEDIATE"); }

Status Storage::commit() { return exec_batch(db_, "COMMIT"); }

Status Storage::rollback() { return exec_batch(db_, "ROLLBACK"); }

bool Storage::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Result<bool> Storage::envelope_seen(const std::string& signature) {
    TARNIK_TRY_ASSIGN(auto row,
                      query_one<std::int64_t>(db_, "SELECT 1 FROM received_envelopes WHERE signature=?1", signature));
    return row.has_value();
}

}  // namespace tarnik
