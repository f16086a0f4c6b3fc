// File-format compatibility: a database written by the engine on our provider opens with
// the engine on libcrypto, and the reverse. Both engines define the same sqlite3_*
// symbols, so each is loaded as its own module.
#include "engine_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tarnik::engine_module::Engine;

namespace {

// Runs SQL through two engine modules on files in a temporary directory and compares what each
// reads. A Session ties one connection to one engine: it opens the file, sets the key and makes
// its calls through that engine's own functions, so one test can mix engines. The suite loads both
// modules once, while each test gets its own directory. The crossing test uses block scopes to
// close one engine's session before the other opens the file.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

struct Session {
    // Only a reference, so the Engine must outlive the session; the suite's engines last until
    // TearDownTestSuite.
    const Engine& e;
    sqlite3* db = nullptr;
    Session(const Engine& engine, const std::string& path, const std::string& hex_key) : e(engine) {
        EXPECT_EQ(e.open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        // The x'...' form passes the 64 hex digits as a raw 32-byte key, not as a passphrase. The
        // key has to be set before any statement that reads the file.
        const std::string pragma = "PRAGMA key = \"x'" + hex_key + "'\";";
        // Setting a key does not test it: this returns SQLITE_OK for a wrong key too, and the
        // first query is what fails.
        EXPECT_EQ(e.exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Session() { e.close_v2(db); }

    bool exec(const char* sql) { return e.exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // Returns the first column of each row as text, with SQL NULL as an empty string. Only the
    // first statement in sql runs.
    std::vector<std::string> rows(const char* sql, std::string* error = nullptr) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        int rc = e.prepare_v2(db, sql, -1, &st, nullptr);
        // Putting rc back to SQLITE_OK after a row makes the condition step again. The loop ends
        // with SQLITE_DONE after the last row, or with the error code from prepare or step.
        while (rc == SQLITE_OK && (rc = e.step(st)) == SQLITE_ROW) {
            const unsigned char* t = e.column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            rc = SQLITE_OK;
        }
        // Copied now, before a later call on the connection can replace the message.
        if (rc != SQLITE_DONE && error) *error = e.errmsg(db);
        e.finalize(st);
        return out;
    }
};

class CompatFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        provider_ = new Engine;
        libcrypto_ = new Engine;
        tarnik::engine_module::load(*provider_, tarnik::engine_module::kProviderPath);
        tarnik::engine_module::load(*libcrypto_, tarnik::engine_module::kLibcryptoPath);
    }
    static void TearDownTestSuite() {
        delete provider_;
        delete libcrypto_;
    }
    void SetUp() override {
        // The random number keeps test runs at the same time out of each other's directory.
        dir_ = fs::temp_directory_path() / ("tarnik-compat-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    static Engine* provider_;
    static Engine* libcrypto_;
    fs::path dir_;
};
Engine* CompatFixture::provider_ = nullptr;
Engine* CompatFixture::libcrypto_ = nullptr;

}  // namespace

TEST_F(CompatFixture, EachEngineReportsItsOwnProvider) {
    Session ours(*provider_, path("a.db"), kKey);
    EXPECT_EQ(ours.rows("PRAGMA cipher_provider_version;"), std::vector<std::string>{"OpenSSL 1.1.0 (BCrypt-shim)"});
    Session theirs(*libcrypto_, path("b.db"), kKey);
    const auto version = theirs.rows("PRAGMA cipher_provider_version;");
    ASSERT_EQ(version.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that accepts any
    // 3.x release.
    EXPECT_EQ(version[0].rfind("OpenSSL 3", 0), 0u) << version[0];
}

TEST_F(CompatFixture, DatabasesCrossBetweenEnginesBothWays) {
    struct Direction { const char* name; Engine* writer; Engine* reader; };
    const Direction directions[] = {{"provider-to-libcrypto", provider_, libcrypto_},
                                    {"libcrypto-to-provider", libcrypto_, provider_}};
    for (const Direction& d : directions) {
        const std::string file = path(d.name);
        {
            Session w(*d.writer, file, kKey);
            // Ids are given out from 1 in the empty table, so row i holds the number i padded to
            // five digits. Row 1234 starts with "body 01234", the ten characters the reader asks
            // for. The 40 random bytes add 80 hex digits a row, which spreads the table over many
            // pages.
            ASSERT_TRUE(w.exec("PRAGMA journal_mode=WAL;"
                               "CREATE TABLE m(id INTEGER PRIMARY KEY, body TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                               " INSERT INTO m(body) SELECT printf('body %05d %s', i, hex(randomblob(40))) FROM n;"))
                << d.name;
        }
        {
            Session r(*d.reader, file, kKey);
            EXPECT_EQ(r.rows("SELECT count(*) FROM m;"), std::vector<std::string>{"2000"}) << d.name;
            EXPECT_EQ(r.rows("SELECT substr(body, 1, 10) FROM m WHERE id = 1234;"),
                      std::vector<std::string>{"body 01234"}) << d.name;
            // The check returns a row for each problem it finds, so no rows means that the stored
            // page MACs match.
            EXPECT_TRUE(r.rows("PRAGMA cipher_integrity_check;").empty()) << d.name;
            // The reader writes too, and the writer reads that back.
            ASSERT_TRUE(r.exec("INSERT INTO m(body) VALUES ('from the reader');")) << d.name;
        }
        {
            Session w(*d.writer, file, kKey);
            // The writer used ids 1 to 2000, so the reader's insert became 2001.
            EXPECT_EQ(w.rows("SELECT body FROM m WHERE id = 2001;"), std::vector<std::string>{"from the reader"})
                << d.name;
        }
        for (Engine* e : {d.writer, d.reader}) {
            Session wrong(*e, file, kOtherKey);
            std::string error;
            EXPECT_TRUE(wrong.rows("SELECT count(*) FROM m;", &error).empty()) << d.name;
            // Under the wrong key the first page does not turn into a valid database page, so the
            // engine gives the same text as for a file of another kind.
            EXPECT_EQ(error, "file is not a database") << d.name;
        }
    }
}
