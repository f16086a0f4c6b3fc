// The program's database engine, linked with the provider library.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks the database engine as the program links it: which provider it reports, that a keyed file
// holds no readable text, and that a wrong key is refused. The fixture gives each test a directory
// with one database path, and open_keyed() opens that path and sets the key before any other
// statement. The handles are kept in open_ so that a test that stops early still gets them closed.
// Tests that read a file back first close the connection that wrote it, so the pages have to come
// from disk.
const std::string kKeyA(64, 'a');
const std::string kKeyB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarnik-engine-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        path_ = (dir_ / "test.db").string();
    }
    void TearDown() override {
        // Connections are closed before the directory goes, because Windows normally refuses to
        // delete a file that is still open.
        for (sqlite3* db : open_) sqlite3_close_v2(db);
        fs::remove_all(dir_);
    }

    sqlite3* open_keyed(const std::string& hex_key) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        // sqlite3_open_v2 usually returns a handle even when it fails, and that one needs closing
        // too, so it is recorded whatever the result.
        open_.push_back(db);
        const std::string pragma = "PRAGMA key = \"x'" + hex_key + "'\";";
        EXPECT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        return db;
    }
    void close(sqlite3* db) {
        sqlite3_close_v2(db);
        // Without this TearDown would close the same handle a second time.
        std::erase(open_, db);
    }

    // First column of every row, or the engine's error text.
    static std::vector<std::string> rows(sqlite3* db, const char* sql, std::string* error = nullptr) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        // rc goes back to SQLITE_OK after each row so that the condition steps again; the loop
        // leaves SQLITE_DONE or an error code in rc.
        while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_DONE && error) *error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return out;
    }

    fs::path dir_;
    std::string path_;
    std::vector<sqlite3*> open_;
};

}  // namespace

TEST_F(EngineFixture, ReportsTheProviderVersion) {
    sqlite3* db = open_keyed(kKeyA);
    EXPECT_EQ(rows(db, "PRAGMA cipher_provider_version;"), std::vector<std::string>{"OpenSSL 1.1.0 (BCrypt-shim)"});
    // The engine reaches the provider through OpenSSL names, so it still calls it "openssl"; the
    // version string is what tells it apart.
    EXPECT_EQ(rows(db, "PRAGMA cipher_provider;"), std::vector<std::string>{"openssl"});
}

TEST_F(EngineFixture, WritesEncryptedPagesAndReadsThemBackWithTheKey) {
    sqlite3* db = open_keyed(kKeyA);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE t(v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500)"
                           " INSERT INTO t SELECT 'secret-marker-' || i FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closing the last connection moves the WAL's pages into the main file, which is the file read
    // next.
    close(db);

    std::ifstream file(path_, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // More than 16384 bytes shows that the rows are in this file, so the two searches below have
    // real data to look through.
    EXPECT_GT(raw.size(), 4096u * 4);
    EXPECT_EQ(raw.find("secret-marker"), std::string::npos);
    // An unencrypted SQLite file begins with this text.
    EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos);

    db = open_keyed(kKeyA);
    EXPECT_EQ(rows(db, "SELECT count(*) FROM t;"), std::vector<std::string>{"500"});
    EXPECT_EQ(rows(db, "SELECT v FROM t WHERE rowid = 77;"), std::vector<std::string>{"secret-marker-77"});
    EXPECT_TRUE(rows(db, "PRAGMA cipher_integrity_check;").empty());
}

TEST_F(EngineFixture, WrongKeyIsNotADatabase) {
    sqlite3* db = open_keyed(kKeyA);
    // The file needs a page written under kKeyA; with an empty file there would be nothing for the
    // second key to fail on.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(v); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    close(db);

    db = open_keyed(kKeyB);
    std::string error;
    EXPECT_TRUE(rows(db, "SELECT count(*) FROM sqlite_master;", &error).empty());
    EXPECT_EQ(error, "file is not a database");
}
