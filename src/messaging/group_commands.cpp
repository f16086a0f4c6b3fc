// Groups: a local group chat, a member list and a display name; texts reach the members as
// one envelope each, through the outbox like direct texts.
#include <algorithm>
#include <set>

#include "core/app.h"
#include "common/codec.h"
#include "common/log.h"
#include "messaging/delivery.h"
#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"
#include "storage/transaction.h"

namespace tarnik {
namespace {

// Nickname and public key text of the loaded profile.
Result<OwnProfile> own_profile(AppState& state) {
    // The slot is locked only inside this call and the caller gets a copy, so it can go on to take
    // other slots. send_group_message calls this with the database held, which keeps the order of
    // database before profile.
    auto profile = state.own_profile.lock();
    if (!*profile) return fail(std::string(kNoOwnIdentity));
    return **profile;
}

// Searches by key; the local alias wins over the contact's nickname. A key that belongs to no
// contact gives an empty string, and create_group stores the member under that empty name.
std::string member_nickname(const std::vector<DbContact>& contacts, const std::string& key) {
    for (const auto& c : contacts) {
        if (c.public_key == key) return c.local_alias ? *c.local_alias : c.nickname;
    }
    return {};
}

// A group without its creator's key would have no admin and could never be dissolved; the
// creator's member row needs the identity.
CommandResult create_group(const CommandContext& ctx) {
    const auto& name = ctx.args().text("name");
    const auto& member_pks = ctx.args().text_list("memberPks");
    TARNIK_TRY_ASSIGN(auto own, own_profile(ctx.shared()));
    // The same id goes into the local chat and to the forwarder, so both refer to the group by one
    // id.
    const std::string group_id = uuid_v4();
    {
        auto db = ctx.shared().db.lock();
        // The chat and all member rows are written between begin and commit. The first failing
        // write returns before the commit, so a group is never committed with only part of its
        // members.
        TARNIK_TRY_ASSIGN(auto tx, Transaction::begin(*db));
        TARNIK_TRY(db->ensure_group_chat(group_id, name));
        TARNIK_TRY(db->add_group_member(group_id, own.public_key, own.nickname, true));
        // Contacts only supply display names here: a failed listing counts as an empty list, and
        // the members are added without a name.
        const auto contacts = db->list_contacts().value_or(std::vector<DbContact>{});
        for (const auto& key : member_pks) {
            TARNIK_TRY(db->add_group_member(group_id, key, member_nickname(contacts, key), false));
        }
        TARNIK_TRY(tx.commit());
    }
    // Reached only after the commit and with the database slot released. Without a client the
    // forwarder step is skipped and the command still returns the id.
    auto services = messaging_services(ctx.application());
    if (services->forwarder().has_client()) services->forwarder().create_group(name, member_pks, group_id);
    return OrderedJson(group_id);
}

CommandResult get_group_members(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->list_group_members(ctx.args().text("groupId")));
    OrderedJson out = OrderedJson::array();
    for (const auto& row : rows) out.push_back(to_json(row));
    return out;
}

// Works in steps that each hold their own lock: read members, chat and blocked keys from the
// database, seal under the identity slot, then store the row and the drafts together. The database
// and identity slots are not held at the same time.
CommandResult send_group_message(const CommandContext& ctx) {
    App& app = ctx.application();
    AppState& state = ctx.shared();
    const auto& group_id = ctx.args().text("groupId");
    const auto& text = ctx.args().text("text");

    std::vector<GroupMember> members;
    std::int64_t chat_id = 0;
    std::string own_pk;
    std::set<std::string> blocked;
    {
        auto db = state.db.lock();
        TARNIK_TRY_ASSIGN(auto listed, db->list_group_members(group_id));
        members = std::move(listed);
        TARNIK_TRY_ASSIGN(auto chat, db->find_group_chat_id(group_id));
        if (!chat) return fail(std::string(kGroupChatNotFound));
        chat_id = *chat;
        TARNIK_TRY_ASSIGN(auto own, own_profile(state));
        own_pk = own.public_key;
        TARNIK_TRY_ASSIGN(auto keys, db->blocked_contact_keys());
        blocked.insert(keys.begin(), keys.end());
    }

    // One envelope per member; the user, blocked contacts and keys that cannot be sealed for
    // are left out.
    std::vector<OutboxDraft> drafts;
    {
        auto identity = state.identity.lock();
        if (!*identity) return fail(std::string(kNoKeypair));
        // With members self, A, B and C, and B blocked, the drafts are for A and C. If nobody is
        // left, the drafts stay empty, but the message row is still stored and the command
        // succeeds.
        for (const auto& m : members) {
            if (m.public_key == own_pk || blocked.count(m.public_key)) continue;
            auto sealed = encrypt_message(**identity, m.public_key, as_bytes(text));
            if (!sealed) continue;
            drafts.push_back(OutboxDraft{"group", m.public_key, serialize_encrypted_message(*sealed), "text"});
        }
    }

    const std::int64_t now = app.clock().unix_now();
    DbMessage row;
    row.chat_id = chat_id;
    row.sender_key = own_pk;
    row.content = text;
    row.content_type = "text";
    row.timestamp = now;
    row.status = "sent";
    {
        auto db = state.db.lock();
        // The drafts go in with the row, and delivery starts only after this call has succeeded,
        // so no delivery is started for a message that was not recorded.
        TARNIK_TRY(db->insert_outgoing_message(row, own_preview(text), text, drafts, now));
    }

    auto services = messaging_services(app);
    for (const auto& draft : drafts) deliver_next(app, services, draft.target);
    return OrderedJson();
}

CommandResult leave_group(const CommandContext& ctx) {
    const auto& group_id = ctx.args().text("groupId");
    TARNIK_TRY_ASSIGN(auto own, own_profile(ctx.shared()));
    std::optional<std::int64_t> chat_id;
    {
        auto db = ctx.shared().db.lock();
        // A failed look-up is treated like a missing chat: no farewell line is written and the
        // event carries a null chat_id, but the member row is still removed.
        auto found = db->find_group_chat_id(group_id);
        if (found) chat_id = *found;
        if (chat_id) {
            TARNIK_TRY(db->insert_system_message(*chat_id, own.nickname + " покинул(а) чат"));
        }
        TARNIK_TRY(db->remove_group_member(group_id, own.public_key));
    }
    ctx.application().events().emit(kGroupLeftEvent, Json{{"chat_id", chat_id ? Json(*chat_id) : Json(nullptr)},
                                                           {"group_id", group_id}});
    return OrderedJson();
}

CommandResult delete_group(const CommandContext& ctx) {
    const auto& group_id = ctx.args().text("groupId");
    TARNIK_TRY_ASSIGN(auto own, own_profile(ctx.shared()));
    {
        auto db = ctx.shared().db.lock();
        // A failed listing gives an empty list, so the admin test is false and the group stays.
        // Test and deletion share one hold of the database slot, so no other holder of it can
        // change the members in between.
        const auto members = db->list_group_members(group_id).value_or(std::vector<GroupMember>{});
        const bool admin = std::any_of(members.begin(), members.end(), [&](const GroupMember& m) {
            return m.public_key == own.public_key && m.is_admin;
        });
        if (!admin) return fail(std::string(kNotGroupAdmin));
        TARNIK_TRY(db->delete_group_and_outbox(group_id));
    }
    ctx.application().events().emit(kGroupDissolvedEvent, Json{{"group_id", group_id}});
    return OrderedJson();
}

}  // namespace

// The argument names must match the strings the handlers pass to ctx.args(); both are plain text,
// so the compiler does not notice when they differ.
void register_group_commands(CommandTable& table) {
    table.add(Command::sync("create_group", {{"name", ArgType::text}, {"memberPks", ArgType::text_list}},
                            create_group));
    table.add(Command::sync("get_group_members", {{"groupId", ArgType::text}}, get_group_members));
    table.add(Command::sync("send_group_message", {{"groupId", ArgType::text}, {"text", ArgType::text}},
                            send_group_message));
    table.add(Command::sync("leave_group", {{"groupId", ArgType::text}}, leave_group));
    table.add(Command::sync("delete_group", {{"groupId", ArgType::text}}, delete_group));
}

}  // namespace tarnik
