// The fake server's organisation workspace: the REST routes below /api/v1/orgs and the
// socket frames a member sends (typing notices and meeting signalling), with the frames the
// server pushes to the other members.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include <openssl/sha.h>

#include "common/codec.h"
#include "fake_routes.h"

#include "route_helpers.h"

namespace tarnik::fake {
namespace {

using nlohmann::json;

// Walks the raw query pair by pair and returns the decoded value of the first pair whose decoded
// key equals `name`. A key that is absent gives nullopt, while a key with no "=" or with nothing
// after it gives an empty string. Callers rely on telling the two apart or test for both.
std::optional<std::string> query_param(const std::string& query, const std::string& name) {
    if (query.empty()) return std::nullopt;
    std::size_t pos = 0;
    for (;;) {
        auto amp = query.find('&', pos);
        std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = part.find('=');
        std::string key = part.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
        // Plus signs turn into spaces before percent_decode runs. The other order would also turn
        // a plus that came out of the decoding into a space.
        std::replace(key.begin(), key.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        if (percent_decode(key) == name) return percent_decode(value);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return std::nullopt;
}

// Reads a decimal count from the query. An absent or empty value, or one holding anything but
// digits, gives the fallback: "limit=-5" and "limit=abc" both yield 50 for page_of. "limit=0" is a
// valid number and gives an empty page.
std::size_t page_number(const std::string& query, const std::string& name, std::size_t fallback) {
    auto v = query_param(query, name);
    if (!v || v->empty() || !std::all_of(v->begin(), v->end(), [](unsigned char c) { return std::isdigit(c); })) {
        return fallback;
    }
    return static_cast<std::size_t>(std::stoull(*v));
}

// Cuts one page out of a list and keeps the order it was given; the thread route passes its list
// oldest first. With 120 items, limit=50 and offset=100 the loop copies items 100 to 119 and stops
// at the end of the list. An offset past the end gives an empty array and no error.
json page_of(const std::vector<json>& newest_first, const std::string& query) {
    const std::size_t limit = page_number(query, "limit", 50);
    const std::size_t offset = page_number(query, "offset", 0);
    json out = json::array();
    for (std::size_t i = offset; i < newest_first.size() && out.size() < limit; ++i) out.push_back(newest_first[i]);
    return out;
}

// Turns a running number into a time of fixed width on one fixed day, so results don't depend on
// the clock. 125 gives 10:02:05, as 125 / 60 is 2 and 125 % 60 is 5. The hour stays at 10, so 3600
// gives 10:00:00 again.
std::string timestamp(unsigned long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-06-01T10:%02lu:%02luZ", (n / 60) % 60, n % 60);
    return buf;
}

// The one file part of an upload: the field name, the file name as written between its quotes
// (with %22, %0D and %0A turned back), its content type and its bytes.
struct FormFile {
    std::string field, file_name, content_type, content;
};

// Undoes three escapes, matched in upper case as written here; any other percent sequence, such as
// "%25", stays in the name as it is. A cut-off "%2" at the end matches nothing and is copied
// character by character.
std::string unquote_file_name(const std::string& quoted) {
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted.compare(i, 3, "%22") == 0) {
            out.push_back('"');
        } else if (quoted.compare(i, 3, "%0D") == 0) {
            out.push_back('\r');
        } else if (quoted.compare(i, 3, "%0A") == 0) {
            out.push_back('\n');
        } else {
            out.push_back(quoted[i]);
            continue;
        }
        // Together with the loop's own ++i this steps over the three characters of the escape.
        i += 2;
    }
    return out;
}

std::optional<std::string> header_parameter(const std::string& header, const std::string& name) {
    // The leading "; " keeps a search for "name" from matching the tail of `filename="`. The value
    // ends at the next quote, which works because a quote inside a file name arrives as %22.
    const std::string key = "; " + name + "=\"";
    auto at = header.find(key);
    if (at == std::string::npos) return std::nullopt;
    auto start = at + key.size();
    auto end = header.find('"', start);
    if (end == std::string::npos) return std::nullopt;
    return header.substr(start, end - start);
}

// Parses the upload from both ends: the opening boundary and part headers from the front, the
// closing boundary from the back, and what lies between is the content. With boundary "X" the
// opening "--X" is 3 characters, the headers start at 5 and the closing delimiter takes 9. Any
// mismatch gives nullopt, which the upload route answers with 400.
std::optional<FormFile> parse_form(const Request& request) {
    auto type = request.header("content-type");
    const std::string prefix = "multipart/form-data; boundary=";
    if (!type || type->rfind(prefix, 0) != 0) return std::nullopt;
    const std::string boundary = "--" + type->substr(prefix.size());
    const std::string& body = request.body;
    if (body.rfind(boundary + "\r\n", 0) != 0) return std::nullopt;
    const std::size_t headers_start = boundary.size() + 2;
    const std::size_t headers_end = body.find("\r\n\r\n", headers_start);
    if (headers_end == std::string::npos) return std::nullopt;
    const std::string closing = "\r\n" + boundary + "--\r\n";
    // The size test has to come first: it keeps the subtraction below from wrapping round and
    // ensures that the blank line after the headers and the closing delimiter don't overlap. An
    // empty file meets it exactly and passes.
    if (body.size() < headers_end + 4 + closing.size() ||
        body.compare(body.size() - closing.size(), closing.size(), closing) != 0) {
        return std::nullopt;
    }
    FormFile f;
    std::size_t pos = headers_start;
    while (pos < headers_end) {
        auto eol = body.find("\r\n", pos);
        // For the last header line the search stops at headers_end itself, because the blank line
        // begins with that line's own line break. pos then becomes headers_end + 2 and the loop
        // ends.
        if (eol == std::string::npos || eol > headers_end) eol = headers_end;
        const std::string line = body.substr(pos, eol - pos);
        std::string lower = line.substr(0, line.find(':'));
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "content-disposition") {
            if (line.find(": form-data; ") == std::string::npos) return std::nullopt;
            auto name = header_parameter(line, "name");
            auto file = header_parameter(line, "filename");
            // Both parameters are required, so an ordinary form field without a file name makes
            // the whole form invalid.
            if (!name || !file) return std::nullopt;
            f.field = *name;
            f.file_name = unquote_file_name(*file);
        } else if (lower == "content-type") {
            // The offset of 2 skips the colon and the one space expected after it. A part without
            // this header leaves content_type empty.
            f.content_type = line.substr(line.find(':') + 2);
        } else {
            return std::nullopt;  // no part of ours carries other headers
        }
        pos = eol + 2;
    }
    const std::size_t content_start = headers_end + 4;
    // The bytes are taken by position and not by searching for a line break, so the content may
    // hold line breaks or zero bytes of its own.
    f.content = body.substr(content_start, body.size() - closing.size() - content_start);
    return f;
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // `digest` is an array here, so sizeof gives its full 32 bytes and the range covers the whole
    // hash.
    return hex_encode(Bytes(digest, digest + sizeof digest));
}

// Types that relay_org_frame passes on to the single participant named in "to_pk".
const std::set<std::string> kSignalFrames = {"org_meeting_offer", "org_meeting_answer", "org_meeting_ice"};
// Types the meeting's broadcast route accepts. They arrive by REST and go out to the other
// participants of that meeting, not to the whole organisation.
const std::set<std::string> kBroadcastFrames = {"org_meeting_hand", "org_meeting_reaction", "org_meeting_chat"};

}  // namespace

// Answers one REST request and returns the reply together with the frames to push to members.
// nullopt means the path is not an organisation path at all; an unknown route below the prefix
// gets a 404 instead. The order of the blocks matters: listing, creating and joining come first
// because they need no membership, then the membership check guards the rest, and the channel
// lookup guards the channel routes at the end.
std::optional<Routed> FakeState::route_org(const std::string& user, const Request& request) {
    const std::string prefix = "/api/v1/orgs";
    if (request.path.rfind(prefix, 0) != 0) return std::nullopt;
    // Segments after "/api/v1/": s[0] == "orgs".
    const std::vector<std::string> s = split_segments(request.path.substr(8));
    // The prefix test above also lets a path such as "/api/v1/orgsx" through; comparing the whole
    // first segment turns it away.
    if (s.empty() || s[0] != "orgs") return std::nullopt;
    const std::string& m = request.method;
    const json body = request.json();
    // Matches the whole path against a pattern in which nullptr stands for any one segment.
    // {"orgs", nullptr, "invites"} fits orgs/org-1/invites but not orgs/org-1/invites/x, since the
    // lengths must agree as well.
    auto is = [&](std::initializer_list<const char*> fixed_segments) {
        if (s.size() != fixed_segments.size()) return false;
        std::size_t i = 0;
        for (const char* f : fixed_segments) {
            if (f && s[i] != f) return false;
            ++i;
        }
        return true;
    };
    auto not_found = [](const std::string& what) { return Routed{error_reply(404, what + " not found"), {}}; };
    auto nickname = [&](const std::string& pk) { return profile_of(pk).nickname; };
    auto org_json = [&](const OrgState::Org& o) {
        // The result depends on who asks: "my_role" is the requester's own role, or an empty
        // string for someone who is not a member. For that reason it is used in replies and not in
        // pushed frames.
        return json{{"id", o.id},
                    {"name", o.name},
                    {"slug", o.slug},
                    {"description", o.description},
                    {"avatar_url", o.avatar_url},
                    {"owner_pk", o.owner},
                    {"member_count", o.members.size()},
                    {"my_role", o.members.count(user) ? o.members.at(user) : ""}};
    };
    // Every member of the organisation but `except` gets the frame.
    auto to_members = [&](const OrgState::Org& o, const std::string& type, const json& payload,
                          const std::string& except) {
        // The frame is serialised once because each recipient gets the same text; per_member
        // further down serves payloads that differ by recipient. Callers that pass "" as `except`
        // leave nobody out, so the requester's own sockets are addressed too.
        std::vector<Delivery> out;
        const std::string frame = json{{"type", type}, {"payload", payload}}.dump();
        for (const auto& [pk, role] : o.members) {
            if (pk != except) out.push_back({pk, frame});
        }
        return out;
    };
    // Adds an unread entry to the feed of each member except the one who acted. Entries are
    // appended, so a feed is stored oldest first and the activity route reads it backwards.
    auto note_activity = [&](const OrgState::Org& o, const std::string& kind, const std::string& text) {
        for (const auto& [pk, role] : o.members) {
            if (pk == user) continue;
            org_.activity[pk].push_back({{"id", org_.next_id("act")},
                                         {"org_id", o.id},
                                         {"type", kind},
                                         {"actor_pk", user},
                                         {"text", text},
                                         {"is_read", false},
                                         {"created_at", timestamp(org_.counter)}});
        }
    };

    // ---- organisations ----
    if (m == "GET" && is({"orgs"})) {
        json list = json::array();
        for (const auto& [id, o] : org_.orgs) {
            if (o.members.count(user)) list.push_back(org_json(o));
        }
        return Routed{data_reply(200, list), {}};
    }
    if (m == "POST" && is({"orgs"})) {
        auto name = string_member(body, "name");
        // The name must be a non-empty string, while the slug is tested here just for being
        // present.
        if (!name || name->empty() || !body.contains("slug")) return Routed{error_reply(400, "name required"), {}};
        OrgState::Org o{org_.next_id("org"), *name, string_member(body, "description").value_or(""),
                        string_member(body, "avatar_url").value_or(""), user, body["slug"], {{user, "owner"}}};
        // Rendered before the move below, after which the fields of `o` can no longer be relied
        // on. The creator is already in the member map as "owner", so the reply shows a
        // member_count of 1.
        json out = org_json(o);
        org_.orgs[o.id] = std::move(o);
        return Routed{data_reply(201, out), {}};
    }
    // Must stay above the membership check, since the caller is normally not a member yet. The
    // invite is not removed on use, so one token can admit several people.
    if (m == "POST" && is({"orgs", "join"})) {
        auto token = string_member(body, "token");
        // A missing token is treated like an unknown one: both end up at end() and get the same
        // 404.
        auto invite = token ? org_.invites.find(*token) : org_.invites.end();
        if (invite == org_.invites.end()) return Routed{error_reply(404, "invite not found"), {}};
        auto& o = org_.orgs.at(invite->second.org_id);
        // A member who uses an invite again keeps the role already held and causes no second
        // activity entry. An admin who opens a "member" invite therefore stays an admin.
        if (!o.members.count(user)) {
            o.members[user] = invite->second.role;
            note_activity(o, "member_joined", nickname(user));
        }
        return Routed{data_reply(200, org_json(o)), {}};
    }
    // Stops paths of a single segment that matched nothing above, such as DELETE on "orgs", before
    // s[1] is read.
    if (s.size() < 2) return not_found("route");

    auto org_it = org_.orgs.find(s[1]);
    // An organisation the user doesn't belong to gets the same answer as one that doesn't exist.
    // Every route below relies on this check, and it is what lets members.at(user) find an entry.
    if (org_it == org_.orgs.end() || !org_it->second.members.count(user)) return not_found("organisation");
    OrgState::Org& org = org_it->second;
    // Like `org`, a reference into the stored maps. Nothing below adds or removes an organisation
    // or a member, which keeps both valid to the end; a new route that does so must copy the role
    // first.
    const std::string& role = org.members.at(user);

    if (m == "POST" && is({"orgs", nullptr, "invites"})) {
        if (role != "owner" && role != "admin") return Routed{error_reply(403, "only admins invite"), {}};
        // Demands a JSON integer of zero or more, so -1, 1.5 and "3600" are refused. The value is
        // echoed in the reply; the stored invite holds the organisation and the role.
        if (!body.contains("expires_in") || !body["expires_in"].is_number_unsigned()) {
            return Routed{error_reply(400, "expires_in must be a number"), {}};
        }
        // The counter is raised first, which gives each token its own number: with the counter at
        // 7 the token starts with "inv-8-".
        const std::string token = "inv-" + std::to_string(++org_.counter) + "-" + org.id;
        const std::string invited_role = string_member(body, "role").value_or("member");
        org_.invites[token] = {org.id, invited_role};
        return Routed{data_reply(201, {{"token", token},
                                       {"org_id", org.id},
                                       {"role", invited_role},
                                       {"expires_in", body["expires_in"]}}),
                      {}};
    }
    if (m == "GET" && is({"orgs", nullptr, "members"})) {
        json list = json::array();
        for (const auto& [pk, r] : org.members) list.push_back({{"user_pk", pk}, {"nickname", nickname(pk)}, {"role", r}});
        return Routed{data_reply(200, list), {}};
    }
    if (m == "GET" && is({"orgs", nullptr, "teams"})) {
        json list = json::array();
        for (const auto& [id, t] : org_.teams) {
            if (t["org_id"] == org.id) list.push_back(t);
        }
        return Routed{data_reply(200, list), {}};
    }
    if (m == "POST" && is({"orgs", nullptr, "teams"})) {
        auto name = string_member(body, "name");
        // is_private has to be a real boolean; the string "true" or the number 1 gets a 400.
        if (!name || !body.contains("is_private") || !body["is_private"].is_boolean()) {
            return Routed{error_reply(400, "name and is_private required"), {}};
        }
        const std::string id = org_.next_id("team");
        org_.teams[id] = {{"id", id},
                          {"org_id", org.id},
                          {"name", *name},
                          {"description", string_member(body, "description").value_or("")},
                          {"is_private", body["is_private"]}};
        return Routed{data_reply(201, org_.teams[id]), {}};
    }
    auto channel_json = [](const OrgState::Channel& c) {
        return json{{"id", c.id},       {"org_id", c.org_id}, {"team_id", c.team_id},
                    {"name", c.name},   {"type", c.type},     {"is_private", c.is_private}};
    };
    if (m == "GET" && is({"orgs", nullptr, "channels"})) {
        const auto team = query_param(request.query, "team_id");
        json list = json::array();
        for (const auto& [id, c] : org_.channels) {
            // An absent team_id and an empty one both mean no filter, so "?team_id=" lists the
            // channels of all teams.
            if (c.org_id == org.id && (!team || team->empty() || c.team_id == *team)) list.push_back(channel_json(c));
        }
        return Routed{data_reply(200, list), {}};
    }
    if (m == "POST" && is({"orgs", nullptr, "channels"})) {
        auto name = string_member(body, "name");
        auto team = string_member(body, "team_id");
        auto type = string_member(body, "type");
        // An unknown team gets the same 400 as a missing field. Nothing has been created at this
        // point, so no id is used up by a refused request.
        if (!name || !team || !type || !org_.teams.count(*team)) {
            return Routed{error_reply(400, "name, team_id and type required"), {}};
        }
        OrgState::Channel c{org_.next_id("ch"), org.id, *team, *name, *type, body.value("is_private", false), {}, {}};
        json out = channel_json(c);
        org_.channels[c.id] = std::move(c);
        note_activity(org, "channel_created", *name);
        return Routed{data_reply(201, out), {}};
    }
    if (m == "GET" && is({"orgs", nullptr, "activity"})) {
        json list = json::array();
        // One feed holds the user's entries from all their organisations, which is why each entry
        // is compared with this organisation's id. Indexing creates an empty feed for a user who
        // has none yet, and the reply is then an empty list.
        const auto& feed = org_.activity[user];
        for (auto it = feed.rbegin(); it != feed.rend(); ++it) {
            if ((*it)["org_id"] == org.id) list.push_back(*it);
        }
        return Routed{data_reply(200, list), {}};
    }
    if (m == "POST" && is({"orgs", nullptr, "activity", "read"})) {
        for (auto& entry : org_.activity[user]) {
            // Entries of other organisations in the same feed stay unread.
            if (entry["org_id"] == org.id) entry["is_read"] = true;
        }
        return Routed{ok_reply(), {}};
    }

    // ---- calendar ----
    auto event_json = [&](const json& e) {
        // Adds the requester's own answer to a copy of the event, or null if they are not among
        // the attendees. The event is const, and a const json must not be indexed by a missing
        // key, so each stored event needs its "attendees" list: creation sets it and PATCH refuses
        // to replace it.
        json out = e;
        out["my_status"] = json();
        for (const auto& a : e["attendees"]) {
            if (a["user_pk"] == user) out["my_status"] = a["status"];
        }
        return out;
    };
    if (s.size() >= 3 && s[2] == "calendar") {
        if (m == "GET" && is({"orgs", nullptr, "calendar"})) {
            const auto from = query_param(request.query, "from");
            const auto to = query_param(request.query, "to");
            json list = json::array();
            for (const auto& [id, e] : org_.events) {
                if (e["org_id"] != org.id) continue;
                // The bounds are compared as text, which follows time as long as both sides use
                // the same ISO layout and zone. Both are inclusive. A start of
                // "2024-06-01T10:00:00Z" passes from=2024-06-01, being the longer string, but
                // fails to=2024-06-01 for the same reason. An event without start_at counts as "",
                // so a `from` bound drops it.
                const std::string start = e.value("start_at", "");
                if (from && !from->empty() && start < *from) continue;
                if (to && !to->empty() && start > *to) continue;
                list.push_back(event_json(e));
            }
            return Routed{data_reply(200, list), {}};
        }
        if (m == "POST" && is({"orgs", nullptr, "calendar"})) {
            if (!body.is_object() || !string_member(body, "title")) return Routed{error_reply(400, "title required"), {}};
            // The client's object is taken over whole, unknown keys included. The server's own
            // fields are written after the copy, so values sent for them are overwritten.
            json e = body;
            const std::string id = org_.next_id("event");
            e["id"] = id;
            e["org_id"] = org.id;
            e["creator_pk"] = user;
            e["attendees"] = json::array({{{"event_id", id}, {"user_pk", user}, {"status", "accepted"}}});
            org_.events[id] = e;
            // The reply carries my_status, but the frame gets the plain event because that field
            // differs from member to member.
            return Routed{data_reply(201, event_json(e)), to_members(org, "org_calendar_created", e, "")};
        }
        if (s.size() < 4) return not_found("route");
        auto ev = org_.events.find(s[3]);
        // An event of another organisation is reported as missing, so an id can't be used across
        // organisations.
        if (ev == org_.events.end() || ev->second["org_id"] != org.id) return not_found("event");
        if (m == "PATCH" && is({"orgs", nullptr, "calendar", nullptr})) {
            if (!body.is_object()) return Routed{error_reply(400, "object expected"), {}};
            for (const auto& [k, v] : body.items()) {
                // Keys that were not sent keep their value, and a null is stored as null and
                // doesn't remove the key. The ids stay fixed because lookups depend on them, and
                // the attendees change through the rsvp route.
                if (k != "id" && k != "org_id" && k != "attendees") ev->second[k] = v;
            }
            return Routed{data_reply(200, event_json(ev->second)),
                          to_members(org, "org_calendar_updated", ev->second, "")};
        }
        if (m == "DELETE" && is({"orgs", nullptr, "calendar", nullptr})) {
            // The id is copied because erase invalidates `ev`, and the frame still needs it.
            const std::string id = ev->first;
            org_.events.erase(ev);
            return Routed{ok_reply(), to_members(org, "org_calendar_deleted", {{"event_id", id}}, "")};
        }
        if (m == "POST" && is({"orgs", nullptr, "calendar", nullptr, "rsvp"})) {
            auto status = string_member(body, "status");
            if (!status) return Routed{error_reply(400, "status required"), {}};
            json& attendees = ev->second["attendees"];
            // Each user has one entry in the list: an existing one is changed in place, otherwise
            // one is appended. A creator starts as "accepted", so answering "declined" leaves one
            // attendee with the new status and not two.
            bool found = false;
            for (auto& a : attendees) {
                if (a["user_pk"] == user) {
                    a["status"] = *status;
                    found = true;
                }
            }
            if (!found) attendees.push_back({{"event_id", ev->first}, {"user_pk", user}, {"status", *status}});
            json rsvp{{"event_id", ev->first}, {"user_pk", user}, {"status", *status}};
            return Routed{data_reply(200, rsvp), to_members(org, "org_calendar_rsvp", rsvp, "")};
        }
        return not_found("route");
    }

    // ---- meetings by id ----
    if (s.size() == 5 && s[2] == "meetings" && m == "POST") {
        // These routes name the meeting directly, without its channel, so it is checked against
        // the organisation here.
        auto mt = org_.meetings.find(s[3]);
        if (mt == org_.meetings.end() || mt->second.org_id != org.id) return not_found("meeting");
        OrgState::Meeting& meeting = mt->second;
        // Reads the meeting through a reference at the moment of the call. Join and leave change
        // the participant list first, so the reply or frame shows the list after the change.
        auto meeting_json = [&] {
            json parts = json::array();
            for (const auto& pk : meeting.participants) parts.push_back({{"user_pk", pk}, {"nickname", nickname(pk)}});
            return json{{"id", meeting.id},           {"channel_id", meeting.channel_id},
                        {"created_by", meeting.created_by}, {"participants", parts},
                        {"ended", meeting.ended}};
        };
        const bool in = std::find(meeting.participants.begin(), meeting.participants.end(), user) !=
                        meeting.participants.end();
        // Comes before the action is looked at, so joining, leaving or ending an ended meeting
        // gets 410, and so does an unknown action.
        if (meeting.ended) return Routed{error_reply(410, "meeting ended"), {}};
        if (s[4] == "join") {
            // A second join by the same user adds no second entry. Leave depends on this, as it
            // erases a single entry.
            if (!in) meeting.participants.push_back(user);
            return Routed{data_reply(200, meeting_json()), to_members(org, "org_meeting_join", meeting_json(), user)};
        }
        if (s[4] == "leave") {
            if (!in) return Routed{error_reply(404, "not in the meeting"), {}};
            // The check above guarantees that find returns a real element; erasing end() would be
            // undefined. The meeting keeps running even when the last participant has left, until
            // someone calls "end".
            meeting.participants.erase(std::find(meeting.participants.begin(), meeting.participants.end(), user));
            return Routed{ok_reply(), to_members(org, "org_meeting_leave", meeting_json(), user)};
        }
        if (s[4] == "end") {
            if (meeting.created_by != user && role != "owner" && role != "admin") {
                return Routed{error_reply(403, "only the host ends a meeting"), {}};
            }
            // The meeting stays in the map and is just marked. The channel routes skip ended
            // meetings when they look for a running one, so a new meeting can start afterwards.
            meeting.ended = true;
            return Routed{ok_reply(), to_members(org, "org_meeting_ended", meeting_json(), user)};
        }
        if (s[4] == "broadcast") {
            auto type = string_member(body, "type");
            if (!in || !type || !kBroadcastFrames.count(*type) || !body.contains("payload")) {
                return Routed{error_reply(400, "bad broadcast"), {}};
            }
            // A payload that is not an object is wrapped so that the two fields below can be added
            // to it: "hi" becomes {"value": "hi"} plus meeting_id and from_pk. Those fields are
            // set last and replace any the sender put there.
            json payload = body["payload"].is_object() ? body["payload"] : json{{"value", body["payload"]}};
            payload["meeting_id"] = meeting.id;
            payload["from_pk"] = user;
            const std::string frame = json{{"type", *type}, {"payload", payload}}.dump();
            std::vector<Delivery> out;
            for (const auto& pk : meeting.participants) {
                if (pk != user) out.push_back({pk, frame});
            }
            return Routed{ok_reply(), out};
        }
        return not_found("route");
    }

    // ---- everything below a channel ----
    if (s.size() == 3 && m == "GET" && s[2] == "files") {
        std::vector<json> newest;
        // Files are appended on upload, so reading backwards gives the newest first. Filtering
        // comes before paging, so limit and offset count files of this organisation.
        for (auto it = org_.files.rbegin(); it != org_.files.rend(); ++it) {
            if ((*it)["org_id"] == org.id) newest.push_back(*it);
        }
        return Routed{data_reply(200, page_of(newest, request.query)), {}};
    }
    // From here on the path has the form orgs/{id}/channels/{id}/{what}, and s[4] may be read
    // without a further length check.
    if (s.size() < 5 || s[2] != "channels") return not_found("route");
    auto ch = org_.channels.find(s[3]);
    if (ch == org_.channels.end() || ch->second.org_id != org.id) return not_found("channel");
    OrgState::Channel& channel = ch->second;
    const std::string& what = s[4];

    // Finds a message of this channel and returns a pointer into the stored list, or nullptr for
    // an unknown id or a message of another channel. Callers change the message through the
    // pointer. Deleted messages are still found, since they stay in the list.
    auto find_message = [&](const std::string& id) -> OrgState::Message* {
        for (auto& msg : org_.messages) {
            if (msg.value["id"] == id && msg.value["channel_id"] == channel.id) return &msg;
        }
        return nullptr;
    };
    auto reactions_for = [&](const OrgState::Message& msg, const std::string& viewer) {
        json list = json::array();
        for (const auto& [emoji, users] : msg.reactions) {
            // Withdrawing the last reaction leaves an empty set behind, and this test hides it. If
            // a and b reacted, the count is 2 for everyone, while "mine" is true for viewer a and
            // false for viewer c.
            if (!users.empty()) {
                list.push_back({{"emoji", emoji}, {"count", users.size()}, {"mine", users.count(viewer) > 0}});
            }
        }
        return list;
    };
    // Reactions are stored apart from the message value and merged in here, because their "mine"
    // marks depend on the viewer.
    auto message_json = [&](const OrgState::Message& msg, const std::string& viewer) {
        json out = msg.value;
        out["reactions"] = reactions_for(msg, viewer);
        return out;
    };
    // Each other member gets the frame written for them (their own "mine" marks).
    auto per_member = [&](const std::string& type, const std::function<json(const std::string&)>& payload) {
        std::vector<Delivery> out;
        for (const auto& [pk, r] : org.members) {
            if (pk != user) out.push_back({pk, json{{"type", type}, {"payload", payload(pk)}}.dump()});
        }
        return out;
    };
    // Builds and stores a message for channel posts and thread replies alike, and returns a
    // pointer to the stored one. An empty `thread_of` marks a channel post and shows up as a null
    // thread_id. The sender's nickname and avatar are copied in, so a later profile change doesn't
    // alter old messages.
    auto new_message = [&](const std::string& content, const std::string& type, const json& reply_to,
                           const std::string& thread_of) {
        OrgState::Message msg;
        msg.value = {{"id", org_.next_id("om")},
                     {"channel_id", channel.id},
                     {"sender_pk", user},
                     {"sender", {{"nickname", nickname(user)}, {"avatar_url", profile_of(user).avatar_url}}},
                     {"content", content},
                     {"type", type},
                     {"reply_to_id", reply_to},
                     {"thread_id", thread_of.empty() ? json() : json(thread_of)},
                     {"created_at", timestamp(org_.counter)},
                     {"is_edited", false},
                     {"is_deleted", false}};
        msg.thread_of = thread_of;
        org_.messages.push_back(std::move(msg));
        return &org_.messages.back();
    };

    if (what == "messages") {
        if (m == "GET" && s.size() == 5) {
            std::vector<json> newest;
            for (auto it = org_.messages.rbegin(); it != org_.messages.rend(); ++it) {
                // Thread replies are left out here and are read through the thread route of their
                // parent. Deleted messages remain in the list, with empty content and is_deleted
                // set.
                if (it->value["channel_id"] == channel.id && it->thread_of.empty()) newest.push_back(message_json(*it, user));
            }
            return Routed{data_reply(200, page_of(newest, request.query)), {}};
        }
        if (m == "POST" && s.size() == 5) {
            auto content = string_member(body, "content");
            auto type = string_member(body, "type");
            if (!content || !type) return Routed{error_reply(400, "content and type required"), {}};
            const json reply_to = body.contains("reply_to_id") ? body["reply_to_id"] : json();
            OrgState::Message* msg = new_message(*content, *type, reply_to, "");
            // The reply and the frames are rendered from one copy, so they describe the same state
            // of the message for each viewer.
            const OrgState::Message copy = *msg;
            return Routed{data_reply(201, message_json(copy, user)),
                          per_member("org_message", [&](const std::string& pk) { return message_json(copy, pk); })};
        }
        if (s.size() < 6) return not_found("route");
        OrgState::Message* msg = find_message(s[5]);
        if (!msg) return not_found("message");
        if (s.size() == 6 && m == "PUT") {
            auto content = string_member(body, "content");
            if (!content) return Routed{error_reply(400, "content required"), {}};
            // Editing is for the sender alone; an owner or admin may delete someone else's message
            // but not rewrite it.
            if (msg->value["sender_pk"] != user) return Routed{error_reply(403, "not your message"), {}};
            msg->value["content"] = *content;
            msg->value["is_edited"] = true;
            const OrgState::Message copy = *msg;
            return Routed{data_reply(200, message_json(copy, user)),
                          per_member("org_message_updated", [&](const std::string& pk) { return message_json(copy, pk); })};
        }
        if (s.size() == 6 && m == "DELETE") {
            if (msg->value["sender_pk"] != user && role != "owner" && role != "admin") {
                return Routed{error_reply(403, "not your message"), {}};
            }
            // The message is blanked and kept, not erased, so its thread and a pin that points to
            // it can still find it.
            msg->value["is_deleted"] = true;
            msg->value["content"] = "";
            return Routed{ok_reply(), to_members(org, "org_message_deleted",
                                                 {{"id", msg->value["id"]}, {"channel_id", channel.id}}, user)};
        }
        // Adding sends the emoji in the body, while removing names it as the eighth path segment,
        // s[7]: orgs/{id}/channels/{id}/messages/{id}/react/{emoji}.
        const bool react = s.size() == 7 && s[6] == "react" && m == "POST";
        const bool unreact = s.size() == 8 && s[6] == "react" && m == "DELETE";
        if (react || unreact) {
            const std::string emoji = react ? string_member(body, "emoji").value_or("") : s[7];
            if (emoji.empty()) return Routed{error_reply(400, "emoji required"), {}};
            if (react) {
                msg->reactions[emoji].insert(user);
            } else {
                // For an emoji nobody has used, the index creates an empty set, which
                // reactions_for leaves out of the result.
                msg->reactions[emoji].erase(user);
            }
            const OrgState::Message copy = *msg;
            return Routed{data_reply(200, reactions_for(copy, user)),
                          per_member("org_reaction", [&](const std::string& pk) {
                              return json{{"message_id", copy.value["id"]}, {"reactions", reactions_for(copy, pk)}};
                          })};
        }
        if (s.size() == 7 && s[6] == "thread") {
            // Copied as a string because new_message appends to the same list that `msg` points
            // into.
            const std::string parent = msg->value["id"];
            if (m == "GET") {
                // A thread is listed oldest first, unlike the channel, and without the parent
                // itself. A thread with no replies gives an empty array.
                std::vector<json> oldest;
                for (const auto& reply : org_.messages) {
                    if (reply.thread_of == parent) oldest.push_back(message_json(reply, user));
                }
                return Routed{data_reply(200, page_of(oldest, request.query)), {}};
            }
            if (m == "POST") {
                auto content = string_member(body, "content");
                // A missing type is an empty optional, which compares unequal to "text", so it is
                // refused in the same way as a wrong type.
                if (!content || string_member(body, "type") != "text") {
                    return Routed{error_reply(400, "content and type text required"), {}};
                }
                OrgState::Message* reply = new_message(*content, "text", json(), parent);
                return Routed{data_reply(201, message_json(*reply, user)), {}};
            }
        }
        return not_found("route");
    }
    if (what == "pin" && s.size() == 5) {
        // Gives null when nothing is pinned. The return type is spelled out because a braced list
        // can't be deduced, and it makes the list below a JSON object.
        auto pin_json = [&]() -> json {
            if (!channel.pinned) return json();
            OrgState::Message* msg = find_message(*channel.pinned);
            return {{"channel_id", channel.id},
                    {"message_id", *channel.pinned},
                    {"pinned_by", channel.pinned_by},
                    {"message", msg ? message_json(*msg, user) : json()}};
        };
        if (m == "GET") return Routed{data_reply(200, pin_json()), {}};
        if (m == "POST") {
            auto id = string_member(body, "message_id");
            // find_message looks in this channel, so a message from elsewhere can't be pinned. A
            // channel holds one pin, and a new one replaces the old.
            if (!id || !find_message(*id)) return not_found("message");
            channel.pinned = *id;
            channel.pinned_by = user;
            json pin = pin_json();
            return Routed{data_reply(200, pin),
                          to_members(org, "org_pin_update", {{"channel_id", channel.id}, {"pinned", pin}}, user)};
        }
        if (m == "DELETE") {
            // pinned_by keeps its old value, which does no harm to the output as pin_json stops at
            // an empty `pinned`. Unpinning a channel without a pin also succeeds, and members
            // receive a null pin either way.
            channel.pinned.reset();
            return Routed{ok_reply(),
                          to_members(org, "org_pin_update", {{"channel_id", channel.id}, {"pinned", json()}}, user)};
        }
    }
    if (what == "tasks") {
        if (s.size() == 5 && m == "GET") {
            json list = json::array();
            for (const auto& [id, t] : org_.tasks) {
                if (t["channel_id"] == channel.id) list.push_back(t);
            }
            return Routed{data_reply(200, list), {}};
        }
        if (s.size() == 5 && m == "POST") {
            if (!body.is_object() || !string_member(body, "title")) return Routed{error_reply(400, "title required"), {}};
            json t = body;
            const std::string id = org_.next_id("task");
            t["id"] = id;
            t["channel_id"] = channel.id;
            t["creator_pk"] = user;
            t["creator_name"] = nickname(user);
            if (!t.contains("status")) t["status"] = "todo";
            org_.tasks[id] = t;
            // The empty `except` sends task frames to the requester as well, unlike message, pin
            // and file frames, which leave the requester out.
            return Routed{data_reply(201, t), to_members(org, "org_task_created", t, "")};
        }
        if (s.size() != 6) return not_found("route");
        auto task = org_.tasks.find(s[5]);
        if (task == org_.tasks.end() || task->second["channel_id"] != channel.id) return not_found("task");
        if (m == "PUT") {
            if (!body.is_object()) return Routed{error_reply(400, "object expected"), {}};
            for (const auto& [k, v] : body.items()) {
                // Although the method is PUT, the fields are merged: {"status": "done"} changes
                // the status and leaves the title as it was. The channel id stays fixed, as the
                // lookup above compares it.
                if (k != "id" && k != "channel_id") task->second[k] = v;
            }
            return Routed{data_reply(200, task->second), to_members(org, "org_task_updated", task->second, "")};
        }
        if (m == "DELETE") {
            const std::string id = task->first;
            org_.tasks.erase(task);
            return Routed{ok_reply(), to_members(org, "org_task_deleted", {{"task_id", id}}, "")};
        }
    }
    if (what == "files") {
        if (s.size() == 5 && m == "GET") {
            std::vector<json> newest;
            for (auto it = org_.files.rbegin(); it != org_.files.rend(); ++it) {
                if ((*it)["channel_id"] == channel.id) newest.push_back(*it);
            }
            return Routed{data_reply(200, page_of(newest, request.query)), {}};
        }
        if (s.size() == 5 && m == "POST") {
            auto form = parse_form(request);
            // The file has to arrive in the field called "file". This error has a plain text body
            // and doesn't go through error_reply.
            if (!form || form->field != "file") {
                Reply r;
                r.status = 400;
                r.body = "malformed form";
                return Routed{r, {}};
            }
            const std::string id = org_.next_id("file");
            // Keeps a description of the upload, with its size and hash, and not the bytes. The id
            // is drawn beforehand because the url is built from it too.
            json f{{"id", id},
                   {"org_id", org.id},
                   {"channel_id", channel.id},
                   {"original_name", form->file_name},
                   {"mime_type", form->content_type},
                   {"size_bytes", form->content.size()},
                   {"sha256", sha256_hex(form->content)},
                   {"uploader_pk", user},
                   {"uploader_name", nickname(user)},
                   {"created_at", timestamp(org_.counter)},
                   {"url", "https://files.example/" + id}};
            org_.files.push_back(f);
            return Routed{data_reply(201, f), to_members(org, "org_file_uploaded", f, user)};
        }
        if (s.size() == 6 && m == "DELETE") {
            auto it = std::find_if(org_.files.begin(), org_.files.end(),
                                   [&](const json& f) { return f["id"] == s[5] && f["channel_id"] == channel.id; });
            if (it == org_.files.end()) return not_found("file");
            org_.files.erase(it);
            // The frame takes the id from the path, since `it` is no longer valid after the erase.
            return Routed{ok_reply(), to_members(org, "org_file_deleted",
                                                 {{"file_id", s[5]}, {"channel_id", channel.id}}, user)};
        }
    }
    if (what == "meetings") {
        // Looks for the channel's meeting that has not ended. There is at most one, because
        // starting a second is refused with 409 below.
        auto running = std::find_if(org_.meetings.begin(), org_.meetings.end(), [&](const auto& kv) {
            return kv.second.channel_id == channel.id && !kv.second.ended;
        });
        // Takes the meeting as a parameter because it renders both a stored meeting and a new one
        // that isn't in the map yet.
        auto meeting_json = [&](const OrgState::Meeting& mt) {
            json parts = json::array();
            for (const auto& pk : mt.participants) parts.push_back({{"user_pk", pk}, {"nickname", nickname(pk)}});
            return json{{"id", mt.id},
                        {"channel_id", mt.channel_id},
                        {"created_by", mt.created_by},
                        {"participants", parts},
                        {"ended", mt.ended}};
        };
        if (s.size() == 6 && s[5] == "active" && m == "GET") {
            // No running meeting is a normal answer: status 200 with null data, not a 404.
            return Routed{data_reply(200, running == org_.meetings.end() ? json() : meeting_json(running->second)), {}};
        }
        if (s.size() == 5 && m == "POST") {
            if (running != org_.meetings.end()) return Routed{error_reply(409, "a meeting is running"), {}};
            // The starter becomes the host, who may end the meeting later, and its first
            // participant.
            OrgState::Meeting mt{org_.next_id("meet"), org.id, channel.id, user, {user}, false};
            json out = meeting_json(mt);
            org_.meetings[mt.id] = std::move(mt);
            return Routed{data_reply(201, out), to_members(org, "org_meeting_started", out, user)};
        }
    }
    // Also reached by known channel areas when the method or path length fits none of their
    // routes, such as PUT on "pin".
    return not_found("route");
}

// Handles a frame from a member's socket and returns what to pass on. `public_key` is the sender,
// and outgoing frames name the sender from it, not from the payload. A frame that fails a check is
// dropped with an empty list, so the sender gets no error. The frame must hold a string "type",
// which is read without a check.
std::vector<Delivery> FakeState::relay_org_frame(const std::string& public_key, const json& frame) {
    // Called with the lock held (relay_frame).
    const std::string type = frame["type"].get<std::string>();
    const json payload = frame.value("payload", json());
    auto org_id = string_member(payload, "org_id");
    if (!org_id) return {};
    auto org = org_.orgs.find(*org_id);
    if (org == org_.orgs.end() || !org->second.members.count(public_key)) return {};
    std::vector<Delivery> out;
    if (type == "org_typing") {
        auto channel = string_member(payload, "channel_id");
        if (!channel) return {};
        // The frame is built anew from chosen fields, so extra keys in the sender's payload are
        // not passed on. A missing is_typing counts as false and a missing nickname as empty.
        const std::string text = json{{"type", "org_typing"},
                                      {"payload",
                                       {{"channel_id", *channel},
                                        {"is_typing", payload.value("is_typing", false)},
                                        {"nickname", payload.value("nickname", "")},
                                        {"sender_pk", public_key}}}}
                                     .dump();
        // The notice goes to the other members of the organisation, and the channel_id in it tells
        // them which channel it concerns.
        for (const auto& [pk, role] : org->second.members) {
            if (pk != public_key) out.push_back({pk, text});
        }
        return out;
    }
    if (kSignalFrames.count(type)) {
        auto meeting_id = string_member(payload, "meeting_id");
        auto to = string_member(payload, "to_pk");
        if (!meeting_id || !to) return {};
        auto meeting = org_.meetings.find(*meeting_id);
        if (meeting == org_.meetings.end() || meeting->second.org_id != *org_id) return {};
        const auto& parts = meeting->second.participants;
        // Signalling goes to one person, who must be in the meeting's participant list at this
        // moment. A frame to someone who has already left is dropped.
        if (std::find(parts.begin(), parts.end(), *to) == parts.end()) return {};
        // "data" is passed on unread, whatever its JSON type, and becomes null if it was not sent.
        out.push_back({*to, json{{"type", type},
                                 {"payload",
                                  {{"meeting_id", *meeting_id},
                                   {"from_pk", public_key},
                                   {"data", payload.value("data", json())}}}}
                                .dump()});
    }
    // Holds the one signalling delivery, or nothing when the type is neither a typing notice nor a
    // signalling frame.
    return out;
}

}  // namespace tarnik::fake
