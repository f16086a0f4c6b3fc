// Contacts, contact requests, the stealth list and the own status: local address-book work.
#include <algorithm>

#include "core/app.h"
#include "messaging/messaging_commands.h"

namespace tarnik {
namespace {

// One setting holds the whole list as keys joined by commas.
constexpr const char* kStealthKey = "stealth_list";

// Builds the record for both adding a contact and accepting a request, so the two start alike:
// offline, and added now by the app's clock. Fields not set here keep the defaults of DbContact.
DbContact new_contact(App& app, const std::string& public_key, const std::string& nickname) {
    DbContact c;
    c.public_key = public_key;
    c.nickname = nickname;
    c.status = "offline";
    c.added_at = app.clock().unix_now();
    return c;
}

// A missing or unreadable setting is an empty list; empty pieces are dropped, nothing trimmed.
std::vector<std::string> read_stealth_list(Storage& db) {
    std::vector<std::string> out;
    auto stored = db.get_setting(kStealthKey);
    if (!stored || !*stored) return out;
    const std::string& text = **stored;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // The piece runs up to the comma, or to the end when none is left. "a,,b" gives "a", an
        // empty piece that is dropped, and "b". For "a," the last start equals the length, which
        // substr allows, and yields an empty piece.
        const auto piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The inverse of read_stealth_list(), replacing the whole setting. The format has no escaping, so
// an entry must not contain a comma; Base58 text never does.
Status write_stealth_list(Storage& db, const std::vector<std::string>& entries) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A comma goes before each entry but the first: one entry gives "a", two give "a,b".
        if (i) joined += ',';
        joined += entries[i];
    }
    return db.set_setting(kStealthKey, joined);
}

CommandResult get_contacts(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->list_contacts());
    return list_json(rows);
}

CommandResult add_contact(const CommandContext& ctx) {
    auto contact = new_contact(ctx.application(), ctx.args().text("publicKey"), ctx.args().text("nickname"));
    auto db = ctx.shared().db.lock();
    return done(db->upsert_contact(contact));
}

// Both flags are required arguments and are written with the rest, so a caller that changes just
// the alias must also send the current favourite and blocked values.
CommandResult update_contact(const CommandContext& ctx) {
    const auto& a = ctx.args();
    auto db = ctx.shared().db.lock();
    return done(db->update_contact_details(a.text("publicKey"), a.optional_text("alias"), a.optional_text("notes"),
                                           a.boolean("isFavorite"), a.boolean("isBlocked")));
}

CommandResult delete_contact(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    return done(db->remove_contact(ctx.args().text("publicKey")));
}

CommandResult set_contact_folder(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    return done(db->update_contact_folder(ctx.args().text("publicKey"), ctx.args().optional_text("folder")));
}

CommandResult get_contact_requests(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->list_pending_requests());
    return list_json(rows);
}

// Turns a request into a contact with the nickname the user chose, in two writes under one lock.
CommandResult accept_contact_request(const CommandContext& ctx) {
    const auto& key = ctx.args().text("publicKey");
    auto contact = new_contact(ctx.application(), key, ctx.args().text("nickname"));
    auto db = ctx.shared().db.lock();
    // The contact comes first: if it cannot be stored, the request is not marked accepted and the
    // user can try again. The other order could leave an accepted request without a contact.
    TARNIK_TRY(db->upsert_contact(contact));
    return done(db->set_request_status(key, "accepted"));
}

// Just the request's status changes; no contact is created or removed.
CommandResult reject_contact_request(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    return done(db->set_request_status(ctx.args().text("publicKey"), "rejected"));
}

// A refused write is reported: the automatic reply reads these settings, and a status the
// user believes set but that is not stored would answer (or stay silent) against their wish.
// Without a text only the state changes and the stored status line stays: the tray and the
// idle rule pick a state, and must not erase the line the user wrote.
CommandResult set_status(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    const auto& text = ctx.args().optional_text("text");
    if (!text) return done(db->set_setting("status", ctx.args().text("status")));
    // The state is written before the text. If the second write fails, the error is returned
    // although the new state has been stored, as nothing here takes it back.
    TARNIK_TRY(db->set_setting("status", ctx.args().text("status")));
    return done(db->set_setting("status_text", *text));
}

CommandResult get_stealth_list(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    // Starts as an array, so an empty list reaches the interface as [] and not as null.
    OrderedJson out = OrderedJson::array();
    for (auto& entry : read_stealth_list(*db)) out.push_back(entry);
    return out;
}

// Reads, changes and rewrites the whole list under one lock; without it, two additions at once
// could each start from the old list and the later write would lose the other's key.
CommandResult add_stealth(const CommandContext& ctx) {
    const auto& pk = ctx.args().text("pk");
    auto db = ctx.shared().db.lock();
    auto entries = read_stealth_list(*db);
    // A key already present is not added again, and the command still succeeds. New keys go to the
    // end, so the order is that of adding.
    if (std::find(entries.begin(), entries.end(), pk) == entries.end()) entries.push_back(pk);
    return done(write_stealth_list(*db, entries));
}

CommandResult remove_stealth(const CommandContext& ctx) {
    const auto& pk = ctx.args().text("pk");
    auto db = ctx.shared().db.lock();
    auto entries = read_stealth_list(*db);
    // std::remove moves the kept entries forward and erase cuts off the rest, so repeated copies
    // of the key go too. A key that is not listed changes nothing and is no error.
    entries.erase(std::remove(entries.begin(), entries.end(), pk), entries.end());
    return done(write_stealth_list(*db, entries));
}

}  // namespace

// Each handler reads its arguments by the names declared here, so the two must stay in step.
void register_contact_commands(CommandTable& table) {
    table.add(Command::sync("get_contacts", {}, get_contacts));
    table.add(Command::sync("add_contact", {{"publicKey", ArgType::text}, {"nickname", ArgType::text}}, add_contact));
    table.add(Command::sync("update_contact",
                            {{"publicKey", ArgType::text},
                             {"alias", ArgType::optional_text},
                             {"notes", ArgType::optional_text},
                             {"isFavorite", ArgType::boolean},
                             {"isBlocked", ArgType::boolean}},
                            update_contact));
    table.add(Command::sync("delete_contact", {{"publicKey", ArgType::text}}, delete_contact));
    table.add(Command::sync("set_contact_folder",
                            {{"publicKey", ArgType::text}, {"folder", ArgType::optional_text}}, set_contact_folder));
    table.add(Command::sync("get_contact_requests", {}, get_contact_requests));
    table.add(Command::sync("accept_contact_request",
                            {{"publicKey", ArgType::text}, {"nickname", ArgType::text}}, accept_contact_request));
    table.add(Command::sync("reject_contact_request", {{"publicKey", ArgType::text}}, reject_contact_request));
    // The text is optional because set_status() treats its absence as a request to keep the stored
    // line.
    table.add(Command::sync("set_status", {{"status", ArgType::text}, {"text", ArgType::optional_text}}, set_status));
    table.add(Command::sync("get_stealth_list", {}, get_stealth_list));
    table.add(Command::sync("add_stealth", {{"pk", ArgType::text}}, add_stealth));
    table.add(Command::sync("remove_stealth", {{"pk", ArgType::text}}, remove_stealth));
}

}  // namespace tarnik
