/*
 * Delivers messages, contact requests and new groups to the server through its REST interface.
 * Messages of each kind end up in send_server_chat_message, which reads the session token, finds
 * the direct chat for the peer and posts to it. Chat ids are cached per peer in the client, a map
 * shared between tasks and touched here through its with function. Failures travel back as Status
 * or Result, and the thin forward functions differ mainly in message type and in what they log.
 */
#include "server/transport/forwarding.h"

#include "common/log.h"
#include "server/transport/link_state.h"
#include "server/transport/rest.h"

namespace tarnik {
namespace {

constexpr int kNotFound = 404;

// Returns a copy of the id, because an iterator into the map means nothing once with has returned
// and other tasks can change it.
std::optional<std::string> cached_chat_id(ServerClient& client, const std::string& peer_pk) {
    return client.peer_chat_ids->with([&](auto& ids) -> std::optional<std::string> {
        auto it = ids.find(peer_pk);
        if (it == ids.end()) return std::nullopt;
        return it->second;
    });
}

// Asks the server for the chat with this peer and caches its id. The session number must be the
// one taken before the token was read, as remember_chat_id receives it along with the id.
asio::awaitable<Result<std::string>> create_direct_chat(ServerClient& client, std::uint64_t session,
                                                        const std::string& token, const std::string& peer_pk) {
    nlohmann::json body{{"peer_pk", peer_pk}};
    auto outcome = co_await client.request("POST", "/api/v1/chats/direct", std::move(body), token);
    TARNIK_CO_TRY_ASSIGN(auto reply, status_style_result(outcome, kCreateDirectChatTexts, true));
    // An answer without a usable id leaves the function here, before anything is cached.
    TARNIK_CO_TRY_ASSIGN(std::string chat_id, string_member(reply, "id", kNoChatId));
    remember_chat_id(client, session, peer_pk, chat_id);
    co_return chat_id;
}

struct PostOutcome {
    Status status;
    bool chat_unknown = false;  // the server answered 404: it does not know this chat (any more)
};

// Posts once and does not retry; it only tells the caller whether a retry with another chat id
// makes sense.
asio::awaitable<PostOutcome> post_message(ServerClient& client, const std::string& token, const std::string& chat_id,
                                          const std::string& content, const std::string& type) {
    nlohmann::json body{{"content", content}, {"type", type}};
    // The id is encoded as one path segment, so a slash inside it cannot split the path: "a/b"
    // becomes "a%2Fb".
    std::string path = "/api/v1/chats/" + percent_encode_segment(chat_id) + "/messages";
    auto outcome = co_await client.request("POST", std::move(path), std::move(body), token);
    PostOutcome out;
    // The last argument is true in the calls whose reply is read afterwards and false here, where
    // only success or failure counts.
    auto reply = status_style_result(outcome, kSendMessageTexts, false);
    if (!reply) {
        out.status = fail(reply.error());
        // outcome is tested first because a request that never got an answer has no status to
        // read. Such a failure leaves chat_unknown false, so it does not trigger a new lookup.
        out.chat_unknown = outcome && outcome->status == kNotFound;
    }
    co_return out;
}

// Adds logging to a send without changing its result. A null log_text means silence; otherwise the
// text must be a format with room for one value, the error, and has to outlive the send, as the
// literals passed here do.
asio::awaitable<Status> forward_logged(std::shared_ptr<ServerClient> client, std::string peer_pk, std::string content,
                                       std::string type, const char* log_text) {
    Status s = co_await send_server_chat_message(std::move(client), std::move(peer_pk), std::move(content),
                                                 std::move(type));
    if (!s && log_text) log::app().warn(fmt::runtime(log_text), s.error());
    co_return s;
}

}  // namespace

asio::awaitable<Status> send_server_chat_message(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                                 std::string content, std::string type) {
    // Taken before the token: a chat found with a token of an ended session is not kept.
    const std::uint64_t session = current_session(*client);
    auto token = co_await read_session_token(*client);
    if (!token) co_return fail(std::string(kNotAuthenticated));

    std::optional<std::string> chat_id = cached_chat_id(*client, peer_pk);
    // Has to be noted before chat_id is filled in below; after that a cached id and a new one look
    // alike.
    const bool from_cache = chat_id.has_value();
    if (!chat_id) {
        auto created = co_await create_direct_chat(*client, session, *token, peer_pk);
        TARNIK_CO_TRY(created);
        chat_id = std::move(*created);
    }

    // content and type are passed by reference and not moved, because a second post may need them.
    PostOutcome posted = co_await post_message(*client, *token, *chat_id, content, type);
    // Ends here on success, on a failure other than 404, and on a 404 for a chat that was just
    // created, where asking again would bring nothing new. Only a 404 for a cached id goes on.
    if (posted.status || !posted.chat_unknown || !from_cache) co_return posted.status;

    // The cached chat is gone on the server. Forget it unless another task has already put a
    // newer id in its place, then look the chat up once more.
    client->peer_chat_ids->with([&](auto& ids) {
        auto it = ids.find(peer_pk);
        if (it != ids.end() && it->second == *chat_id) ids.erase(it);
    });
    log::server().info("Cached direct chat unknown to the server; looking it up again");
    // Runs even if another task has stored a newer id meanwhile, and reuses the session and token
    // from the start.
    auto created = co_await create_direct_chat(*client, session, *token, peer_pk);
    TARNIK_CO_TRY(created);
    // The second result is final, even if it is another 404, so one message is posted at most
    // twice.
    posted = co_await post_message(*client, *token, *created, content, type);
    co_return posted.status;
}

asio::awaitable<Status> add_server_contact(std::shared_ptr<ServerClient> client, std::string contact_pk,
                                           std::optional<std::string> message) {
    auto token = co_await read_session_token(*client);
    if (!token) co_return fail(std::string(kNotAuthenticated));
    // The message key is sent in any case, with null when there is none. An empty text is a
    // message of its own and is sent as "".
    nlohmann::json body{{"contact_pk", contact_pk}, {"message", nullptr}};
    if (message) body["message"] = *message;
    auto outcome = co_await client->request("POST", "/api/v1/contacts", std::move(body), *token);
    TARNIK_CO_TRY(status_style_result(outcome, kAddContactTexts, false));
    co_return Status{};
}

// Creates the group and returns the id the server gave it. local_group_id is not sent; it only
// identifies the group in the log.
asio::awaitable<Result<std::string>> create_server_group(std::string name, std::vector<std::string> member_keys,
                                                         std::string local_group_id,
                                                         std::shared_ptr<ServerClient> client) {
    // Wrapping the work in a coroutine gives its several failure exits one place where they are
    // logged. It captures by reference, which holds because it is awaited before this function
    // ends.
    auto attempt = [&]() -> asio::awaitable<Result<std::string>> {
        auto token = co_await read_session_token(*client);
        if (!token) co_return fail(std::string(kNotAuthenticated));
        nlohmann::json body{{"members", member_keys}, {"name", name}};
        auto outcome = co_await client->request("POST", "/api/v1/chats/group", std::move(body), *token);
        TARNIK_CO_TRY_ASSIGN(auto reply, status_style_result(outcome, kCreateGroupTexts, true));
        // Accepts the id at the top or one level down: {"id":"g1"} and {"data":{"id":"g1"}} both
        // give g1. A top-level id wins even when it is not text, so {"id":7,"data":{"id":"g1"}}
        // fails. The pointer refers into reply and must not outlive it.
        const nlohmann::json* id = nullptr;
        if (reply.is_object()) {
            if (auto it = reply.find("id"); it != reply.end()) {
                id = &*it;
            } else if (auto data = reply.find("data"); data != reply.end() && data->is_object()) {
                if (auto inner = data->find("id"); inner != data->end()) id = &*inner;
            }
        }
        if (!id || !id->is_string()) co_return fail(std::string(kNoGroupId));
        co_return id->get<std::string>();
    };
    Result<std::string> result = co_await attempt();
    if (!result) log::app().warn("Server create_group failed for {}: {}", local_group_id, result.error());
    co_return result;
}

asio::awaitable<Status> forward_text_to_server(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                               std::string content) {
    co_return co_await forward_logged(std::move(client), std::move(peer_pk), std::move(content), std::string("text"),
                                      "Server message send error: {}");
}

asio::awaitable<Status> forward_sticker_to_server(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                                  std::string content) {
    co_return co_await forward_logged(std::move(client), std::move(peer_pk), std::move(content), std::string("sticker"),
                                      "Server sticker send error: {}");
}

// The content type given by the caller becomes the message's type on the server, where the text
// and sticker versions use a fixed one.
asio::awaitable<Status> forward_file_to_server(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                               std::string content, std::string content_type) {
    co_return co_await forward_logged(std::move(client), std::move(peer_pk), std::move(content),
                                      std::move(content_type), "Server file send error: {}");
}

// Only the log line is left out; the failure still reaches the caller in the returned Status.
asio::awaitable<Status> forward_text_quietly(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                             std::string content) {
    co_return co_await forward_logged(std::move(client), std::move(peer_pk), std::move(content), std::string("text"), nullptr);
}

// Makes one pass through the normal sending path and reports the outcome; keeping or dropping the
// outbox entry is left to the caller.
asio::awaitable<Status> retry_outbox_via_server(std::shared_ptr<ServerClient> client, std::string target_pk,
                                                std::string payload, std::string content_type) {
    co_return co_await forward_logged(std::move(client), std::move(target_pk), std::move(payload),
                                      std::move(content_type), "Outbox retry failed: {}");
}

// Sends to the members one after another, each through their own direct chat. A failure does not
// stop the rest, and the results keep the input's order: if the second of three fails, the answer
// is success, failure, success. No members give an empty result.
asio::awaitable<std::vector<Status>> fan_out_group_text(
    std::shared_ptr<ServerClient> client, std::vector<std::pair<std::string, std::string>> member_contents) {
    std::vector<Status> outcomes;
    outcomes.reserve(member_contents.size());
    for (auto& [member_pk, content] : member_contents) {
        // The key and content are copied into the call, since the key is still needed for the log
        // line.
        Status s = co_await send_server_chat_message(client, member_pk, content, std::string("text"));
        if (!s) log::app().warn("Group msg send error to {}: {}", member_pk, s.error());
        outcomes.push_back(std::move(s));
    }
    co_return outcomes;
}

}  // namespace tarnik
