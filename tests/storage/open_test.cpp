// Opening the database: encryption at rest, wrong keys and foreign files, the one-time
// conversion of a plaintext file and what its failures leave on disk.
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "support/storage_fixture.h"

namespace tarnik::test {
namespace {

// Runs during static initialisation, so the log object exists before the first test opens a
// database.
const auto kLogInstalled = storage_log();

// The length is given because the header ends in a NUL byte: 15 visible characters plus the NUL
// make 16. Built from the literal alone, the string would stop at 15 and never equal the first 16
// bytes of a file.
const std::string kPlainHeader("SQLite format 3\0", 16);

constexpr const char* kMigrating = "SQLCipher: migrating plaintext DB to encrypted...";
constexpr const char* kMigrationDonePrefix = "SQLCipher: migration done. Backup saved at ";

// Kept in name order, because schema_objects() sorts by name and the vectors are compared element
// by element. A new table or index has to be inserted at its sorted place.
const std::vector<std::string> kSchemaObjects = {
    "chats",
    "contact_requests",
    "contacts",
    "group_members",
    "idx_contacts_pk",
    "idx_messages_chat",
    "idx_messages_plaintext",
    "idx_messages_search",
    "idx_outbox_msg_id",
    "idx_outbox_status_retry",
    "message_reactions",
    "messages",
    "nostr_keys",
    "outbox",
    "peer_reputation",
    "received_envelopes",
    "settings",
};

// Names beginning with sqlite_ belong to SQLite itself, such as sqlite_sequence and the automatic
// indexes behind UNIQUE constraints, and are left out so that the list holds declared objects
// alone.
std::vector<std::string> schema_objects(sqlite3* db) {
    return sql_texts(db,
                     "SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                     "AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// Ordering by cid gives the columns in table order, where ALTER TABLE ADD COLUMN appends at the
// end. The table name is pasted into the SQL text, so it must be a plain literal without quotes.
std::vector<std::string> columns(sqlite3* db, const std::string& table) {
    return sql_texts(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Runs `fn` on a thread that lacks the permission-bypassing capabilities, so that file
// permissions apply even when the tests run as root.
void without_permission_override(const std::function<void()>& fn) {
    // Linux keeps capabilities per thread and the raw system call changes the calling thread
    // alone, so the reduced rights vanish with the worker and the test's own thread keeps its
    // rights for cleaning up.
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface spreads 64 capability bits over two 32-bit words, hence two
        // elements; a single one would be overrun by the kernel's answer.
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                // The quotient picks the word and the remainder the bit: CAP_DAC_OVERRIDE is 1, so
                // it clears bit 1 of data[0]. The permitted set stays as it was, since permission
                // checks look at the effective one.
                data[cap / 32].effective &= ~(1u << (cap % 32));
            }
            (void)syscall(SYS_capset, &header, data);
        }
        fn();
    });
    // Waiting here keeps whatever fn captured by reference alive while it runs, and makes its
    // results visible to the caller afterwards.
    worker.join();
}

TEST(StorageOpen, FirstStartCreatesEncryptedDatabaseWithWholeSchema) {
    TempDir dir;
    const auto path = dir.file("zedizevar.db");
    {
        // The inner scope closes the database before its bytes are read. Closing the last
        // connection moves the write-ahead log into the main file, so the search for the nickname
        // below covers the page that holds it.
        auto db = storage_open(path, test_key());
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(schema_objects(test_connection(*db)), kSchemaObjects);
        EXPECT_EQ(sql_texts(test_connection(*db), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
        // SQLite keeps this switch per connection rather than in the file, so it has to be turned
        // on at every open.
        EXPECT_EQ(sql_int(test_connection(*db), "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(columns(test_connection(*db), "messages"),
                  (std::vector<std::string>{"id", "chat_id", "sender_key", "content", "content_type", "timestamp",
                                            "status", "reply_to", "edited_at", "is_deleted", "plaintext"}));
        // The last column is enough to show that the additions to contacts have run, because added
        // columns go to the end.
        EXPECT_EQ(columns(test_connection(*db), "contacts").back(), "local_folder");
        ASSERT_TRUE(db->set_setting("nickname", "Алиса"));
    }
    // SQLCipher stores its random salt in the first 16 bytes, where a plaintext database has the
    // fixed header.
    EXPECT_NE(read_bytes(path).substr(0, 16), kPlainHeader);
    EXPECT_EQ(read_bytes(path).find("Алиса"), std::string::npos);

    // A second start neither converts nor loses anything; the column additions fail quietly.
    auto again = storage_open(path, test_key());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get_setting("nickname").value(), std::optional<std::string>("Алиса"));
    EXPECT_EQ(schema_objects(test_connection(*again)), kSchemaObjects);
    // Eleven is the length of the list checked above: a repeated column addition must neither
    // duplicate a column nor make the open fail.
    EXPECT_EQ(columns(test_connection(*again), "messages").size(), 11u);
    EXPECT_TRUE(storage_log()->take().empty());
}

TEST(StorageOpen, WrongKeyFailsAndLeavesTheFileAlone) {
    TempDir dir;
    const auto path = dir.file("zedizevar.db");
    {
        auto db = storage_open(path, test_key(1));
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->set_setting("k", "v"));
    }
    // Both snapshots are taken after the first database is closed, so no -wal or -shm file of its
    // own can blur the comparison.
    const auto before = read_bytes(path);
    const auto files_before = list_dir(dir.path());

    auto wrong = storage_open(path, test_key(2));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "file is not a database");
    // The same bytes and the same listing together show that a failed open neither rewrote the
    // database nor left a side file next to it.
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(list_dir(dir.path()), files_before);

    auto right = storage_open(path, test_key(1));
    ASSERT_TRUE(right) << right.error();
    EXPECT_EQ(right->get_setting("k").value(), std::optional<std::string>("v"));
}

TEST(StorageOpen, FileThatIsNotOurDatabaseIsReportedAndKept) {
    std::string random_page(4096, '\0');
    // A fixed formula keeps the page identical on every run. It starts 17, 148, 28 and repeats
    // after 251 bytes, so it matches no database header.
    for (std::size_t i = 0; i < random_page.size(); ++i) random_page[i] = static_cast<char>((i * 131 + 17) % 251);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The last case passes a check of the first 16 bytes but fails as soon as a page is parsed, so
    // the header alone must not be enough to replace the file.
    const Case cases[] = {
        {"a few bytes", "\x01\x02\x03\x04\x05"},
        {"text file", std::string(600, 'x')},
        {"random page", random_page},
        {"plaintext header over garbage", kPlainHeader + random_page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.file("zedizevar.db");
        write_bytes(path, c.bytes);

        auto db = storage_open(path, test_key());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error(), "file is not a database");
        EXPECT_EQ(read_bytes(path), c.bytes);
        // The listing also rules out a .enc or .bak file left by an attempted conversion.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"zedizevar.db"});
    }
    // Drops whatever these opens logged, so that a later test expecting an empty log does not see
    // it.
    storage_log()->take();
}

TEST(StorageOpen, EmptyFileOpensAsNewDatabase) {
    TempDir dir;
    const auto path = dir.file("zedizevar.db");
    // SQLite takes a zero-length file for a database with no content yet, so this must follow the
    // path of a first start and not that of a foreign file.
    write_bytes(path, "");
    auto db = storage_open(path, test_key());
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(schema_objects(test_connection(*db)), kSchemaObjects);
    ASSERT_TRUE(db->set_setting("a", "b"));
    EXPECT_NE(read_bytes(path).substr(0, 16), kPlainHeader);
}

TEST(StorageOpen, UnreadableFileIsAnError) {
    TempDir dir;
    const auto path = dir.file("zedizevar.db");
    write_bytes(path, "whatever");
    ::chmod(path.c_str(), 0);
    // Mode 0 does not stop root, so the open runs without the overriding capabilities. A failed
    // ASSERT inside the lambda leaves the lambda alone, not the whole test.
    without_permission_override([&] {
        auto db = storage_open(path, test_key());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error(), "Permission denied");
    });
}

// An encrypted database from before the column additions gains them, existing rows keep
// their values and read as not deleted.
TEST(StorageOpen, OldEncryptedSchemaGainsNewColumns) {
    TempDir dir;
    const auto path = dir.file("zedizevar.db");
    {
        PlainDb old(path);
        // The key must be set before any other statement touches the file. The x'...' form is a
        // raw key: 64 hex digits 'a' are 32 bytes of 0xaa, the same key that is filled in below,
        // so no passphrase derivation comes between the two.
        sql(old.get(), "PRAGMA key = \"x'" + std::string(64, 'a') + "'\";");
        sql(old.get(), kOldSchemaWithRows);
    }
    DbKey key;
    key.fill(0xaa);
    auto db = storage_open(path, key);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(columns(test_connection(*db), "messages").size(), 11u);
    EXPECT_EQ(columns(test_connection(*db), "contacts").size(), 15u);
    EXPECT_EQ(schema_objects(test_connection(*db)), kSchemaObjects);
    auto page = db->list_messages(1, 10, std::nullopt);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 2u);
    EXPECT_FALSE((*page)[0].is_deleted);
    // Asks the table directly, because a NULL in the new column would fail the comparison with 0
    // and lower the count, while the flag read through list_messages() might still look false.
    EXPECT_EQ(sql_int(test_connection(*db), "SELECT COUNT(*) FROM messages WHERE is_deleted=0"), 2);
    EXPECT_FALSE((*page)[0].plaintext.has_value());
}

// A database from before received envelopes were known by their signatures learns those of
// the messages it already holds when it is first opened, so that a relay replaying one of
// them later makes no second copy; texts that are no envelope are left alone.
TEST(StorageOpen, OldDatabaseLearnsTheSignaturesOfItsEnvelopes) {
    TempDir dir;
    const auto path = dir.file("zedizevar.db");
    {
        PlainDb old(path);
        sql(old.get(), "PRAGMA key = \"x'" + std::string(64, 'a') + "'\";");
        sql(old.get(), kOldSchemaWithRows);
        // The first row carries a text signature and must be learnt. The second is valid JSON, but
        // its signature is the number 7, so it has to be skipped without making the open fail.
        sql(old.get(),
            "INSERT INTO messages(chat_id,sender_key,content,timestamp) VALUES"
            "(1,'pkBob','{\"version\":1,\"sender_pk\":\"pkBob\",\"signature\":\"SIG-A\",\"timestamp\":62}',62),"
            "(1,'pkBob','{\"signature\":7}',63);");
    }
    DbKey key;
    key.fill(0xaa);
    {
        auto db = storage_open(path, key);
        ASSERT_TRUE(db) << db.error();
        // One entry out of four messages: the two fixture rows and the numeric signature add
        // nothing.
        EXPECT_EQ(sql_int(test_connection(*db), "SELECT COUNT(*) FROM received_envelopes"), 1);
        EXPECT_EQ(db->envelope_seen("SIG-A").value(), true);
        // A claim returns true for the caller that records the signature first and false for
        // everyone after, so a replay of the old message is turned away here.
        EXPECT_EQ(db->claim_envelope("SIG-A", 99).value(), false);
        // Looking does not record: the claim on the next line still succeeds after this query.
        EXPECT_EQ(db->envelope_seen("SIG-B").value(), false);
        EXPECT_EQ(db->claim_envelope("SIG-B", 100).value(), true);
    }
    // Known after the next start too, and the learning is not done twice.
    auto again = storage_open(path, key);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->claim_envelope("SIG-B", 101).value(), false);
    // The refused claim with 101 must not overwrite the message id stored by the first one.
    EXPECT_EQ(sql_int(test_connection(*again), "SELECT message_id FROM received_envelopes WHERE signature='SIG-B'"),
              100);
    EXPECT_EQ(sql_int(test_connection(*again), "SELECT COUNT(*) FROM received_envelopes"), 2);
}

// The name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores, so the awkward characters go into subdir.
struct MigrationCase {
    const char* name;
    std::string subdir;  // directory under the temporary one (may contain an apostrophe)
};

class PlaintextMigration : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(PlaintextMigration, KeepsEveryRowAndLeavesNoCopies) {
    TempDir tmp;
    const fs::path dir = tmp.path() / GetParam().subdir;
    fs::create_directories(dir);
    const std::string path = (dir / "zedizevar.db").string();
    {
        PlainDb old(path);
        sql(old.get(), kOldSchemaWithRows);
    }
    ASSERT_EQ(read_bytes(path).substr(0, 16), kPlainHeader);
    // Empties the log, so that the exact comparison further down sees the messages of this open
    // and nothing older.
    storage_log()->take();

    {
        auto db = storage_open(path, test_key());
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(db->get_setting("nickname").value(), std::optional<std::string>("Алиса"));
        EXPECT_EQ(db->get_setting("server_token").value(), std::optional<std::string>("t-123"));
        auto contacts = db->list_contacts();
        ASSERT_TRUE(contacts) << contacts.error();
        EXPECT_EQ(contacts->size(), 2u);
        auto page = db->list_messages(1, 10, std::nullopt);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->size(), 2u);
        EXPECT_EQ((*page)[1].content, "hello");
        // This number sits in the database header and not in a table, so copying tables and rows
        // alone would leave it at 0.
        EXPECT_EQ(sql_int(test_connection(*db), "PRAGMA user_version"), 7);
        EXPECT_EQ(schema_objects(test_connection(*db)), kSchemaObjects);
    }

    // Exactly two messages in this order. The second names the .bak path, although the listing
    // below shows that the backup no longer exists once the open has finished.
    EXPECT_EQ(storage_log()->take(),
              (std::vector<std::string>{kMigrating, kMigrationDonePrefix + path + ".bak"}));
    EXPECT_NE(read_bytes(path).substr(0, 16), kPlainHeader);
    EXPECT_EQ(read_bytes(path).find("t-123"), std::string::npos);
    // Taken after the scope has closed the database, so the -wal and -shm files are gone too and a
    // single name remains.
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"zedizevar.db"});

    // Converted once: the next start opens it as it is.
    auto again = storage_open(path, test_key());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(storage_log()->take().empty());
}

// An apostrophe ends an SQL string literal, so the second path would break any statement that
// embeds it without doubling the quotes.
INSTANTIATE_TEST_SUITE_P(Paths, PlaintextMigration,
                         ::testing::Values(MigrationCase{"Plain", "data"},
                                           MigrationCase{"Apostrophe", "o'brien's data"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Each case disturbs the conversion in one way. Whatever happens, the plaintext original is
// either untouched or replaced by a full encrypted copy, and no plaintext backup or partial
// encrypted copy remains to haunt the next start.
struct DisturbedMigration {
    const char* name;
    // Prepares the trouble; returns what undoes it.
    std::function<std::function<void()>(const TempDir&, const std::string& path)> disturb;
    // When false, the open must fail with the text below and the file must keep its original
    // bytes; when true, the encrypted copy must hold all rows.
    bool succeeds;
    const char* error = "";  // part of the expected error text
    // Set for trouble made of file modes, which root would otherwise pass straight through.
    bool drop_privileges = false;
};

TEST(StorageMigration, DisturbancesLeaveNoPlaintextCopyBehind) {
    const DisturbedMigration cases[] = {
        {"stale garbage .enc with a hot journal",
         [](const TempDir&, const std::string& path) {
             // SQLite looks for a -journal file beside the database it opens and may try to roll
             // it back, so both leftovers must go before a new copy is built under this name.
             write_bytes(path + ".enc", std::string(5000, 'z'));
             write_bytes(path + ".enc-journal", std::string(700, 'j'));
             return std::function<void()>([] {});
         },
         true},
        {"stale encrypted .enc that already holds tables",
         [](const TempDir&, const std::string& path) {
             // A readable database under another key, 32 bytes of 0xbb. Its settings table would
             // collide with the exported one, and its nickname 'stale' would show up in the check
             // below if anything of it survived.
             PlainDb stale(path + ".enc");
             sql(stale.get(), "PRAGMA key = \"x'" + std::string(64, 'b') + "'\";");
             sql(stale.get(), "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                              "INSERT INTO settings VALUES('nickname','stale');");
             return std::function<void()>([] {});
         },
         true},
        {"database locked by another connection",
         [](const TempDir&, const std::string& path) {
             // On the heap because the lock has to outlive this function. The undo step owns the
             // connection and must run exactly once: it rolls back first, so the extra row never
             // reaches the file, and then closes.
             auto* holder = new PlainDb(path);
             sql(holder->get(), "BEGIN EXCLUSIVE; INSERT INTO settings VALUES('locked','1');");
             return std::function<void()>([holder] {
                 sql(holder->get(), "ROLLBACK;");
                 delete holder;
             });
         },
         false, "database is locked"},
        {"directory not writable",
         [](const TempDir& tmp, const std::string&) {
             // Without write permission no file can be created or renamed in the directory, while
             // the database in it can still be read.
             fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
             const auto dir = tmp.path();
             return std::function<void()>([dir] { fs::permissions(dir, fs::perms::owner_all); });
         },
         false, "unable to open database", true},
        {"backup path taken by a directory",
         [](const TempDir&, const std::string& path) {
             // The entry inside keeps the directory from being empty, so it can be neither removed
             // as an empty one nor replaced by renaming a file onto it.
             fs::create_directories(path + ".bak/keep");
             return std::function<void()>([path] { fs::remove_all(path + ".bak"); });
         },
         false, "Invalid argument"},
        {"file size limit hit while exporting",
         [](const TempDir&, const std::string&) {
             // Static, so that the undo lambda reaches it without a capture after this function
             // has returned. The limit holds for the whole process, and exceeding it raises
             // SIGXFSZ, which ends the process unless ignored; ignored, the write fails and SQLite
             // reports an I/O error.
             static rlimit saved{};
             ::getrlimit(RLIMIT_FSIZE, &saved);
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit small = saved;
             // 16384 bytes, less than the 400 added messages need. Lowering the soft limit alone
             // lets the undo step raise it again without privileges.
             small.rlim_cur = 16 * 1024;
             ::setrlimit(RLIMIT_FSIZE, &small);
             return std::function<void()>([] { ::setrlimit(RLIMIT_FSIZE, &saved); });
         },
         false, "disk I/O error"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto path = tmp.file("zedizevar.db");
        {
            PlainDb old(path);
            sql(old.get(), kOldSchemaWithRows);
            // Enough rows to outgrow the file size limit of one case.
            sql(old.get(),
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
                "INSERT INTO messages(chat_id,sender_key,content,timestamp) "
                "SELECT 1,'pkBob',printf('message number %d with some padding text',i),1000+i FROM n;");
        }
        // Read after the connection is closed and before the trouble starts, so it is the state a
        // failed conversion has to preserve.
        const auto original = read_bytes(path);
        auto undo = c.disturb(tmp, path);

        // A placeholder, since the attempt assigns its result by reference, possibly from the
        // worker thread, which has been joined by the time the value is read.
        Result<Storage> db = fail("not run");
        auto attempt = [&] { db = storage_open(path, test_key()); };
        if (c.drop_privileges) {
            without_permission_override(attempt);
        } else {
            attempt();
        }
        // Comes before the checks, because a failing ASSERT leaves the test at once and would
        // otherwise keep the file size limit or the directory mode in force for what follows.
        undo();

        EXPECT_FALSE(fs::exists(path + ".enc"));
        EXPECT_FALSE(fs::exists(path + ".enc-journal"));
        EXPECT_FALSE(fs::is_regular_file(path + ".bak"));
        if (c.succeeds) {
            ASSERT_TRUE(db) << db.error();
            EXPECT_NE(read_bytes(path).substr(0, 16), kPlainHeader);
            EXPECT_EQ(db->get_setting("nickname").value(), std::optional<std::string>("Алиса"));
            // Two rows from the fixture and 400 from the recursive query, whose last step goes
            // from 399 to 400.
            EXPECT_EQ(sql_int(test_connection(*db), "SELECT COUNT(*) FROM messages"), 402);
            EXPECT_EQ(sql_int(test_connection(*db), "SELECT COUNT(*) FROM settings"), 3);
        } else {
            ASSERT_FALSE(db);
            // Compared as a part of the text, so wording added around the SQLite or system message
            // does not matter.
            EXPECT_NE(db.error().find(c.error), std::string::npos) << db.error();
            EXPECT_EQ(read_bytes(path), original);
        }
        // Overwriting the result closes the database it may hold, so the retry below starts with
        // no other connection to the file.
        db = fail("closed");

        // Once the trouble is gone the next start converts the file.
        auto retry = storage_open(path, test_key());
        ASSERT_TRUE(retry) << retry.error();
        EXPECT_EQ(sql_int(test_connection(*retry), "SELECT COUNT(*) FROM messages"), 402);
        // The database is still open here, so its -wal and -shm files belong to the listing; a
        // .enc or .bak file would make it differ.
        EXPECT_EQ(list_dir(tmp.path()), (std::vector<std::string>{"zedizevar.db", "zedizevar.db-shm",
                                                                  "zedizevar.db-wal"}));
        storage_log()->take();
    }
}

// A plaintext database in write-ahead-log mode: rows that only live in its log are converted
// too, and a log that another connection still holds stops the conversion before anything moves.
TEST(StorageMigration, PlaintextWriteAheadLog) {
    TempDir live, crashed;
    const auto live_path = live.file("zedizevar.db");
    const auto path = crashed.file("zedizevar.db");
    {
        PlainDb old(live_path);
        // With automatic checkpoints off, no commit moves rows into the main file, so they stay in
        // the log until the connection closes.
        sql(old.get(), "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        sql(old.get(), kOldSchemaWithRows);
        sql(old.get(), "INSERT INTO settings VALUES('only_in_log','yes');");
        // The files as a crash would leave them: the newest rows only in the log.
        fs::copy_file(live_path, path);
        // Copied while the connection is open, because closing it would fold the log into the main
        // file and delete it. The -shm file can stay behind, as SQLite rebuilds it from the log.
        fs::copy_file(live_path + "-wal", path + "-wal");

        // The first connection is still alive at this point. Renaming the main file now would part
        // it from a log that still holds its rows, so the open has to give up.
        auto busy = storage_open(live_path, test_key());
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error(), "database journal is still in use");
        EXPECT_EQ(read_bytes(live_path).substr(0, 16), kPlainHeader);
        EXPECT_FALSE(fs::exists(live_path + ".enc"));
        EXPECT_FALSE(fs::exists(live_path + ".bak"));
    }
    auto db = storage_open(path, test_key());
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->get_setting("only_in_log").value(), std::optional<std::string>("yes"));
    // The highest id given out so far is kept in SQLite's own table, which a copy of the declared
    // tables can miss; losing it could let ids of deleted messages be used again.
    EXPECT_EQ(sql_int(test_connection(*db), "SELECT seq FROM sqlite_sequence WHERE name='messages'"), 2);
    EXPECT_EQ(list_dir(crashed.path()),
              (std::vector<std::string>{"zedizevar.db", "zedizevar.db-shm", "zedizevar.db-wal"}));
    storage_log()->take();
}

// A backup left by a conversion that was cut short after its rename is plaintext in the clear;
// it goes once the encrypted database opens with the key, and stays while it does not.
TEST(StorageMigration, LeftoverBackupGoesOnlyAfterSuccessfulOpen) {
    TempDir dir;
    const auto path = dir.file("zedizevar.db");
    { ASSERT_TRUE(storage_open(path, test_key())); }
    {
        PlainDb leftover(path + ".bak");
        sql(leftover.get(), kOldSchemaWithRows);
    }
    // With the wrong key nothing proves that the encrypted file is usable, so the backup might be
    // the last readable copy and has to stay.
    EXPECT_FALSE(storage_open(path, test_key(9)));
    EXPECT_TRUE(fs::exists(path + ".bak"));

    ASSERT_TRUE(storage_open(path, test_key()));
    EXPECT_FALSE(fs::exists(path + ".bak"));
}

}  // namespace
}  // namespace tarnik::test
