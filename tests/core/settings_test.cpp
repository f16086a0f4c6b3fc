/*
 * Sends get_settings and save_settings through the fixture's call() and compares the replies with
 * the rows that stored() reads straight from the database. A test usually starts from
 * full_record(), alters a field or two, wraps the record with save_args() and sends it. put() and
 * exec() go around the commands to plant rows, add a trigger or drop the table, so a test can set
 * up states that a normal save would not produce. The database and the in-memory own profile, both
 * reached through state(), are what the steps of one test share.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/settings.h"
#include "support/app_fixture.h"
#include "storage/test_access.h"

namespace tarnik::testing {
namespace {

// Compared byte for byte with dump(), so the order of the 18 fields and the lack of spaces between
// them count. The adjacent raw literals join into one string. full_record() parses the same text,
// so a new field added here reaches the save tests too.
constexpr const char* kDefaultsJson =
    R"({"nickname":"","public_key":"","status":"","status_text":"","lan_enabled":true,"notify_sounds":true,)"
    R"("theme":"system","avatar_data":"","custom_id":"","auto_response":"","history_enabled":true,)"
    R"("allow_list":"","deny_list":"","invisible_list":"","ignore_list":"",)"
    R"("away_message":"Я отошёл — отвечу позже.","dnd_message":"Не беспокоить — отвечу позже.",)"
    R"("theme_skin":"terminal"})";

// The four changed values all differ from their defaults, so a value that was lost in a save
// cannot pass a read-back by falling back to its default. Assigning to an existing key keeps its
// position, which the array test relies on.
OrderedJson full_record() {
    OrderedJson s = OrderedJson::parse(kDefaultsJson);
    s["nickname"] = "ann";
    s["status"] = "online";
    s["notify_sounds"] = false;
    s["theme"] = "dark";
    return s;
}

// The result ends in two closing braces, the record's and then the wrapper's. Tests that splice in
// a repeated key insert at size() - 2 and depend on this.
std::string save_args(const OrderedJson& record) { return R"({"settings":)" + record.dump() + "}"; }

class SettingsTest : public AppFixture {
protected:
    // An absent key gives nullopt. A failed read gives nullopt as well but also marks the test as
    // failed, so the two are not confused.
    std::optional<std::string> stored(const std::string& key) {
        auto v = state().db.lock()->get_setting(key);
        EXPECT_TRUE(v) << v.error();
        return v ? *v : std::nullopt;
    }
    // Writes the row directly, without the checks of save_settings. ASSERT_TRUE in a helper
    // returns only from the helper, so the calling test carries on after a failure here.
    void put(const std::string& key, const std::string& value) {
        ASSERT_TRUE(state().db.lock()->set_setting(key, value));
    }
    void exec(const char* sql) {
        // Held in a named variable so that the statement and the later sqlite3_errmsg, which
        // reports the connection's latest error, run under one lock.
        auto db = state().db.lock();
        ASSERT_EQ(sqlite3_exec(test_connection(*db), sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(test_connection(*db));
    }
};

TEST_F(SettingsTest, FreshDatabaseAnswersTheDefaultsInFieldOrder) {
    auto got = call("get_settings");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), kDefaultsJson);
}

TEST_F(SettingsTest, SavedRecordReadsBack) {
    auto saved = call("save_settings", save_args(full_record()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->is_null());
    // Booleans are kept as the words true and false in text rows.
    EXPECT_EQ(stored("notify_sounds"), "false");
    EXPECT_EQ(stored("lan_enabled"), "true");
    auto got = call("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, full_record());
}

TEST_F(SettingsTest, ABlankNicknameIsRefusedWhileAnIdentityExists) {
    const char* blanks[] = {"", " ", "\t \n"};
    // Without an identity (onboarding, after sign-out) nothing depends on the nickname.
    for (const char* nickname : blanks) {
        auto record = full_record();
        record["nickname"] = nickname;
        EXPECT_TRUE(call("save_settings", save_args(record))) << "[" << nickname << "]";
    }
    // The loop above left whitespace as the stored nickname, so a known value is put back for the
    // checks below.
    put("nickname", "ann");
    // Apart from the nickname row, this is the only change between the two loops, so the profile
    // in memory is what turns the blank names from accepted to refused.
    state().own_profile.set(OwnProfile{"ann", "pk"});
    for (const char* nickname : blanks) {
        SCOPED_TRACE(std::string("[") + nickname + "]");
        auto record = full_record();
        record["nickname"] = nickname;
        // The accepted saves above stored "dark". Sending "light" along with the blank name makes
        // a partial write show up in the theme row.
        record["theme"] = "light";
        auto saved = call("save_settings", save_args(record));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "Nickname must not be empty");
        EXPECT_EQ(stored("nickname"), "ann");
        EXPECT_EQ(stored("theme"), "dark");  // nothing of the record is written
    }
    auto record = full_record();
    // Spaces around a name that is not blank are kept as sent, so the blank check does not trim
    // what gets stored.
    record["nickname"] = " Анна ";
    EXPECT_TRUE(call("save_settings", save_args(record)));
    EXPECT_EQ(stored("nickname"), " Анна ");
}

TEST_F(SettingsTest, OnlyTheExactWordFalseReadsAsFalse) {
    const std::pair<const char*, bool> rows[] = {{"false", false}, {"FALSE", true}, {"False", true},
                                                 {"0", true},      {"", true},      {"no", true}};
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text);
        // Planted directly because a save turns a JSON boolean into one of two fixed words and
        // could not produce rows such as "FALSE" or "0".
        put("history_enabled", text);
        auto got = call("get_settings");
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["history_enabled"], expected);
    }
}

TEST_F(SettingsTest, EmptyTextsWithADefaultReadBackAsTheDefault) {
    auto record = full_record();
    record["away_message"] = "";
    record["theme_skin"] = "";
    ASSERT_TRUE(call("save_settings", save_args(record)));
    // The empty text really is stored. The default is filled in on reading, so the row and the
    // reply differ here.
    EXPECT_EQ(stored("away_message"), "");
    auto got = call("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["away_message"], kDefaultAwayMessage);
    EXPECT_EQ((*got)["theme_skin"], kDefaultThemeSkin);
}

TEST_F(SettingsTest, EmptyAvatarKeepsTheStoredOneAndPublicKeyIsNeverWritten) {
    put("avatar_data", "data:image/png;base64,AAAA");
    put("public_key", "OwnKey");
    auto record = full_record();
    // An empty avatar in a record means "keep the current one", so saving an empty string does not
    // clear it. The foreign public_key is dropped without an error.
    record["avatar_data"] = "";
    record["public_key"] = "SomebodyElse";
    ASSERT_TRUE(call("save_settings", save_args(record)));
    auto got = call("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["avatar_data"], "data:image/png;base64,AAAA");
    EXPECT_EQ((*got)["public_key"], "OwnKey");

    record["avatar_data"] = "data:image/png;base64,BBBB";
    ASSERT_TRUE(call("save_settings", save_args(record)));
    EXPECT_EQ(stored("avatar_data"), "data:image/png;base64,BBBB");
}

TEST_F(SettingsTest, ArrayFormInFieldOrderIsAccepted) {
    OrderedJson array = OrderedJson::array();
    const auto record = full_record();
    // Iterating an ordered object yields its values in field order, so "ann" comes first and the
    // false of notify_sounds sixth. The array form has no names, so position alone decides which
    // field a value goes to.
    for (const auto& v : record) array.push_back(v);
    ASSERT_TRUE(call("save_settings", save_args(array)));
    EXPECT_EQ(stored("nickname"), "ann");
    EXPECT_EQ(stored("notify_sounds"), "false");
}

TEST_F(SettingsTest, UnreadableRecordsAreRejectedAndNothingIsWritten) {
    auto without_skin = full_record();
    without_skin.erase("theme_skin");
    auto text_bool = full_record();
    text_bool["lan_enabled"] = "true";
    auto extra = full_record();
    extra["unknown_key"] = 1;
    std::string duplicated = save_args(full_record());
    // A JSON object cannot hold the same key twice, so the duplicate is spliced into the text just
    // before the two closing braces, which places it inside the record.
    duplicated.insert(duplicated.size() - 2, R"(,"nickname":"again")");

    const std::pair<std::string, std::string> cases[] = {
        {save_args(without_skin), "missing field `theme_skin`"},
        {save_args(text_bool), "invalid type: string \"true\", expected a boolean"},
        {duplicated, "duplicate field `nickname`"},
        {R"({"settings":["a","b","c"]})", "invalid length 3, expected struct Settings with 18 elements"},
        {R"({"settings":"text"})", "invalid type: string \"text\", expected struct Settings"},
        {"{}", "command save_settings missing required key settings"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args);
        auto reply = call("save_settings", args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "invalid args `settings` for command `save_settings`: " + reason);
        // The database starts out empty, so a nickname row could only come from one of the refused
        // saves.
        EXPECT_EQ(stored("nickname"), std::nullopt);
    }
    // A key the record does not have is ignored, also when repeated.
    extra["unknown_key"] = 2;
    std::string repeated_unknown = save_args(extra);
    repeated_unknown.insert(repeated_unknown.size() - 2, R"(,"unknown_key":3)");
    EXPECT_TRUE(call("save_settings", repeated_unknown));
}

TEST_F(SettingsTest, AFailedWriteIsReportedAndUndoesTheWholeSave) {
    // ABORT undoes only the statement that hit the trigger and leaves earlier ones in the same
    // transaction standing. The missing nickname below therefore shows that the save itself rolls
    // back.
    exec("CREATE TRIGGER refuse_theme BEFORE INSERT ON settings WHEN NEW.key='theme' "
         "BEGIN SELECT RAISE(ABORT, 'theme refused'); END");
    auto reply = call("save_settings", save_args(full_record()));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("theme refused"), std::string::npos) << reply.error();
    EXPECT_EQ(stored("nickname"), std::nullopt) << "keys written before the failure are rolled back";

    exec("DROP TRIGGER refuse_theme");
    // The same save goes through once the trigger is gone, so the failed attempt left no open
    // transaction in its way.
    ASSERT_TRUE(call("save_settings", save_args(full_record())));
    EXPECT_EQ(stored("theme"), "dark");
}

TEST_F(SettingsTest, ReadErrorsFallBackToDefaults) {
    // Without the table the two commands part ways: reading still answers with the full defaults,
    // while saving reports failure instead of pretending to succeed.
    exec("DROP TABLE settings");
    auto got = call("get_settings");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), kDefaultsJson);
    EXPECT_FALSE(call("save_settings", save_args(full_record()))) << "nothing was written";
}

}  // namespace
}  // namespace tarnik::testing
