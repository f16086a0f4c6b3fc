#pragma once
// Forwarding of local messages through the server's direct chats, and the two other calls by
// which local actions reach the server (server contacts, group registration).
//
// Every function takes its arguments by value: they are coroutines that are usually spawned
// as detached tasks, so they must own what they use. Each returns its outcome; the detached
// forms log a failure as well, and callers that need the outcome (the outbox) await them or
// spawn them with a completion handler.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "server/transport/server_client.h"

namespace tarnik {

inline constexpr StatusStyleTexts kCreateDirectChatTexts{"Create direct chat failed: {}", "Create chat error {}: {}",
                                                         "Parse chat response: {}"};
inline constexpr std::string_view kNoChatId = "No chat id in response";
inline constexpr StatusStyleTexts kSendMessageTexts{"Send message failed: {}", "Send message error {}: {}", ""};
inline constexpr StatusStyleTexts kAddContactTexts{"Add contact failed: {}", "Add contact error {}: {}", ""};
inline constexpr StatusStyleTexts kCreateGroupTexts{"Create group: {}", "Create group error: {}", "Parse group: {}",
                                                    /*status_has_code=*/false};
inline constexpr std::string_view kNoGroupId = "No group id in response";

// Finds (or has the server create) the direct chat with the peer, caching its id, and posts
// the content into it. A cached id that the server answers with 404 is dropped and the chat is
// looked up once more, so one stale id does not break every later message to that peer.
asio::awaitable<Status> send_server_chat_message(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                                 std::string content, std::string type);

// Files a contact request on the server; an absent message goes out as null.
asio::awaitable<Status> add_server_contact(std::shared_ptr<ServerClient> client, std::string contact_pk,
                                           std::optional<std::string> message);

// Registers a group with the server and yields the server's group id (which nothing keeps).
// A failure is logged as "Server create_group failed for {local id}: {error}".
asio::awaitable<Result<std::string>> create_server_group(std::string name, std::vector<std::string> member_keys,
                                                         std::string local_group_id,
                                                         std::shared_ptr<ServerClient> client);

// One message to one peer; on failure each logs its own text at warn level.
asio::awaitable<Status> forward_text_to_server(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                               std::string content);
asio::awaitable<Status> forward_sticker_to_server(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                                  std::string content);
asio::awaitable<Status> forward_file_to_server(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                               std::string content, std::string content_type);
// The automatic reply: a failure is not logged.
asio::awaitable<Status> forward_text_quietly(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                             std::string content);
asio::awaitable<Status> retry_outbox_via_server(std::shared_ptr<ServerClient> client, std::string target_pk,
                                                std::string payload, std::string content_type);

// Sends each (member key, content) pair in order, one after another, as "text"; a failed
// member is logged and the next one is still sent. Yields one outcome per pair, in order.
asio::awaitable<std::vector<Status>> fan_out_group_text(
    std::shared_ptr<ServerClient> client, std::vector<std::pair<std::string, std::string>> member_contents);

}  // namespace tarnik
