// The identity commands through the dispatcher, over the application's own state, and the
// start-up hook that loads a stored identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/setup_hooks.h"
#include "support/app_fixture.h"
#include "crypto/envelope.h"
#include "crypto/identity.h"
#include "messaging/identity_commands.h"
#include "messaging/identity_store.h"

namespace tarnik::testing {
namespace {

// Identity commands are called through the dispatcher, and their exact JSON or error text is
// compared, followed by the traces they leave in the settings, the credential store and the key
// file. A second fixture builds the App twice over the same store and directory, so that one start
// can load what was stored before it. The constant is the whole reply when there is no identity
// and no load error; replies are compared as text, so field order counts.
constexpr const char* kNoIdentityJson = R"({"nickname":"","public_key":"","has_identity":false})";

class IdentityCommandTest : public AppFixture {
protected:
    // Initialised after the base fixture, whose directory it needs. With it the key file is
    // expected under this test's own directory, at Tarnik/key.dat.
    KeyDirInTempDir key_dir_env{dir.path()};

    std::string stored(const std::string& key) {
        auto v = state().db.lock()->get_setting(key);
        EXPECT_TRUE(v) << v.error();
        return v && *v ? **v : std::string("<none>");
    }
};

TEST_F(IdentityCommandTest, CreateShowExportAndSignOut) {
    auto none = call("get_identity");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->dump(), kNoIdentityJson);

    // The undeclared argument `extra` must be ignored, not refused.
    auto created = call("create_identity", R"({"nickname":"Аня","extra":1})");
    ASSERT_TRUE(created) << created.error();
    const std::string key = (*created)["public_key"];
    EXPECT_EQ(created->dump(), R"({"nickname":"Аня","public_key":")" + key + R"(","has_identity":true})");
    EXPECT_EQ(call("get_identity")->dump(), created->dump());
    EXPECT_EQ(stored("nickname"), "Аня");
    EXPECT_EQ(stored("public_key"), key);
    EXPECT_EQ(stored("status"), "online");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Tarnik" / "key.dat"));

    auto seed = call("export_keys");
    ASSERT_TRUE(seed) << seed.error();
    // The exported seed must be the very text held in the credential store. The double dereference
    // goes through the Result and then the optional.
    EXPECT_EQ(**store.read("tarnik", "identity"), seed->get<std::string>());

    // The peer key may be any text, here "peer"; the command must agree with safety_number over
    // the own key's text and that string.
    auto number = call("get_safety_number", R"({"peerPk":"peer"})");
    ASSERT_TRUE(number) << number.error();
    EXPECT_EQ(number->get<std::string>(), safety_number(key, "peer"));

    auto out = call("sign_out");
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->is_null());
    EXPECT_EQ(call("get_identity")->dump(), kNoIdentityJson);
    EXPECT_EQ(call("export_keys").error(), "No identity");
    EXPECT_EQ(call("get_safety_number", R"({"peerPk":"peer"})").error(), "No identity");
    // Signing out empties the nickname but keeps the row, and leaves public_key as it was. A
    // stored public_key is therefore no sign that somebody is signed in.
    EXPECT_EQ(stored("nickname"), "");
    EXPECT_EQ(stored("public_key"), key);
}

TEST_F(IdentityCommandTest, ImportRestoresTheExportedKey) {
    // The pair is made outside the application, so the matching public key below shows that the
    // import derived it from the seed alone.
    const IdentityKeyPair keys = generate_key_pair();
    const std::string seed = seed_to_base58(keys);
    auto imported = call("import_keys", R"({"encoded":")" + seed + R"(","nickname":"ann"})");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["public_key"], public_key_text(keys));
    EXPECT_EQ(call("export_keys")->get<std::string>(), seed);
    EXPECT_EQ(stored("status"), "<none>") << "an import leaves the status alone";
    EXPECT_EQ(state().identity.get()->public_key, keys.public_key);

    // The seed is not trimmed: a leading space is reported as an invalid character at byte 0.
    auto spaced = call("import_keys", R"({"encoded":" )" + seed + R"(","nickname":"ann"})");
    ASSERT_FALSE(spaced);
    EXPECT_EQ(spaced.error(), "Import decode error: provided string contained invalid character ' ' at byte 0");
}

TEST_F(IdentityCommandTest, ArgumentsAreReadAsDeclared) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // Names and types are strict: the integer 5 is not turned into a string, and `peer_pk` does
    // not count as `peerPk`.
    const Case cases[] = {
        {"create_identity", "{}",
         "invalid args `nickname` for command `create_identity`: command create_identity missing required key nickname"},
        {"create_identity", R"({"nickname":5})",
         "invalid args `nickname` for command `create_identity`: invalid type: integer `5`, expected a string"},
        {"import_keys", R"({"nickname":"a"})",
         "invalid args `encoded` for command `import_keys`: command import_keys missing required key encoded"},
        {"get_safety_number", R"({"peer_pk":"x"})",
         "invalid args `peerPk` for command `get_safety_number`: command get_safety_number missing required key "
         "peerPk"},
    };
    for (const auto& c : cases) {
        auto got = call(c.command, c.args);
        ASSERT_FALSE(got) << c.command << " " << c.args;
        EXPECT_EQ(got.error(), c.error);
    }
    // No refused call may leave an identity behind.
    EXPECT_FALSE(state().identity.get());
}

TEST_F(IdentityCommandTest, AStoredIdentityThatFailedToLoadIsNotReplaced) {
    // Sets by hand the error that a failed load at start-up records, so no unreadable file is
    // needed here.
    state().identity_load_error.set("Cannot read key file: Permission denied");
    const std::string refusal = format_text(kStoredIdentityNotLoaded, {"Cannot read key file: Permission denied"});

    auto shown = call("get_identity");
    ASSERT_TRUE(shown);
    // The load_error field appears only while an error is recorded.
    EXPECT_EQ(shown->dump(), R"({"nickname":"","public_key":"","has_identity":false,)"
                             R"("load_error":"Cannot read key file: Permission denied"})");
    EXPECT_EQ(call("create_identity", R"({"nickname":"ann"})").error(), refusal);
    const std::string seed = seed_to_base58(generate_key_pair());
    EXPECT_EQ(call("import_keys", R"({"encoded":")" + seed + R"(","nickname":"ann"})").error(), refusal);
    EXPECT_FALSE(*store.read("tarnik", "identity")) << "no seed written";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Tarnik" / "key.dat"));
    EXPECT_EQ(stored("nickname"), "<none>");

    // Signing out is the user's choice to leave the stored identity; then a new one may be made.
    ASSERT_TRUE(call("sign_out"));
    // The reply without load_error shows that signing out cleared the recorded error, which is
    // what lets create_identity succeed next.
    EXPECT_EQ(call("get_identity")->dump(), kNoIdentityJson);
    EXPECT_TRUE(call("create_identity", R"({"nickname":"ann"})"));
}

// The program's own start-up hooks: what create_identity stored is loaded at the next start.
class IdentityStartupTest : public ::testing::Test {
protected:
    // Directory and store belong to the fixture and outlive each App, so building a second App
    // over them acts as a restart.
    TempDir dir;
    KeyDirInTempDir key_dir_env{dir.path()};
    MemoryCredentialStore store;
    ManualClock clock;
    FakeShell shell;
    AsyncRuntime runtime{1};

    std::unique_ptr<App> started() {
        // Only the real identity hook: the others start threads and a tray that outlive an App
        // which this test destroys and builds again.
        SetupHooks hooks;
        // Every other hook keeps its default-constructed value.
        hooks.load_identity = make_setup_hooks().load_identity;
        auto app = std::make_unique<App>(shell, runtime, clock, store, dir.path(), std::move(hooks));
        EXPECT_TRUE(setup_app(*app));
        return app;
    }
};

TEST_F(IdentityStartupTest, TheStoredIdentityIsLoadedUnderTheStoredNickname) {
    auto first = started();
    ASSERT_FALSE(first->state()->identity.get());
    // Writes the identity without going through a command, so the running App's state is not
    // involved. The nickname is a separate setting and has to be stored on its own.
    auto made = generate_identity("ann", store, default_identity_key_dir());
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(first->state()->db.lock()->set_setting("nickname", "ann"));
    // Destroys the first App, and its database connection with it, before the second one opens the
    // same directory.
    first.reset();

    auto second = started();
    AppState& state = *second->state();
    ASSERT_TRUE(state.own_profile.get());
    // The profile joins two sources: the nickname from the settings and the public key from the
    // stored identity.
    EXPECT_EQ(*state.own_profile.get(), (OwnProfile{"ann", made->public_key}));
    EXPECT_EQ(state.identity.get()->public_key, made->keys.public_key);
    EXPECT_FALSE(state.identity_load_error.get());
}

TEST_F(IdentityStartupTest, AnUnreadableKeyFileIsReportedNotTakenForNoIdentity) {
    {
        // The block closes this connection before started() opens the database again.
        auto db = open_app_database(store, dir.path());
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->set_setting("nickname", "ann"));
    }
    std::ofstream(identity_key_path(default_identity_key_dir())) << "not base58 0OIl";
    auto app = started();
    AppState& state = *app->state();
    EXPECT_FALSE(state.identity.get());
    auto error = state.identity_load_error.get();
    ASSERT_TRUE(error);
    // rfind from position 0 is a prefix test: only the start of the message is fixed, not the
    // decoder's detail after it.
    EXPECT_EQ(error->rfind("Key decode error: ", 0), 0u) << *error;
}

}  // namespace
}  // namespace tarnik::testing
