#pragma once
// Internal to the storage library: one list of columns per row record, from which its SELECT
// list, its INSERT, its row reader and its JSON form all follow, so that the four can never
// disagree on a name, a type or the order.
//
// A column is named by its JSON key, which is also its name in the table. The member's C++
// type decides how it is read and written: std::int64_t (integer), bool (integer flag, any
// non-zero value is true), std::string (UTF-8 text), and std::optional of the integer or the
// text, NULL when absent. Per column:
//   .as(expr)   the SELECT reads this expression in place of the column;
//   .of(alias)  the column belongs to another table of a join than the record's own;
//   .lenient()  an optional text that does not fit reads as absent instead of spoiling the row;
//   .written()  the record's INSERT writes this column (bound from the member, in list order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "storage/records.h"

namespace tarnik::storage_detail {

template <class R, class M>
struct Column {
    using Member = M;

    std::string_view name;
    M R::*member;
    std::string_view expr{};
    std::string_view alias{};
    bool is_lenient = false;
    bool is_written = false;

    constexpr Column as(std::string_view e) const {
        Column c = *this;
        c.expr = e;
        return c;
    }
    constexpr Column of(std::string_view a) const {
        Column c = *this;
        c.alias = a;
        return c;
    }
    constexpr Column lenient() const requires std::is_same_v<M, std::optional<std::string>> {
        Column c = *this;
        c.is_lenient = true;
        return c;
    }
    constexpr Column written() const {
        Column c = *this;
        c.is_written = true;
        return c;
    }
};

template <class R, class M>
constexpr Column<R, M> column(std::string_view name, M R::*member) {
    return {name, member};
}

// Per record: `table` (the one its INSERT writes and its SELECT reads), `alias` (the name a
// query gives that table, prefixed to its plain columns; empty for none) and `columns`.
template <class R>
struct RecordColumns;

template <>
struct RecordColumns<DbChat> {
    static constexpr std::string_view table = "chats";
    static constexpr std::string_view alias = "c";
    static constexpr auto columns = std::make_tuple(
        column("id", &DbChat::id), column("chat_type", &DbChat::chat_type), column("peer_key", &DbChat::peer_key),
        column("group_id", &DbChat::group_id), column("created_at", &DbChat::created_at),
        column("last_message", &DbChat::last_message), column("last_message_time", &DbChat::last_message_time),
        column("unread_count", &DbChat::unread_count),
        // A group's name is kept among the settings, under "group_name_" and its id.
        column("group_name", &DbChat::group_name)
            .as("CASE WHEN c.group_id IS NULL THEN NULL ELSE "
                "(SELECT s.value FROM settings s WHERE s.key = 'group_name_' || c.group_id) END")
            .lenient());
};

template <>
struct RecordColumns<DbContact> {
    static constexpr std::string_view table = "contacts";
    static constexpr std::string_view alias = "";
    static constexpr auto columns = std::make_tuple(
        column("id", &DbContact::id), column("public_key", &DbContact::public_key).written(),
        column("nickname", &DbContact::nickname).written(), column("local_alias", &DbContact::local_alias).written(),
        column("status", &DbContact::status).written(), column("status_text", &DbContact::status_text).written(),
        column("last_seen", &DbContact::last_seen).written(), column("notes", &DbContact::notes).written(),
        column("is_blocked", &DbContact::is_blocked).written(),
        column("is_favorite", &DbContact::is_favorite).written(), column("added_at", &DbContact::added_at).written(),
        column("verified", &DbContact::verified).written(),
        // Columns added later, left out of the contact's INSERT (the folder has a call of its own).
        column("avatar_data", &DbContact::avatar_data).lenient(),
        column("local_folder", &DbContact::local_folder).lenient());
};

template <>
struct RecordColumns<DbMessage> {
    static constexpr std::string_view table = "messages";
    static constexpr std::string_view alias = "";
    static constexpr auto columns = std::make_tuple(
        column("id", &DbMessage::id), column("chat_id", &DbMessage::chat_id).written(),
        column("sender_key", &DbMessage::sender_key).written(), column("content", &DbMessage::content).written(),
        column("content_type", &DbMessage::content_type).written(),
        column("timestamp", &DbMessage::timestamp).written(), column("status", &DbMessage::status).written(),
        column("reply_to", &DbMessage::reply_to).written(), column("edited_at", &DbMessage::edited_at),
        // Rows from before the column was added hold NULL: not deleted.
        column("is_deleted", &DbMessage::is_deleted).as("COALESCE(is_deleted,0)"),
        column("plaintext", &DbMessage::plaintext).lenient().written());
};

template <>
struct RecordColumns<OutboxItem> {
    static constexpr std::string_view table = "outbox";
    static constexpr std::string_view alias = "";
    static constexpr auto columns = std::make_tuple(
        column("id", &OutboxItem::id), column("kind", &OutboxItem::kind), column("target", &OutboxItem::target),
        column("msg_id", &OutboxItem::msg_id), column("payload", &OutboxItem::payload),
        column("content_type", &OutboxItem::content_type), column("status", &OutboxItem::status),
        column("attempts", &OutboxItem::attempts), column("next_retry_at", &OutboxItem::next_retry_at),
        column("last_error", &OutboxItem::last_error), column("created_at", &OutboxItem::created_at),
        column("updated_at", &OutboxItem::updated_at));
};

template <>
struct RecordColumns<GroupMember> {
    static constexpr std::string_view table = "group_members";
    static constexpr std::string_view alias = "";
    static constexpr auto columns =
        std::make_tuple(column("group_id", &GroupMember::group_id), column("public_key", &GroupMember::public_key),
                        column("nickname", &GroupMember::nickname), column("is_admin", &GroupMember::is_admin),
                        column("joined_at", &GroupMember::joined_at));
};

// A message found by search, with the chat it belongs to ("c", joined by the query).
template <>
struct RecordColumns<SearchResult> {
    static constexpr std::string_view table = "messages";
    static constexpr std::string_view alias = "m";
    static constexpr auto columns = std::make_tuple(
        column("msg_id", &SearchResult::msg_id).as("m.id"), column("chat_id", &SearchResult::chat_id),
        column("sender_key", &SearchResult::sender_key), column("plaintext", &SearchResult::plaintext),
        column("timestamp", &SearchResult::timestamp), column("content_type", &SearchResult::content_type),
        column("chat_type", &SearchResult::chat_type).of("c"), column("peer_key", &SearchResult::peer_key).of("c"),
        column("group_id", &SearchResult::group_id).of("c"));
};

template <>
struct RecordColumns<ContactRequest> {
    static constexpr std::string_view table = "contact_requests";
    static constexpr std::string_view alias = "";
    static constexpr auto columns =
        std::make_tuple(column("id", &ContactRequest::id), column("public_key", &ContactRequest::public_key),
                        column("nickname", &ContactRequest::nickname), column("direction", &ContactRequest::direction),
                        column("status", &ContactRequest::status), column("created_at", &ContactRequest::created_at));
};

template <>
struct RecordColumns<MessageReaction> {
    static constexpr std::string_view table = "message_reactions";
    static constexpr std::string_view alias = "r";
    static constexpr auto columns =
        std::make_tuple(column("id", &MessageReaction::id), column("message_id", &MessageReaction::message_id),
                        column("sender_key", &MessageReaction::sender_key), column("emoji", &MessageReaction::emoji),
                        column("created_at", &MessageReaction::created_at));
};

template <class R>
concept RowRecord = requires {
    RecordColumns<R>::columns;
};

// Calls f(column) for each column of R, in list order.
template <RowRecord R, class F>
constexpr void for_each_column(F&& f) {
    std::apply([&](const auto&... c) { (f(c), ...); }, RecordColumns<R>::columns);
}

// "id,chat_id,..." as the SELECT reads them: expressions as they are, plain columns with
// their table's alias.
template <RowRecord R>
const std::string& select_list() {
    static const std::string list = [] {
        std::string out;
        for_each_column<R>([&](const auto& c) {
            if (!out.empty()) out += ',';
            if (!c.expr.empty()) {
                out += c.expr;
                return;
            }
            const std::string_view alias = c.alias.empty() ? RecordColumns<R>::alias : c.alias;
            if (!alias.empty()) out.append(alias).append(".");
            out += c.name;
        });
        return out;
    }();
    return list;
}

// "SELECT <list> FROM <table> [<alias>] ", for the query to go on with its joins and conditions.
template <RowRecord R>
const std::string& select_from() {
    static const std::string sql = [] {
        std::string out = "SELECT " + select_list<R>() + " FROM ";
        out += RecordColumns<R>::table;
        if (!RecordColumns<R>::alias.empty()) out.append(" ").append(RecordColumns<R>::alias);
        out += ' ';
        return out;
    }();
    return sql;
}

// "INSERT INTO <table>(<written columns>) VALUES(?1,...)", bound by bind_written.
template <RowRecord R>
const std::string& insert_into() {
    static const std::string sql = [] {
        std::string names, values;
        int n = 0;
        for_each_column<R>([&](const auto& c) {
            if (!c.is_written) return;
            if (n > 0) {
                names += ',';
                values += ',';
            }
            names += c.name;
            values += "?" + std::to_string(++n);
        });
        return "INSERT INTO " + std::string(RecordColumns<R>::table) + "(" + names + ") VALUES(" + values + ")";
    }();
    return sql;
}

// The JSON form: every column's key in list order, absent optionals null.
template <RowRecord R>
nlohmann::ordered_json write_json(const R& record) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for_each_column<R>([&](const auto& c) {
        const auto& v = record.*(c.member);
        if constexpr (requires { v.has_value(); }) {
            j[std::string(c.name)] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
        } else {
            j[std::string(c.name)] = v;
        }
    });
    return j;
}

}  // namespace tarnik::storage_detail
