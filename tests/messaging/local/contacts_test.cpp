// Contacts, contact requests, the stealth list and the own status.
#include <sqlite3.h>

#include "messaging_fixture.h"
#include "storage/test_access.h"

namespace tarnik::testing {
namespace {

// Checks the contact, contact request, stealth list and status commands against what the back end
// then lists or stores. Contacts are read back through get_contacts, so a contact counts as gone
// when that list leaves it out. The stealth list and the status live in the settings table, which
// the tests read, fill and, in two places, alter with raw SQL. The helpers take the database lock
// only for their own duration, so they can be mixed freely with commands.
class ContactsTest : public MessagingTest {
protected:
    // Gives no value when the key has no row, which is different from a stored empty text.
    std::optional<std::string> setting(const std::string& key) {
        auto db = p().state().db.lock();
        return db->get_setting(key).value();
    }
    void set_setting(const std::string& key, const std::string& value) {
        auto db = p().state().db.lock();
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(db->set_setting(key, value));
    }
    // Returns JSON null when the key is not listed, so is_null() serves as the test for absence.
    Json contact(const std::string& pk) {
        auto all = call("get_contacts").value();
        for (auto& c : all) {
            if (c["public_key"] == pk) return c;
        }
        return nullptr;
    }
    // The alias is passed as JSON so that a test can send null and "" as different values; notes
    // and the favourite mark are fixed.
    Json update(const std::string& pk, Json alias, bool blocked) {
        return {{"publicKey", pk}, {"alias", alias}, {"notes", "n"}, {"isFavorite", true}, {"isBlocked", blocked}};
    }
};

TEST_F(ContactsTest, AddOverExistingContactKeepsOwnAnnotations) {
    ASSERT_TRUE(call("add_contact", {{"publicKey", "k1"}, {"nickname", "old"}}));
    ASSERT_TRUE(call("update_contact", update("k1", "друг", false)));
    // Adding a known key again replaces the nickname but keeps the alias, notes and favourite mark
    // that the user set.
    ASSERT_TRUE(call("add_contact", {{"publicKey", "k1"}, {"nickname", "new"}}));
    auto c = contact("k1");
    EXPECT_EQ(c["nickname"], "new");
    EXPECT_EQ(c["local_alias"], "друг");
    EXPECT_EQ(c["notes"], "n");
    EXPECT_EQ(c["is_favorite"], true);
    EXPECT_EQ(c["status"], "offline");
    EXPECT_EQ(c["verified"], false);
    EXPECT_EQ(c["added_at"], clock.unix_now());
}

TEST_F(ContactsTest, BlockingHidesAndUnblockingBringsBack) {
    ASSERT_TRUE(call("add_contact", {{"publicKey", "k1"}, {"nickname", "a"}}));
    ASSERT_TRUE(call("update_contact", update("k1", nullptr, true)));
    // Blocking only hides the contact from the list. The row stays, and the next update brings it
    // back without a new add_contact.
    EXPECT_TRUE(contact("k1").is_null());
    ASSERT_TRUE(call("update_contact", update("k1", "", false)));
    // An empty alias is stored as an empty text and not turned into null; only a null alias
    // removes it.
    EXPECT_EQ(contact("k1")["local_alias"], "");
    ASSERT_TRUE(call("update_contact", update("k1", nullptr, false)));
    EXPECT_TRUE(contact("k1")["local_alias"].is_null());
    ASSERT_TRUE(call("update_contact", update("nobody", "x", false)));  // no such contact: succeeds
}

TEST_F(ContactsTest, FolderIsClearedByNullOrMissingKey) {
    ASSERT_TRUE(call("add_contact", {{"publicKey", "k1"}, {"nickname", "a"}}));
    const Json clears[] = {{{"publicKey", "k1"}, {"folder", nullptr}}, {{"publicKey", "k1"}}};
    for (const auto& args : clears) {
        // The folder is set anew on each pass, so that both ways of clearing it have something to
        // clear.
        ASSERT_TRUE(call("set_contact_folder", {{"publicKey", "k1"}, {"folder", "работа"}}));
        EXPECT_EQ(contact("k1")["local_folder"], "работа");
        ASSERT_TRUE(call("set_contact_folder", args));
        EXPECT_TRUE(contact("k1")["local_folder"].is_null()) << args.dump();
    }
    ASSERT_TRUE(call("delete_contact", {{"publicKey", "k1"}}));
    EXPECT_TRUE(contact("k1").is_null());
}

TEST_F(ContactsTest, RequestsAreAcceptedAndRejectedPerKey) {
    {
        auto db = p().state().db.lock();
        ASSERT_TRUE(db->add_contact_request("k1", "one", "incoming"));
        ASSERT_TRUE(db->add_contact_request("k2", "two", "incoming"));
        // k2 has a request in both directions, to show that rejecting the key leaves neither
        // behind.
        ASSERT_TRUE(db->add_contact_request("k2", "two", "outgoing"));
    }
    // Three requests were added, but the list shows two entries.
    EXPECT_EQ(call("get_contact_requests").value().size(), 2u);
    ASSERT_TRUE(call("accept_contact_request", {{"publicKey", "k1"}, {"nickname", "Один"}}));
    EXPECT_EQ(contact("k1")["nickname"], "Один");
    ASSERT_TRUE(call("reject_contact_request", {{"publicKey", "k2"}}));
    EXPECT_TRUE(call("get_contact_requests").value().empty());
    // Rejecting removes the request without creating a contact, unlike accepting.
    EXPECT_TRUE(contact("k2").is_null());
    // Accepting a key without any request still adds the contact.
    ASSERT_TRUE(call("accept_contact_request", {{"publicKey", "k3"}, {"nickname", "три"}}));
    EXPECT_FALSE(contact("k3").is_null());
    auto db = p().state().db.lock();
    auto outgoing = db->list_pending_requests().value();
    EXPECT_TRUE(outgoing.empty());
}

TEST_F(ContactsTest, StealthListReadsAndWrites) {
    // The list is one comma-separated text. Each change drops empty parts: "k2,,k3" plus k1 gives
    // "k2,k3,k1", and adding the present k2 only tidies it to "k2,k3". Removing takes out every
    // copy, so "k2,k3,k2" without k2 is "k3". A missing setting counts as an empty list.
    struct Case {
        std::optional<std::string> stored;
        std::string command, pk, written;
    } cases[] = {
        {"k2,,k3", "add_stealth", "k1", "k2,k3,k1"},
        {"k2,,k3", "add_stealth", "k2", "k2,k3"},
        {std::nullopt, "add_stealth", "k1", "k1"},
        {"k2,k3,k2", "remove_stealth", "k2", "k3"},
        {"k2", "remove_stealth", "k2", ""},
        {"k1", "remove_stealth", "zz", "k1"},
        {"k1", "add_stealth", "", "k1,"},  // an added empty text leaves a trailing comma
    };
    for (const auto& c : cases) {
        {
            auto db = p().state().db.lock();
            if (c.stored) {
                ASSERT_TRUE(db->set_setting("stealth_list", *c.stored));
            } else {
                // The row is deleted with SQL because the case needs a setting that is absent, not
                // one that is empty.
                ASSERT_EQ(sqlite3_exec(test_connection(*db), "DELETE FROM settings WHERE key='stealth_list'", nullptr,
                                       nullptr, nullptr),
                          SQLITE_OK);
            }
        }
        ASSERT_TRUE(call(c.command, {{"pk", c.pk}})) << c.command;
        EXPECT_EQ(setting("stealth_list"), c.written) << c.command << " " << c.pk;
    }
    set_setting("stealth_list", "a, b,,c");
    // Reading drops empty parts but does not trim: the space in " b" stays part of the key.
    EXPECT_EQ(call("get_stealth_list").value(), OrderedJson({"a", " b", "c"}));
    set_setting("stealth_list", "");
    // An empty setting gives an empty array, not null and not an array with one empty text.
    EXPECT_EQ(call("get_stealth_list").value(), OrderedJson::array());
}

TEST_F(ContactsTest, StatusIsStoredAndRefusedWritesAreReported) {
    ASSERT_TRUE(call("set_status", {{"status", "away"}, {"text", "обед"}}));
    EXPECT_EQ(setting("status"), "away");
    EXPECT_EQ(setting("status_text"), "обед");
    // A state without a text (the tray, the idle rule) keeps the line; an empty text clears it.
    for (const Json& args : {Json{{"status", "dnd"}}, Json{{"status", "dnd"}, {"text", nullptr}}}) {
        // Both forms, no `text` key and a null `text`, must leave the stored line as it is.
        ASSERT_TRUE(call("set_status", args)) << args.dump();
        EXPECT_EQ(setting("status"), "dnd");
        EXPECT_EQ(setting("status_text"), "обед") << args.dump();
    }
    ASSERT_TRUE(call("set_status", {{"status", "online"}, {"text", ""}}));
    EXPECT_EQ(setting("status_text"), "");
    // Puts known values in both settings, so that the refused write below can be seen to change
    // nothing.
    ASSERT_TRUE(call("set_status", {{"status", "away"}, {"text", "обед"}}));
    {
        auto db = p().state().db.lock();
        // The trigger makes SQLite abort any UPDATE of the settings. It would not fire on a plain
        // insert, so it relies on the status rows already written above.
        ASSERT_TRUE(sqlite3_exec(test_connection(*db),
                                 "CREATE TRIGGER no_status BEFORE UPDATE ON settings BEGIN "
                                 "SELECT RAISE(ABORT, 'settings are read-only'); END;",
                                 nullptr, nullptr, nullptr) == SQLITE_OK);
    }
    auto r = call("set_status", {{"status", "dnd"}, {"text", "x"}});
    ASSERT_FALSE(r);
    // The text raised by the trigger reaches the caller unchanged as the command's error.
    EXPECT_EQ(r.error(), "settings are read-only");
    EXPECT_EQ(setting("status"), "away");
}

}  // namespace
}  // namespace tarnik::testing
