/*
 * Exercises how an identity seed is stored, loaded, replaced, imported and exported, first at the
 * storage level and then through the user-facing commands. A seed has two homes: an entry in the
 * credential store and a sealed key.dat whose wrapping key lives in that same store. Many tests
 * remove or spoil one home to prove what the other can do alone. The command tests add recorded
 * settings, in-memory slots and counted server hooks, so that the order of effects and the locking
 * can be checked too. Each test gets its own temporary directory and in-memory store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/codec.h"
#include "crypto/envelope.h"
#include "crypto/identity.h"
#include "messaging/identity_commands.h"
#include "messaging/identity_store.h"
#include "messaging/protect.h"

namespace tarnik {
namespace {

namespace fs = std::filesystem;

// Owns a unique directory for the life of a test; mkdtemp fills in the name inside the mutable
// string.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tarnik-identity-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Owner rights are restored first so that a directory whose mode was restricted can still
        // be emptied. The error_code overloads keep filesystem failures from throwing out of the
        // destructor.
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A missing file reads as an empty string, so a test that cares about existence must check it
// separately.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary and closes at the end of the statement, so the content is on disk
// before the caller's next step.
void write_file(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}
// The mask drops the file type bits, leaving just the permissions: a regular file's 0100600
// becomes 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class IdentityStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Initialised from tmp, so it must stay declared after it. The directory does not exist yet;
    // saving an identity has to create it.
    fs::path dir = tmp.path() / "Tarnik";
    MemoryCredentialStore store;

    // A failed read and an absent entry both come back as nullopt, so a false result alone does
    // not tell them apart.
    std::optional<std::string> entry(std::string_view user) {
        auto v = store.read("tarnik", std::string(user));
        return v ? *v : std::nullopt;
    }
    void drop_identity_entry() { ASSERT_TRUE(store.remove("tarnik", "identity")); }
};

// Checks both homes after one save: the entry holds the Base58 seed, while the file must be sealed
// and closed to group and others.
TEST_F(IdentityStoreTest, SavedSeedIsSealedOnDiskAndLoadsBack) {
    const IdentityKeyPair keys = generate_key_pair();
    ASSERT_TRUE(save_identity(keys.seed, store, dir));
    EXPECT_EQ(entry("identity"), seed_to_base58(keys));
    const fs::path file = identity_key_path(dir);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string content = read_file(file);
    EXPECT_TRUE(DataProtector::looks_protected(as_bytes(content)));
    // Looking sealed is not enough; the readable seed must not appear anywhere in the file either.
    EXPECT_EQ(content.find(seed_to_base58(keys)), std::string::npos);

    auto loaded = load_identity("ann", store, dir);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->nickname, "ann");
    EXPECT_EQ((*loaded)->public_key, public_key_text(keys));
    EXPECT_EQ((*loaded)->keys.seed, keys.seed);

    // Without the credential entry, the sealed file alone carries the identity.
    drop_identity_entry();
    loaded = load_identity("ann", store, dir);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->public_key, public_key_text(keys));
}

// No identity entry is ever written here, so each load has to be decided by key.dat alone. The
// plain seed text cases show that an unsealed file is still accepted.
TEST_F(IdentityStoreTest, KeyFileVariants) {
    const IdentityKeyPair keys = generate_key_pair();
    const std::string seed_text = seed_to_base58(keys);
    MemoryCredentialStore other_store;  // its own wrapping key
    DataProtector(other_store, std::string(kSeedPurpose)).protect(as_bytes(seed_text)).value();
    // Same seed and purpose but another store, so only the wrapping key differs from the sealed
    // blob that loads.
    const Bytes foreign_blob = *DataProtector(other_store, std::string(kSeedPurpose)).protect(as_bytes(seed_text));
    const Bytes sealed = *DataProtector(store, std::string(kSeedPurpose)).protect(as_bytes(seed_text));
    // Same store and wrapping key, so the purpose string alone must be enough to make unsealing
    // fail.
    const Bytes other_purpose = *DataProtector(store, "something else").protect(as_bytes(seed_text));
    Bytes damaged = sealed;
    // Flipping one bit at the end leaves the blob recognisable as protected but makes it fail to
    // open.
    damaged.back() ^= 1;

    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::string expected;                // "ok", "none" or the error text
    };
    // White space around plain text is trimmed, including the two-byte no-break space at the end.
    // Error offsets count from zero: the '-' in "not-a-seed" is at byte 3. Thirty-three bytes
    // decode well as Base58 and fail only on length, and ten bytes of a sealed blob are too few to
    // be recognised as one.
    const std::vector<Case> cases = {
        {"sealed", std::string(as_text(sealed)), "ok"},
        {"plain seed text", seed_text, "ok"},
        {"plain with white space", "  \n\t" + seed_text + "\r\n\xc2\xa0", "ok"},
        {"missing", std::nullopt, "none"},
        {"not base58", "not-a-seed", "Key decode error: provided string contained invalid character '-' at byte 3"},
        {"wrong length", base58_encode(Bytes(33, 1)), "Key length mismatch"},
        {"not utf-8", "\xff\xfe garbage", "Cannot read key file: stream did not contain valid UTF-8"},
        {"sealed under another wrapping key", std::string(as_text(foreign_blob)),
         "Cannot read key file: data protection: the blob is damaged or was sealed under another key"},
        {"sealed for another purpose", std::string(as_text(other_purpose)),
         "Cannot read key file: data protection: the blob is damaged or was sealed under another key"},
        {"damaged", std::string(as_text(damaged)),
         "Cannot read key file: data protection: the blob is damaged or was sealed under another key"},
        {"a directory", std::nullopt, "Cannot read key file: Is a directory"},
        {"truncated", std::string(as_text(sealed)).substr(0, 10), "Cannot read key file: data protection: not a protected blob"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // remove_all rather than remove, because a case may leave a directory under this name.
        fs::remove_all(dir / "key.dat", ec);
        if (c.content) write_file(dir / "key.dat", *c.content);
        // This case has no content, so without this line it would repeat the missing-file case.
        if (std::string_view(c.name) == "a directory") fs::create_directories(dir / "key.dat");
        auto loaded = load_identity("n", store, dir);
        if (c.expected == "ok") {
            ASSERT_TRUE(loaded && *loaded) << c.name << ": " << (loaded ? "none" : loaded.error());
            EXPECT_EQ((*loaded)->public_key, public_key_text(keys)) << c.name;
        } else if (c.expected == "none") {
            ASSERT_TRUE(loaded) << c.name;
            // A missing file is a successful load without an identity, not an error.
            EXPECT_FALSE(*loaded) << c.name;
        } else {
            ASSERT_FALSE(loaded) << c.name;
            EXPECT_EQ(loaded.error(), c.expected) << c.name;
        }
    }
}

// With the entry gone the file is the last source, and it cannot be opened without its wrapping
// key. The load must report that, not pass it off as having no identity.
TEST_F(IdentityStoreTest, WrappingKeyUnavailable) {
    // Sealed earlier; then the store forgets its wrapping key.
    const IdentityKeyPair keys = generate_key_pair();
    ASSERT_TRUE(save_identity(keys.seed, store, dir));
    drop_identity_entry();
    ASSERT_TRUE(store.remove("tarnik", "data-protection-key"));
    EXPECT_EQ(load_identity("n", store, dir).error(), "Cannot read key file: data protection: the wrapping key is missing");
}

// The entry is normally enough by itself, but an unusable one must not hide a good file. A leading
// space is rejected here although the key file tolerates it, and 31 bytes are one short of a seed.
TEST_F(IdentityStoreTest, BadCredentialEntryFallsBackToTheFile) {
    const IdentityKeyPair keys = generate_key_pair();
    ASSERT_TRUE(save_identity(keys.seed, store, dir));
    for (std::string bad : {std::string(" ") + seed_to_base58(keys), base58_encode(Bytes(31, 2)), std::string("")}) {
        ASSERT_TRUE(store.write("tarnik", "identity", bad));
        auto loaded = load_identity("n", store, dir);
        ASSERT_TRUE(loaded && *loaded);
        EXPECT_EQ((*loaded)->public_key, public_key_text(keys));
    }
}

// With the store failing, neither the entry nor the wrapping key is available. Saving must then
// fail outright and leave no file, since the alternative would be an unsealed seed on disk.
TEST_F(IdentityStoreTest, StoreUnavailableNeverWritesTheSeedInTheClear) {
    store.fail_with("no secret service");
    const IdentityKeyPair keys = generate_key_pair();
    auto saved = save_identity(keys.seed, store, dir);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save key: data protection: the wrapping key is not available: no secret service");
    EXPECT_FALSE(fs::exists(dir / "key.dat"));
    auto loaded = load_identity("n", store, dir);
    // The store's failure does not surface on loading: with no file either, the result is a
    // success holding no identity.
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
}

TEST_F(IdentityStoreTest, EntryWriteRefusedStillSavesTheSealedFile) {
    // The wrapping key exists; the identity entry cannot be written.
    DataProtector(store, std::string(kSeedPurpose)).protect(as_bytes("x")).value();
    // Must follow the protect call above, because a wrapping key could not be stored once writes
    // are refused.
    store.refuse_writes(true);
    const IdentityKeyPair keys = generate_key_pair();
    ASSERT_TRUE(save_identity(keys.seed, store, dir));
    // Confirms the entry really is absent, so that the load below can succeed only through the
    // sealed file.
    EXPECT_FALSE(entry("identity"));
    auto loaded = load_identity("n", store, dir);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->public_key, public_key_text(keys));
}

// The mirror image of the previous test: here the file is lost and the entry carries the identity.
// One surviving home is enough for a save to succeed.
TEST_F(IdentityStoreTest, UnwritableKeyFileIsIgnoredWhenTheEntryIsSaved) {
    // The file cannot be replaced: its temporary name is taken by a non-empty directory.
    write_file(dir / "key.dat.tmp" / "keep", "x");
    const IdentityKeyPair keys = generate_key_pair();
    ASSERT_TRUE(save_identity(keys.seed, store, dir));
    EXPECT_EQ(entry("identity"), seed_to_base58(keys));
    auto loaded = load_identity("n", store, dir);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->public_key, public_key_text(keys));
}

// Import is stricter than reading a key file: surrounding white space is an error, not trimmed. A
// rejected text must leave the existing identity untouched in both homes.
TEST_F(IdentityStoreTest, ImportChecksTheSeedText) {
    const IdentityKeyPair first = generate_key_pair();
    ASSERT_TRUE(save_identity(first.seed, store, dir));
    const std::string file_before = read_file(dir / "key.dat");
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string good = seed_to_base58(generate_key_pair());
    // A trailing space sits at the offset equal to the seed's length, so after a 44-character seed
    // the message says byte 44. The last two cases lie one byte on either side of the required 32.
    const Case cases[] = {
        {" " + good, "Import decode error: provided string contained invalid character ' ' at byte 0"},
        {good + " ", "Import decode error: provided string contained invalid character ' ' at byte " +
                         std::to_string(good.size())},
        {base58_encode(Bytes(31, 9)), "Key length mismatch"},
        {base58_encode(Bytes(33, 9)), "Key length mismatch"},
    };
    for (const auto& c : cases) {
        auto r = import_identity(c.text, store, dir);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(entry("identity"), seed_to_base58(first));
        // Comparing the bytes also catches a needless reseal of the same seed, not just a changed
        // identity.
        EXPECT_EQ(read_file(dir / "key.dat"), file_before);
    }
}

// Replacing an identity must not destroy the old seed; it stays retrievable under the public key
// it belonged to.
TEST_F(IdentityStoreTest, ReplacedSeedIsKept) {
    const IdentityKeyPair first = generate_key_pair();
    ASSERT_TRUE(save_identity(first.seed, store, dir));
    auto second = generate_identity("b", store, dir);
    ASSERT_TRUE(second);
    EXPECT_EQ(entry("identity"), seed_to_base58(second->keys));
    // The lookup uses the replaced key's text, so the caller has to remember which identity it
    // wants back.
    EXPECT_EQ(*previous_identity_seed(store, public_key_text(first)), seed_to_base58(first));
    // Saving the same seed again keeps nothing extra.
    ASSERT_TRUE(save_identity(second->keys.seed, store, dir));
    EXPECT_FALSE(*previous_identity_seed(store, second->public_key));

    // A seed found only in the key file is kept as well.
    drop_identity_entry();
    const IdentityKeyPair third = generate_key_pair();
    ASSERT_TRUE(save_identity(third.seed, store, dir));
    EXPECT_EQ(*previous_identity_seed(store, second->public_key), seed_to_base58(second->keys));
}

// An unreadable file might still hold a recoverable seed, so saving renames it to
// key.dat.unreadable before writing the new one.
TEST_F(IdentityStoreTest, UnreadableKeyFileIsMovedAsideNotOverwritten) {
    write_file(dir / "key.dat", "not-a-seed");
    const IdentityKeyPair keys = generate_key_pair();
    ASSERT_TRUE(save_identity(keys.seed, store, dir));
    EXPECT_EQ(read_file(dir / "key.dat.unreadable"), "not-a-seed");
    // Without the entry, the load proves that a fresh, readable key.dat took the old file's place.
    drop_identity_entry();
    EXPECT_EQ((*load_identity("n", store, dir))->public_key, public_key_text(keys));
}

// Variables are set and removed in order of precedence: TARNIK_DATA_DIR wins, then XDG_DATA_HOME,
// then .local/share under HOME. In each case "Tarnik" is appended.
TEST(IdentityKeyDir, FollowsTheEnvironment) {
    const char* saved = std::getenv("TARNIK_DATA_DIR");
    ::setenv("TARNIK_DATA_DIR", "/some/where", 1);
    EXPECT_EQ(default_identity_key_dir(), fs::path("/some/where/Tarnik"));
    ::unsetenv("TARNIK_DATA_DIR");
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(default_identity_key_dir(), fs::path("/xdg/Tarnik"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(default_identity_key_dir(), fs::path("/home/u/.local/share/Tarnik"));
    if (saved) ::setenv("TARNIK_DATA_DIR", saved, 1);
}

// ---------------------------------------------------------------------------------------
// Commands over explicit state.

class IdentityCommandsTest : public ::testing::Test {
protected:
    // The context below refers to these members, so they have to be declared before it. Tests read
    // them directly to see what a command did.
    TempDir tmp;
    MemoryCredentialStore store;
    std::mutex db_mutex;
    Slot<std::optional<OwnProfile>> own_profile;
    Slot<std::optional<IdentityKeyPair>> identity;
    // Keeps each write in order, duplicates included, whereas settings holds just the last value
    // per key.
    std::vector<std::pair<std::string, std::string>> writes;
    std::map<std::string, std::string> settings;
    std::optional<std::string> settings_error;
    int connects = 0;
    int stops = 0;
    // Stands in for the database: it holds the mutex for the whole piece of work and passes in a
    // setter. The setter records each write, and the last two callbacks count connects and stops.
    IdentityContext ctx{[this](const std::function<Status(const SetSetting&)>& work) -> Status {
                            std::lock_guard db(db_mutex);
                            return work([this](const std::string& k, const std::string& v) -> Status {
                                EXPECT_FALSE(db_mutex.try_lock()) << "settings written without the db lock";
                                // Failing before anything is recorded means a refused write leaves
                                // no trace in writes or settings.
                                if (settings_error) return fail(*settings_error);
                                writes.emplace_back(k, v);
                                settings[k] = v;
                                return {};
                            });
                        },
                        own_profile,
                        identity,
                        store,
                        tmp.path() / "Tarnik",
                        [this] {
                            // No lock may be held across the server hooks.
                            EXPECT_TRUE(no_lock_held());
                            ++connects;
                        },
                        [this] {
                            EXPECT_TRUE(no_lock_held());
                            ++stops;
                        }};

    // Trying instead of waiting turns a lock that is still held into a failed expectation rather
    // than a hang. The database guard is released on return.
    bool no_lock_held() {
        std::unique_lock db(db_mutex, std::try_to_lock);
        return db.owns_lock() && own_profile.try_lock() && identity.try_lock();
    }
};

TEST_F(IdentityCommandsTest, CreateFillsSettingsSlotsAndConnects) {
    auto info = create_identity(ctx, "ann");
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->has_identity);
    // Comparing the dumped text fixes the order of the members as well as their values.
    EXPECT_EQ(identity_info_json(*info).dump(),
              R"({"nickname":"ann","public_key":")" + info->public_key + R"(","has_identity":true})");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"nickname", "ann"}, {"public_key", info->public_key}, {"status", "online"}};
    // Order matters in this comparison: nickname, then public key, then status.
    EXPECT_EQ(writes, expected);
    ASSERT_TRUE(own_profile.get() && identity.get());
    EXPECT_EQ(*own_profile.get(), (OwnProfile{"ann", info->public_key}));
    EXPECT_EQ(public_key_text(*identity.get()), info->public_key);
    EXPECT_EQ(connects, 1);
    auto got = get_identity(ctx);
    EXPECT_EQ(got.public_key, info->public_key);
    EXPECT_TRUE(got.has_identity);
}

// The nickname is checked before anything is generated or stored, so settings, slot and credential
// entry all stay empty.
TEST_F(IdentityCommandsTest, EmptyNicknameIsRefusedWithoutSideEffects) {
    EXPECT_EQ(create_identity(ctx, "").error(), kEmptyNickname);
    const std::string seed = seed_to_base58(generate_key_pair());
    // The seed is a valid one, which leaves the nickname as the sole reason for refusal.
    EXPECT_EQ(import_keys(ctx, seed, "").error(), kEmptyNickname);
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(identity.get());
    EXPECT_FALSE(*store.read("tarnik", "identity"));
}

TEST_F(IdentityCommandsTest, ExportImportRoundTrip) {
    auto created = create_identity(ctx, "ann");
    ASSERT_TRUE(created);
    auto exported = export_keys(ctx);
    ASSERT_TRUE(exported);
    // Forgets the writes made by creation so that the comparison below sees only those of the
    // import.
    writes.clear();
    auto imported = import_keys(ctx, *exported, "ann2");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->public_key, created->public_key);
    EXPECT_EQ(*export_keys(ctx), *exported);
    EXPECT_EQ(**store.read("tarnik", "identity"), *exported);
    // Import writes nickname and key, not status.
    const std::vector<std::pair<std::string, std::string>> expected{{"nickname", "ann2"},
                                                                    {"public_key", created->public_key}};
    EXPECT_EQ(writes, expected);
    // The Base58 alphabet has no '0', so decoding stops at the first byte.
    EXPECT_EQ(import_keys(ctx, "0", "x").error(),
              "Import decode error: provided string contained invalid character '0' at byte 0");
}

// Signing out ends the session but is not a deletion: the nickname setting is blanked, while the
// public key setting and the stored seed remain.
TEST_F(IdentityCommandsTest, SignOutEmptiesTheSlotsAndStopsTheSession) {
    ASSERT_TRUE(create_identity(ctx, "ann"));
    // Copied now because sign-out empties the slot it is read from.
    const std::string key = own_profile.get()->public_key;
    ASSERT_TRUE(sign_out(ctx));
    EXPECT_EQ(settings["nickname"], "");
    EXPECT_EQ(settings["public_key"], key);
    EXPECT_FALSE(own_profile.get());
    EXPECT_FALSE(identity.get());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(get_identity(ctx).has_identity);
    EXPECT_EQ(identity_info_json(get_identity(ctx)).dump(), R"({"nickname":"","public_key":"","has_identity":false})");
    EXPECT_EQ(export_keys(ctx).error(), "No identity");
    EXPECT_EQ(get_safety_number(ctx, "x").error(), "No identity");
    // The stored seed outlives sign-out.
    EXPECT_TRUE(*store.read("tarnik", "identity"));
}

// The settings write has to come first: when it fails, the slots are still filled and the server
// hook has not run, so the user remains signed in.
TEST_F(IdentityCommandsTest, SignOutSettingsFailureKeepsTheIdentity) {
    ASSERT_TRUE(create_identity(ctx, "ann"));
    settings_error = "database is locked";
    EXPECT_EQ(sign_out(ctx).error(), "database is locked");
    EXPECT_TRUE(own_profile.get());
    EXPECT_TRUE(identity.get());
    EXPECT_EQ(stops, 0);
}

// Unlike sign-out, creation goes on when settings cannot be written, and the new key pair still
// reaches its slot.
TEST_F(IdentityCommandsTest, SettingsFailuresDoNotStopCreation) {
    settings_error = "disk full";
    auto info = create_identity(ctx, "ann");
    ASSERT_TRUE(info);
    EXPECT_TRUE(identity.get());
}

// Creating twice replaces the identity, and the first seed must remain retrievable through the
// command path as well.
TEST_F(IdentityCommandsTest, SecondCreateKeepsTheFirstSeed) {
    auto first = create_identity(ctx, "a");
    // Exported before the second create, since afterwards the export would give the new seed.
    const std::string first_seed = *export_keys(ctx);
    auto second = create_identity(ctx, "b");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->public_key, second->public_key);
    EXPECT_EQ(*previous_identity_seed(store, first->public_key), first_seed);
}

// The own key is taken from the profile slot, so the caller passes just the peer's. The peer text
// is not validated: "peer" is no real key, and even an empty one gives a 100-character result.
TEST_F(IdentityCommandsTest, SafetyNumberUsesTheOwnProfile) {
    auto info = create_identity(ctx, "ann");
    ASSERT_TRUE(info);
    auto n = get_safety_number(ctx, "peer");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, safety_number("peer", info->public_key));
    EXPECT_EQ(get_safety_number(ctx, "")->size(), 100u);
}

// The seed is all that gets stored, so the same public key must follow from it each time;
// otherwise a reloaded identity would be a different one.
TEST(IdentityKeyPairTest, KeyPairFromSeedAndAgreementSecret) {
    const IdentityKeyPair keys = generate_key_pair();
    const IdentityKeyPair again = key_pair_from_seed(keys.seed);
    EXPECT_EQ(again.public_key, keys.public_key);
    EXPECT_EQ(public_key_text(again), base58_encode(keys.public_key));
    EXPECT_EQ(base58_decode(seed_to_base58(keys))->size(), 32u);
    // The agreement secret is derived from the seed the way Ed25519 derives its scalar, so
    // its public value is the Montgomery form of the published key.
    EXPECT_EQ(crypto::x25519_public(x25519_secret(keys)), *crypto::ed25519_public_to_x25519(keys.public_key));
}

}  // namespace
}  // namespace tarnik
