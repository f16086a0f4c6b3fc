#pragma once
// A loopback stand-in for the relay server, for tests: HTTPS and WSS on 127.0.0.1 with a CA
// made for the run, the challenge login with real Ed25519 checks, direct chats with relaying to
// the peer's sockets, contacts and groups, e-mail accounts with a TOTP second factor and a
// session list, scripted replies and a record of what clients sent.
//
//   tarnik::fake::FakeServer server;                 // listening on a free port, own thread
//   endpoints.rest_base_url = server.rest_url();     // "https://127.0.0.1:PORT"
//   endpoints.ws_url = server.ws_url();              // "wss://127.0.0.1:PORT/ws"
//   endpoints.ca_file = server.ca_file();            // PEM of the run's CA (TARNIK_CA_FILE)
//   server.script("POST", "/api/v1/auth/challenge", {404, "nope"});
//   std::string token = server.login(public_key_b58); // a session without the challenge
//   auto sock = TestSocket::connect(server.ws_url(), token, server.ca_file());
//   sock->read_text(1s);                             // the next frame pushed to that user
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnik::fake {

// One HTTP request as it arrived.
struct Request {
    std::string method;
    std::string target;  // raw path and query as sent
    std::string path;    // raw path, still percent-encoded
    std::string query;   // raw query without "?"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(const std::string& lower_name) const;
    // The body parsed as JSON; null when it is not JSON.
    nlohmann::json json() const;
};

// What a broken or hostile server may answer to any request (FakeServer::set_hostile).
enum class Hostile {
    none,
    huge_body,    // a 48 MiB JSON document
    deep_json,    // arrays nested 100,000 deep
    wrong_types,  // JSON whose members all have other types than any reply has
    cut_off,      // half of the announced body, then the connection closes
    trickle,      // a body that comes one byte per second
    hang_up,      // the connection closes without a byte of answer, on every try
};

// A scripted or computed reply.
struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool hang_up = false;  // close the connection instead of answering
    bool cut_body = false;  // announce the whole body, send half of it, then close
    // Nonzero: the body goes out one byte per this interval after the header.
    std::chrono::milliseconds trickle{0};
    // Answer (with keep-alive), then close the connection, as a server does with a kept
    // connection that has been idle for too long.
    bool close_after = false;

    static Reply json(int status, const nlohmann::json& body);
    static Reply hostile(Hostile kind);
};

// A frame a client sent over its socket.
struct ReceivedFrame {
    std::string public_key;  // the socket's user
    std::string text;
};

class FakeServer {
public:
    struct Options {
        // subjectAltName of the server certificate, OpenSSL syntax.
        std::string certificate_names = "IP:127.0.0.1,DNS:localhost";
        // Frames for a user without an open socket wait for the user's next socket, as a
        // relay that stores messages for offline users does; by default they are dropped.
        bool hold_for_offline = false;
        // Presence frames ("presence" with user_pk and status "online" or "offline") to the
        // users related to a user (a direct chat or an accepted contact request between them)
        // when the user's first socket opens and the last one closes, and to the user on
        // coming online about each related user online; off by default, so that tests reading
        // a socket's frames one by one see only their own.
        bool presence = false;
    };
    FakeServer();
    explicit FakeServer(Options options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const;
    std::string rest_url() const;
    std::string ws_url() const;
    std::string ca_file() const;
    const std::string& ca_pem() const;

    // Completed TLS handshakes since start (connection reuse shows as one per client).
    std::size_t tls_handshakes() const;

    // The next request that matches `method` and the raw `path` ("*" matches any) gets `reply`
    // instead of the normal route; scripts for the same match are used in the order given.
    // A scripted GET of the socket path refuses the upgrade with that reply.
    void script(std::string method, std::string path, Reply reply);

    // From now on every REST request whose raw path begins with `path_prefix` is answered with
    // the hostile reply of `kind` and changes nothing here; Hostile::none serves normally again.
    // Scripts and the socket path are not affected.
    void set_hostile(Hostile kind, std::string path_prefix = "/api/v1/");

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();

    // Opens a session for a public key (Base58) without the challenge exchange; returns its token.
    std::string login(const std::string& public_key);
    void set_nickname(const std::string& public_key, const std::string& nickname);

    // Direct chats: the id of the chat between two users, if made; forgetting one makes later
    // posts to it answer 404. The next chat created gets `id` when one is set.
    std::optional<std::string> chat_between(const std::string& a, const std::string& b) const;
    void forget_chat(const std::string& chat_id);
    void set_next_chat_id(std::string id);

    struct ContactRequestRecord {
        std::string from_pk, contact_pk;
        std::optional<std::string> message;
        std::string status = "pending";  // "accepted" or "rejected" once answered
    };
    std::vector<ContactRequestRecord> contact_requests() const;

    struct GroupRecord {
        std::string id, name, owner;
        std::vector<std::string> members;
    };
    std::vector<GroupRecord> groups() const;

    // E-mail accounts, the TOTP second factor and sessions (fake_account_routes.cpp). A login by
    // e-mail or user name opens a session for the account's public key, like `login`.
    struct EmailAccount {
        std::string email, username, password, public_key;
    };
    void add_email_account(EmailAccount account);
    // The TOTP code valid now for the user's enabled secret, else the one set up but not yet
    // enabled; empty when there is none.
    std::string totp_code(const std::string& public_key) const;
    bool totp_enabled(const std::string& public_key) const;
    // Tokens of the user's open sessions, in token order.
    std::vector<std::string> sessions_of(const std::string& public_key) const;
    // Social services. Every logged-in user has a profile (nickname from set_nickname); `fields`
    // are merged into it: nickname, avatar_url, status_text, custom_id, is_verified, last_seen.
    // Channels, the store (two packs "pack-cats" (free) and "pack-dogs", two gifts "gift-rose"
    // and "gift-cake"), polls, support requests and gifts live in the server as the routes
    // change them. A "typing" frame a socket sends goes to the other member of the named chat
    // as {"type":"typing","payload":{"chat_id","is_typing","sender_pk"}}. A call frame
    // ("call_invite", "call_answer", "call_ice", "call_hangup") goes to the user its payload's
    // to_pk names, with from_pk, the sender's key, in place of to_pk.
    void set_profile(const std::string& public_key, const nlohmann::json& fields);
    std::optional<std::string> pinned(const std::string& chat_id) const;
    std::string add_scheduled(const std::string& chat_id, const std::string& content);

    // Changes Options::hold_for_offline from now on.
    void set_hold_for_offline(bool hold);

    // Sockets: push a frame text to every socket of a user (queued in order); frames clients
    // sent; the number of sockets open for a user.
    void push_frame(const std::string& public_key, std::string text);
    std::vector<ReceivedFrame> received_frames() const;
    std::size_t open_sockets(const std::string& public_key) const;

    // An outage: go_down closes the listener and every open connection (each client sees its
    // socket end) while the state (sessions, chats, contacts, groups) stays; come_up listens
    // again on the same port. Frames pushed meanwhile are dropped. Both do nothing when
    // already so.
    void go_down();
    void come_up();

    // Polls `condition` until it holds or the time is up.
    static bool wait_for(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A WSS client for tests, on its own thread.
class TestSocket {
public:
    // Null on failure, with the reason in `error` when given.
    static std::unique_ptr<TestSocket> connect(const std::string& ws_url, const std::string& token,
                                               const std::string& ca_file, std::string* error = nullptr);
    ~TestSocket();

    // The next text frame, or none when nothing arrives in time or the socket has ended.
    std::optional<std::string> read_text(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void send_text(std::string text);
    bool closed() const;

    struct Impl;
    explicit TestSocket(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnik::fake
