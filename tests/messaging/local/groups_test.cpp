// Groups: creation, members, texts to members through the outbox, leaving and dissolving.
#include <regex>

#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"
#include "messaging_fixture.h"

namespace tarnik::testing {
namespace {

// Follows groups from creation through texts and leaving to dissolving, with a fake forwarder in
// place of the server. A group text is stored once in the group's chat and then sealed separately
// for each member who can receive it. With the link down these copies wait in the outbox until
// outbox_pass() runs; with the link up they are forwarded at once. Each test starts with the
// identity "me" loaded, and tests of the refusals clear the identity or profile slot themselves.
class GroupsTest : public MessagingTest {
protected:
    void SetUp() override {
        // The base class starts the program, so this has to run before p() is used.
        MessagingTest::SetUp();
        p().load_identity("me");
    }
    std::string create(const std::vector<std::string>& members, const std::string& name = "Команда") {
        auto id = call("create_group", {{"name", name}, {"memberPks", members}});
        // A failure is recorded without stopping, because an ASSERT cannot be used in a function
        // that returns a value; the caller then gets an empty id.
        EXPECT_TRUE(id) << id.error();
        return id ? id->get<std::string>() : "";
    }
    // Keyed by public key, so the size of the map is the number of different members.
    std::map<std::string, Json> members(const std::string& group) {
        std::map<std::string, Json> out;
        auto all = call("get_group_members", {{"groupId", group}}).value();
        for (auto& m : all) out[m["public_key"]] = m;
        return out;
    }
    std::int64_t group_chat(const std::string& group) {
        auto db = p().state().db.lock();
        // 0 stands for a group without a chat.
        return db->find_group_chat_id(group).value().value_or(0);
    }
    std::vector<OutboxItem> queued() {
        auto db = p().state().db.lock();
        return db->list_outbox("queued", 100).value();
    }
};

TEST_F(GroupsTest, CreateNamesMembersFromContacts) {
    auto alice = peer("alice");
    auto bob = peer("bob");
    ASSERT_TRUE(call("update_contact", {{"publicKey", bob.pk},
                                        {"alias", "Бобби"},
                                        {"notes", nullptr},
                                        {"isFavorite", false},
                                        {"isBlocked", false}}));
    // Five entries with the own key and Alice twice. The creator is a member anyway and duplicates
    // are merged, so four members remain.
    const auto id = create({alice.pk, bob.pk, "stranger", p().own_pk(), alice.pk});
    // The group id is a random (version 4) UUID: the third part starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    auto m = members(id);
    ASSERT_EQ(m.size(), 4u);
    // The creator's name comes from the own profile, and the creator is the admin.
    EXPECT_EQ(m[p().own_pk()]["nickname"], "me");
    EXPECT_EQ(m[p().own_pk()]["is_admin"], true);
    EXPECT_EQ(m[alice.pk]["nickname"], "alice");
    // The user's alias wins over the nickname "bob"; a key that is not a contact gets an empty
    // name.
    EXPECT_EQ(m[bob.pk]["nickname"], "Бобби");
    EXPECT_EQ(m["stranger"]["nickname"], "");
    EXPECT_EQ(m["stranger"]["is_admin"], false);
    auto chats = call("get_chats").value();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["chat_type"], "group");
    EXPECT_EQ(chats[0]["group_name"], "Команда");
    // No server client: nothing registered.
    EXPECT_TRUE(forwarder->groups().empty());
}

TEST_F(GroupsTest, CreateRegistersWithServerWhenAClientExists) {
    // Registration depends on a client being present, not on the link, which stays down here.
    forwarder->client = true;  // link down does not matter
    auto alice = peer("alice");
    const auto id = create({alice.pk});
    auto groups = forwarder->groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].local_id, id);
    // The server is given the other members only; the creator's own key is not in the list.
    EXPECT_EQ(groups[0].members, std::vector<std::string>{alice.pk});
    EXPECT_EQ(create({}).size(), 36u);  // only the creator
}

TEST_F(GroupsTest, CreateWithoutIdentityIsRefused) {
    // SetUp has filled both slots, so both are emptied to get a program without an identity.
    p().state().identity.set(std::nullopt);
    p().state().own_profile.set(std::nullopt);
    auto r = call("create_group", {{"name", "g"}, {"memberPks", Json::array()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No identity");
    // The refusal comes before anything is stored: no chat is left behind.
    EXPECT_TRUE(call("get_chats").value().empty());
    auto bad = call("create_group", {{"name", "g"}, {"memberPks", "k"}});
    ASSERT_FALSE(bad);
    // rfind with position 0 tests for a prefix, so the tail of the message is left open. The
    // arguments are checked before the identity, which is still missing here.
    EXPECT_EQ(bad.error().rfind("invalid args `memberPks` for command `create_group`: ", 0), 0u);
}

TEST_F(GroupsTest, TextGoesToEachMemberButTheUserAndBlockedContacts) {
    auto alice = peer("alice");
    auto bob = peer("bob");
    auto mallory = peer("mallory");
    // Of the four keys two can receive: mallory is blocked below, and "not-a-key" cannot be
    // encrypted to. Neither makes the send fail.
    const auto id = create({alice.pk, bob.pk, mallory.pk, "not-a-key"});
    ASSERT_TRUE(call("update_contact", {{"publicKey", mallory.pk},
                                        {"alias", nullptr},
                                        {"notes", nullptr},
                                        {"isFavorite", false},
                                        {"isBlocked", true}}));
    // 100 letters of two bytes each, 200 bytes in all, so the chat preview has to be cut.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "ж";
    auto r = call("send_group_message", {{"groupId", id}, {"text", text}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());

    auto chats = call("get_chats").value();
    // The preview keeps 80 bytes of the text, which is 40 whole letters; the "Вы: " in front is
    // not counted.
    EXPECT_EQ(chats[0]["last_message"], "Вы: " + text.substr(0, 80));
    auto page = call("get_messages", {{"chatId", group_chat(id)}, {"limit", 10}}).value();
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["content"], text);
    EXPECT_EQ(page[0]["plaintext"], text);
    EXPECT_EQ(page[0]["sender_key"], p().own_pk());
    // The own copy is "sent" at once, although no member has been served yet.
    EXPECT_EQ(page[0]["status"], "sent");

    // Link down: queued, one item per deliverable member.
    auto items = queued();
    std::map<std::string, std::string> by_target;
    for (auto& item : items) {
        EXPECT_EQ(item.kind, "group");
        EXPECT_EQ(item.content_type, "text");
        by_target[item.target] = item.payload;
    }
    ASSERT_EQ(by_target.size(), 2u);
    for (const auto* member : {&alice, &bob}) {
        // Each item holds an envelope for its own target, so it must open with that member's keys;
        // at() throws if the member has no item.
        auto env = parse_encrypted_message(by_target.at(member->pk)).value();
        EXPECT_EQ(as_text(decrypt_message(member->keys, env).value()), text);
    }
    EXPECT_TRUE(forwarder->sent().empty());

    forwarder->up = true;
    // The outbox goes by the manual clock, so time has to be moved by hand before the pass.
    clock.advance(std::chrono::seconds(2));
    outbox_pass(p().app);
    // The fake forwarder answers with success at once, so one pass both sends the two items and
    // empties the queue.
    EXPECT_EQ(forwarder->sent().size(), 2u);
    EXPECT_TRUE(queued().empty());
}

TEST_F(GroupsTest, TextWhileLinkUpIsForwardedAtOnceAndNotAgain) {
    auto alice = peer("alice");
    const auto id = create({alice.pk});
    forwarder->up = true;
    ASSERT_TRUE(call("send_group_message", {{"groupId", id}, {"text", "hi"}}));
    auto sent = forwarder->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, ForwardKind::group_text);
    EXPECT_EQ(sent[0].peer, alice.pk);
    clock.advance(std::chrono::seconds(2));
    // A copy forwarded directly must not be picked up again by a later pass, or the member would
    // get the text twice.
    outbox_pass(p().app);
    EXPECT_EQ(forwarder->sent().size(), 1u);
}

TEST_F(GroupsTest, TextRefusals) {
    const auto only_me = create({});
    // A group with no other members accepts the text and stores it, but has nothing to queue.
    ASSERT_TRUE(call("send_group_message", {{"groupId", only_me}, {"text", "self"}}));
    EXPECT_TRUE(queued().empty());

    auto r = call("send_group_message", {{"groupId", "no-such-group"}, {"text", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Group chat not found");

    // Only the key pair is cleared and the profile stays, which gives "No keypair". Once the
    // profile is gone too the error becomes "No identity", so the profile is checked first.
    p().state().identity.set(std::nullopt);
    auto no_keys = call("send_group_message", {{"groupId", only_me}, {"text", "x"}});
    ASSERT_FALSE(no_keys);
    EXPECT_EQ(no_keys.error(), "No keypair");
    p().state().own_profile.set(std::nullopt);
    auto no_profile = call("send_group_message", {{"groupId", only_me}, {"text", "x"}});
    ASSERT_FALSE(no_profile);
    EXPECT_EQ(no_profile.error(), "No identity");
    // Only "self" is stored; the refused sends left no message.
    EXPECT_EQ(call("get_messages", {{"chatId", group_chat(only_me)}, {"limit", 10}}).value().size(), 1u);
}

TEST_F(GroupsTest, LeaveKeepsHistoryAndEndsAdminRights) {
    auto alice = peer("alice");
    const auto id = create({alice.pk});
    const auto chat = group_chat(id);
    ASSERT_TRUE(call("leave_group", {{"groupId", id}}));
    // Leaving again succeeds and repeats its effects: a second system message and a second event.
    ASSERT_TRUE(call("leave_group", {{"groupId", id}}));
    auto page = call("get_messages", {{"chatId", chat}, {"limit", 10}}).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]["content"], "me покинул(а) чат");
    EXPECT_EQ(page[0]["content_type"], "system");
    // The own key is gone from the members, while the chat and its messages can still be read.
    EXPECT_EQ(members(id).count(p().own_pk()), 0u);
    auto left = p().shell.events(kGroupLeftEvent);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].payload, Json({{"chat_id", chat}, {"group_id", id}}));

    // Admin rights belong to the membership, so even the creator cannot dissolve the group after
    // leaving; Alice stays a member.
    auto r = call("delete_group", {{"groupId", id}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not group admin");
    EXPECT_EQ(members(id).size(), 1u);

    // An unknown group is no error either: the event is still sent, with a null chat id.
    ASSERT_TRUE(call("leave_group", {{"groupId", "unknown"}}));
    EXPECT_EQ(p().shell.events(kGroupLeftEvent)[2].payload, Json({{"chat_id", nullptr}, {"group_id", "unknown"}}));
}

TEST_F(GroupsTest, DeleteByAdminDropsEverythingAndItsQueue) {
    auto alice = peer("alice");
    const auto id = create({alice.pk});
    ASSERT_TRUE(call("send_group_message", {{"groupId", id}, {"text", "x"}}));
    // Makes sure that an item is waiting, or the empty queue after the deletion would prove
    // nothing.
    ASSERT_EQ(queued().size(), 1u);
    ASSERT_TRUE(call("delete_group", {{"groupId", id}}));
    EXPECT_EQ(p().shell.events(kGroupDissolvedEvent)[0].payload, Json({{"group_id", id}}));
    // Dissolving removes the members, the chat and the waiting items together, unlike leaving,
    // which keeps the history.
    EXPECT_TRUE(members(id).empty());
    EXPECT_TRUE(call("get_chats").value().empty());
    EXPECT_TRUE(queued().empty());

    // The group no longer exists at this point, yet the error is about the identity, so that is
    // checked first.
    p().state().own_profile.set(std::nullopt);
    auto r = call("delete_group", {{"groupId", id}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No identity");
}

}  // namespace
}  // namespace tarnik::testing
