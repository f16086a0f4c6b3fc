/*
 * Checks how a start of the program chooses its data directory, obtains the database key, opens
 * the database and brings up the shell, and how the command line selects a shell. The key tests
 * vary two inputs, the entry in the credential store and the file at the database path, then
 * compare the returned key or error, the store and the file with what is expected. The setup tests
 * run setup_app with hooks that write into the same FakeShell trace as the window calls, so one
 * list shows the order of both. A key stored by one open is found by the next, which is how
 * several tests play through successive starts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <sqlite3.h>

#include "app/cli.h"
#include "app/setup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace tarnik::testing {
namespace {

// 64 hex digits encode a 32-byte key, so this one is valid in form, but a generated key will not
// match it. That makes it usable as a wrong key too.
const std::string kLowerKey(64, 'a');
// Starts with 00 and ends with FF so that the first and last decoded bytes can be told apart, and
// contains the uppercase letters that lowercase_hex_64 rejects.
const std::string kUpperKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// Both conditions are needed: the search for a foreign character alone would also pass an empty or
// shortened string.
bool lowercase_hex_64(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<std::string> entry(MemoryCredentialStore& store) {
    // A failed read and a missing entry both come out as nullopt here. A test that has made the
    // store fail must clear the failure before it can conclude anything from an empty result.
    auto v = store.read(kDbKeyService, kDbKeyUser);
    return v ? *v : std::nullopt;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the function returns. Binary mode keeps the bytes unchanged for later
    // comparison.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DataDir, FollowsTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    // Each row removes the source that won in the row before. A variable that is set but empty
    // counts as unset, so the second row falls through to XDG_DATA_HOME. The application's own
    // directory name is appended to XDG_DATA_HOME and to the HOME path, but not to
    // TARNIK_DATA_DIR, which is used as given.
    const std::pair<Env, std::string> cases[] = {
        {{{"TARNIK_DATA_DIR", "/d"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/d"},
        {{{"TARNIK_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/app.tarnik.messenger"},
        {{{"HOME", "/h"}}, "/h/.local/share/app.tarnik.messenger"},
        {{}, "."},
    };
    for (const auto& [env, expected] : cases) {
        // The init-capture gives the structured binding a name of its own, because C++17 does not
        // let a lambda capture a binding directly. The returned pointers refer to strings in the
        // cases table, which outlives the call.
        auto dir = resolve_data_dir([&env = env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(dir, std::filesystem::path(expected));
    }
}

// What lies at the database path before the key is looked up.
enum class DbFile { none, encrypted, plaintext };

// The explicit length 16 takes in the terminating zero after the 15 visible characters, since the
// SQLite header includes it. With 4080 more zero bytes the file is 4096 bytes long, but it holds
// no usable database.
const std::string kPlaintextFile = std::string("SQLite format 3", 16) + std::string(4080, '\0');

struct KeyCase {
    const char* what;
    // nullopt means that the store has no entry, which differs from an entry that is present but
    // malformed.
    std::optional<std::string> stored;
    DbFile database;
    bool expect_new_key;       // a fresh lowercase key replaces the entry
    const char* expect_error;  // nullptr: a key is obtained
};

TEST(DatabaseKey, StoredEntryRules) {
    // The key must be exactly 64 hex digits, so the table tries 62 and 66 digits as well as 64
    // characters with one that is not hex. A bad or missing entry may be replaced only while no
    // encrypted file depends on it; beside such a file, replacing it would discard the only trace
    // of the former key.
    const KeyCase cases[] = {
        {"first start", std::nullopt, DbFile::none, true, nullptr},
        {"lowercase key", kLowerKey, DbFile::none, false, nullptr},
        {"uppercase key accepted", kUpperKey, DbFile::encrypted, false, nullptr},
        {"62 digits replaced", std::string(62, 'a'), DbFile::none, true, nullptr},
        {"66 digits replaced", std::string(66, 'a'), DbFile::none, true, nullptr},
        {"non-hex replaced", std::string(63, 'a') + "g", DbFile::none, true, nullptr},
        {"missing entry beside a database", std::nullopt, DbFile::encrypted, false, kKeyMissingForExistingDb},
        {"bad entry beside a database", std::string(62, 'a'), DbFile::encrypted, false, kKeyInvalidForExistingDb},
        // A plaintext database needs no former key: it gets a new one to be converted with.
        {"missing entry beside a plaintext database", std::nullopt, DbFile::plaintext, true, nullptr},
        {"bad entry beside a plaintext database", std::string(62, 'a'), DbFile::plaintext, true, nullptr},
        {"valid key beside a plaintext database", kLowerKey, DbFile::plaintext, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory and store for each row keep a key or file from one case out of the next.
        TempDir dir;
        MemoryCredentialStore store;
        if (c.stored) {
            ASSERT_TRUE(store.write(kDbKeyService, kDbKeyUser, *c.stored));
        }
        const auto db_path = dir.path() / kDbFileName;
        // For the encrypted cases any content without the SQLite header will do, because obtaining
        // the key does not open the database.
        const std::string before = c.database == DbFile::plaintext ? kPlaintextFile : "not empty";
        if (c.database != DbFile::none) write_file(db_path, before);

        auto key = obtain_database_key(store, db_path);
        if (c.database != DbFile::none) {
            // Obtaining a key must leave the file alone even when it is plaintext. Conversion
            // belongs to the later open, so a failure in between loses no data.
            EXPECT_EQ(read_file(db_path), before) << "only the open converts";
        }
        if (c.expect_error) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), c.expect_error);
            // Comparing optionals covers both error rows: the missing entry must still be missing,
            // and the 62-digit one must still hold its old text.
            EXPECT_EQ(entry(store), c.stored) << "the entry is left as it was";
            continue;
        }
        ASSERT_TRUE(key) << key.error();
        auto now = entry(store);
        ASSERT_TRUE(now);
        if (c.expect_new_key) {
            EXPECT_TRUE(lowercase_hex_64(*now)) << *now;
            // For a malformed old entry this proves replacement. Where nothing was stored, now
            // holds a value and so differs from nullopt anyway.
            EXPECT_NE(now, c.stored);
        } else {
            EXPECT_EQ(now, c.stored);
        }
        // Checks the decoding at both ends: digits 0 and 1 are "00" and give byte 0, digits 62 and
        // 63 are "FF" and give byte 31.
        if (*now == kUpperKey) {
            EXPECT_EQ((*key)[0], 0x00);
            EXPECT_EQ((*key)[31], 0xff);
        }
    }
}

TEST(DatabaseKey, EmptyDatabaseFileCountsAsNone) {
    TempDir dir;
    MemoryCredentialStore store;
    // The file exists but has length zero, so there is nothing that a former key could be needed
    // for. A check for mere existence would wrongly end in kKeyMissingForExistingDb.
    write_file(dir.path() / kDbFileName, "");
    ASSERT_TRUE(obtain_database_key(store, dir.path() / kDbFileName));
    EXPECT_TRUE(entry(store));
}

TEST(DatabaseKey, UnreadableStoreNeverLeadsToANewKey) {
    TempDir dir;
    MemoryCredentialStore store;
    // A read error says nothing about whether a key exists. Taking it for a missing entry could
    // overwrite the key of an existing database.
    store.fail_with("credential store is locked");
    auto db = open_app_database(store, dir.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), kKeyStoreUnreadable);
    // Without clearing the failure, entry() would return nullopt whatever the store held, and the
    // next check would prove nothing.
    store.fail_with(std::nullopt);
    EXPECT_EQ(entry(store), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kDbFileName));
}

TEST(DatabaseKey, AKeyThatCannotBeStoredCreatesNoDatabase) {
    TempDir dir;
    MemoryCredentialStore store;
    // Reads still work and report no entry, so the start gets as far as generating a key and fails
    // on the write. A database created with that key could not be opened again once the key was
    // gone from memory.
    store.refuse_writes(true);
    auto db = open_app_database(store, dir.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), kKeyNotStored);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kDbFileName));
}

// Accepts writes and forgets them, as a store that drops entries would.
class ForgetfulStore : public CredentialStore {
public:
    // Reports success with no value, which is the normal answer for an absent entry and not an
    // error. The start therefore sees a first run, writes a key, is told that it worked, and finds
    // nothing when it reads the key back.
    Result<std::optional<std::string>> read(const std::string&, const std::string&) override {
        return std::optional<std::string>{};
    }
    Status write(const std::string&, const std::string&, const std::string&) override { return {}; }
    Status remove(const std::string&, const std::string&) override { return {}; }
};

TEST(DatabaseKey, AKeyThatDoesNotReadBackCreatesNoDatabase) {
    TempDir dir;
    ForgetfulStore store;
    auto db = open_app_database(store, dir.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), kKeyNotReadBack);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kDbFileName));
}

TEST(DatabaseKey, FirstStartCreatesTheDatabaseAndTheNextStartOpensIt) {
    TempDir dir;
    MemoryCredentialStore store;
    // Neither "a" nor "b" exists yet, so the open also has to create the missing parent
    // directories.
    const auto nested = dir.path() / "a" / "b";
    {
        // The inner scope closes this database before the second open, so the nickname has to come
        // back from the file and not from a live connection.
        auto db = open_app_database(store, nested);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->set_setting("nickname", "ann"));
    }
    EXPECT_GT(std::filesystem::file_size(nested / kDbFileName), 0u);
    auto again = open_app_database(store, nested);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get_setting("nickname").value(), "ann");

    // The entry deleted: the file stays as it is and no key is stored over nothing.
    const std::string before = read_file(nested / kDbFileName);
    ASSERT_TRUE(store.remove(kDbKeyService, kDbKeyUser));
    auto lost = open_app_database(store, nested);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), kKeyMissingForExistingDb);
    EXPECT_EQ(entry(store), std::nullopt);
    EXPECT_EQ(read_file(nested / kDbFileName), before);

    // A different valid key: the file cannot be opened and is not touched.
    ASSERT_TRUE(store.write(kDbKeyService, kDbKeyUser, kLowerKey));
    auto wrong = open_app_database(store, nested);
    ASSERT_FALSE(wrong);
    // The key is well formed, so the failure comes from opening the file and not from the check of
    // the entry; hence an error other than kKeyInvalidForExistingDb.
    EXPECT_EQ(wrong.error(), kCannotOpenDatabase);
    EXPECT_EQ(read_file(nested / kDbFileName), before);
}

TEST(DatabaseKey, PlaintextDatabaseWithoutAKeyIsConvertedAtStart) {
    TempDir dir;
    MemoryCredentialStore store;
    const auto db_path = dir.path() / kDbFileName;
    {
        // Plain SQLite calls build the file, since open_app_database would encrypt it. The handle
        // is closed before the start under test opens the same path.
        sqlite3* plain = nullptr;
        ASSERT_EQ(sqlite3_open(db_path.c_str(), &plain), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(plain,
                               "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                               "INSERT INTO settings VALUES('nickname','Алиса');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(plain);
    }
    // Makes sure that the starting point really is plaintext; otherwise the header check after the
    // conversion could pass without any conversion.
    ASSERT_EQ(read_file(db_path).substr(0, 16), std::string("SQLite format 3", 16));

    auto db = open_app_database(store, dir.path());
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->get_setting("nickname").value(), "Алиса");
    auto stored = entry(store);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(lowercase_hex_64(*stored));
    // A plaintext SQLite file always begins with this header, so its absence shows that the
    // content was rewritten, while the nickname read above shows that the data survived.
    EXPECT_NE(read_file(db_path).substr(0, 16), std::string("SQLite format 3", 16)) << "now encrypted";

    // The next start opens it with the key it was converted with.
    auto again = open_app_database(store, dir.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get_setting("nickname").value(), "Алиса");
}

// ---- setup_app ----

IdentityKeyPair sample_keys(std::uint8_t fill) {
    // The two halves are recognisable patterns, not a matching key pair: sample_keys(7) has a seed
    // of all 7s and a public key of all 8s. The cast wraps a fill of 255 to 0 in the public key.
    IdentityKeyPair k;
    k.seed.fill(fill);
    k.public_key.fill(static_cast<std::uint8_t>(fill + 1));
    return k;
}

class SetupTest : public ::testing::Test {
protected:
    // Records every hook call into the shell's trace, beside the window calls.
    SetupHooks recording_hooks() {
        // The lambdas capture the fixture, so an App that holds these hooks must not outlive the
        // test. They read tray_result and identity_result when called, so a test may set those at
        // any time before setup_app.
        SetupHooks h;
        h.build_tray = [this](App&) -> Status {
            shell.record("tray");
            return tray_result;
        };
        // Counts its runs without recording them, so the exact traces compared below do not depend
        // on when the worker gets its turn. The counter is atomic because the hook may run on
        // another thread.
        h.outbox_worker = [this](App&) { outbox_runs.fetch_add(1); };
        h.install_main_window_handler = [this](App&) { shell.record("main-handler"); };
        h.load_identity = [this](App&, const std::string& nickname) -> Result<std::optional<Identity>> {
            shell.record("load:" + nickname);
            return identity_result;
        };
        h.new_server_client = [this](App&) {
            shell.record("new-client");
            // Only the identity of the pointer matters, so it is the address of an int and must
            // never be dereferenced. The empty deleter keeps shared_ptr from deleting a member of
            // the fixture.
            return std::shared_ptr<ServerClient>(reinterpret_cast<ServerClient*>(&client_token), [](ServerClient*) {});
        };
        h.server_auth_loop = [this](App&, std::shared_ptr<ServerClient> client, IdentityKeyPair keys) {
            // The first seed byte tells logins apart in the trace: sample_keys(7) gives "login:7".
            shell.record("login:" + std::to_string(keys.seed[0]));
            last_client = std::move(client);
        };
        return h;
    }

    void seed_nickname(const std::string& nickname) {
        // Opening the database also puts its key into the store, so the later setup_app finds a
        // matching pair. The handle closes on return. A failed ASSERT here leaves only this
        // helper, not the calling test.
        auto db = open_app_database(store, dir.path());
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->set_setting("nickname", nickname));
    }

    std::unique_ptr<App> make_app(SetupHooks hooks) {
        return std::make_unique<App>(shell, runtime, clock, store, dir.path(), std::move(hooks));
    }

    TempDir dir;
    MemoryCredentialStore store;
    ManualClock clock;
    FakeShell shell;
    AsyncRuntime runtime{1};
    Status tray_result;
    // The default is a successful load that found no identity, which is distinct from a failed
    // load.
    Result<std::optional<Identity>> identity_result = std::optional<Identity>{};
    std::atomic<int> outbox_runs{0};
    int client_token = 0;
    std::shared_ptr<ServerClient> last_client;
};

TEST_F(SetupTest, MainWindowIsShownOnlyAfterTrayAndOutboxWorker) {
    auto app = make_app(recording_hooks());
    bool outbox_running_at_show = false;
    // Samples the flag at the moment the window is shown; checking it after setup would not reveal
    // a worker started too late.
    shell.on_show = [&](const std::string&) { outbox_running_at_show = app->outbox_started(); };
    ASSERT_EQ(shell.run([&] { return setup_app(*app); }), 0);
    std::vector<std::string> expected{"tray", "show:main", "focus:main", "main-handler"};
    EXPECT_EQ(shell.trace(), expected);
    EXPECT_TRUE(outbox_running_at_show);
    ASSERT_NE(app->state(), nullptr);
    EXPECT_FALSE(app->state()->identity.get());
    EXPECT_FALSE(app->state()->own_profile.get());
    EXPECT_FALSE(app->state()->identity_load_error.get());
}

TEST_F(SetupTest, WithoutMainWindowNothingIsShown) {
    // With no main window there is nothing to show, focus or attach a close handler to, yet setup
    // still succeeds and builds the tray.
    shell.windows.clear();
    auto app = make_app(recording_hooks());
    ASSERT_TRUE(setup_app(*app));
    std::vector<std::string> expected{"tray"};
    EXPECT_EQ(shell.trace(), expected);
}

TEST_F(SetupTest, ATrayErrorEndsSetupBeforeTheWindowIsShown) {
    tray_result = fail("tray icon image failed");
    auto app = make_app(recording_hooks());
    auto done = setup_app(*app);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "tray icon image failed");
    std::vector<std::string> expected{"tray"};
    EXPECT_EQ(shell.trace(), expected);
}

TEST_F(SetupTest, AStoredIdentityIsLoadedAndConnects) {
    seed_nickname("ann");
    identity_result = std::optional<Identity>(Identity{"ann", "PubKeyText", sample_keys(7)});
    auto app = make_app(recording_hooks());
    ASSERT_TRUE(setup_app(*app));
    // The identity is loaded before the tray is built, and the login starts before the window
    // appears.
    std::vector<std::string> expected{"load:ann", "tray", "new-client", "login:7", "show:main", "focus:main",
                                      "main-handler"};
    EXPECT_EQ(shell.trace(), expected);
    AppState& state = *app->state();
    ASSERT_TRUE(state.identity.get());
    EXPECT_EQ(state.identity.get()->seed, sample_keys(7).seed);
    ASSERT_TRUE(state.own_profile.get());
    EXPECT_EQ(state.own_profile.get()->nickname, "ann");
    EXPECT_EQ(state.own_profile.get()->public_key, "PubKeyText");
    auto client = state.server_client.get();
    ASSERT_TRUE(client);
    EXPECT_EQ(client, last_client);

    // A second connection (after a new identity) keeps the client and starts another login.
    state.identity.set(sample_keys(9));
    auto_connect_server(*app);
    EXPECT_EQ(shell.trace().back(), "login:9");
    EXPECT_EQ(state.server_client.get(), client);
    const auto trace = shell.trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "new-client"), 1);
}

TEST_F(SetupTest, NoNicknameMeansNoIdentityAndNoLogin) {
    // A nickname stored as empty text and one never stored must lead to the same result.
    for (const char* nickname : std::initializer_list<const char*>{"", nullptr}) {
        SCOPED_TRACE(nickname ? "empty" : "missing");
        TempDir fresh;
        if (nickname) {
            auto db = open_app_database(store, fresh.path());
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->set_setting("nickname", nickname));
        }
        // Window calls go to this shell, while the hooks still record into the fixture's. That is
        // why the loop below expects only "tray" and "main-handler" and no "show:main".
        FakeShell local_shell;
        App app(local_shell, runtime, clock, store, fresh.path(), recording_hooks());
        ASSERT_TRUE(setup_app(app));
        EXPECT_FALSE(app.state()->identity.get());
        EXPECT_FALSE(app.state()->server_client.get());
        EXPECT_FALSE(app.state()->identity_load_error.get());
        for (const auto& e : shell.trace()) {
            EXPECT_TRUE(e == "tray" || e == "main-handler") << "no load, no login: " << e;
        }
        // The next pass then begins with an empty store as well as a new directory, as on a first
        // start.
        store.remove(kDbKeyService, kDbKeyUser);
    }
}

TEST_F(SetupTest, AFailedIdentityLoadIsKeptApartFromNoIdentity) {
    seed_nickname("ann");
    // The error has to reach identity_load_error; otherwise a locked store would look like a user
    // who has no identity yet.
    identity_result = fail("credential store is locked");
    auto app = make_app(recording_hooks());
    ASSERT_TRUE(setup_app(*app));
    AppState& state = *app->state();
    EXPECT_FALSE(state.identity.get());
    EXPECT_FALSE(state.own_profile.get());
    EXPECT_FALSE(state.server_client.get()) << "no login without identity";
    EXPECT_EQ(state.identity_load_error.get(), "credential store is locked");
    EXPECT_EQ(shell.trace().back(), "main-handler") << "the program still starts";
}

TEST_F(SetupTest, DatabaseFailuresAreFatalStops) {
    // This style runs the test binary afresh for each death test instead of continuing in a bare
    // fork, which matters because the fixture has a runtime with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    store.fail_with("locked");
    // The App is built inside the statement, so it lives in the child process and the exit ends
    // only that child. Both the exit code and the message on stderr must match.
    EXPECT_EXIT(
        {
            auto app = make_app(recording_hooks());
            (void)setup_app(*app);
        },
        ::testing::ExitedWithCode(101), "Cannot read the database key");
    // Reads have to work again, or the second case would stop at the read error and never reach
    // the refused write.
    store.fail_with(std::nullopt);
    store.refuse_writes(true);
    EXPECT_EXIT(
        {
            auto app = make_app(recording_hooks());
            (void)setup_app(*app);
        },
        ::testing::ExitedWithCode(101), "Cannot store a new database key");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kDbFileName));
    EXPECT_TRUE(shell.trace().empty());
}

}  // namespace
}  // namespace tarnik::testing

namespace tarnik::testing {
namespace {

TEST(CommandLine, ChoosesTheShell) {
    using Shell = LaunchOptions::Shell;
    struct Row {
        std::vector<std::string> args;
        bool ok;
        Shell shell;
        std::string address;
    };
    // A bare --bridge keeps the default address, as does one followed by --help, which is not
    // taken for an address. Two words after --bridge or an unknown option fail the parse.
    const Row rows[] = {
        {{}, true, Shell::automatic, "127.0.0.1:0"},
        {{"--bridge"}, true, Shell::bridge, "127.0.0.1:0"},
        {{"--bridge", "127.0.0.1:8123"}, true, Shell::bridge, "127.0.0.1:8123"},
        {{"--bridge", "--help"}, true, Shell::bridge, "127.0.0.1:0"},
        {{"--bridge", "a", "b"}, false, Shell::automatic, ""},
        {{"--frob"}, false, Shell::automatic, ""},
    };
    for (const auto& row : rows) {
        auto parsed = parse_command_line(row.args);
        ASSERT_EQ(parsed.has_value(), row.ok) << ::testing::PrintToString(row.args);
        // In failing rows the shell and address are only fillers, and there is no parsed value to
        // compare them with.
        if (!row.ok) continue;
        EXPECT_EQ(parsed->shell, row.shell);
        EXPECT_EQ(parsed->bridge_address, row.address);
    }
}

}  // namespace
}  // namespace tarnik::testing
