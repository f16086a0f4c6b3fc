// The server client against the fake relay server: TLS trust, time-out, connection reuse and
// the status-style texts as the server's replies produce them.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "server/transport/forwarding.h"
#include "server/transport/rest.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;
using fake::Reply;

// The challenge call as the login will make it: no bearer header, the member "challenge".
asio::awaitable<Result<std::string>> request_challenge(std::shared_ptr<ServerClient> client, std::string pk) {
    nlohmann::json body{{"public_key", pk}};
    std::string method = "POST", path = "/api/v1/auth/challenge";
    auto outcome = co_await client->request(std::move(method), std::move(path), std::move(body), std::nullopt);
    auto reply = status_style_result(outcome, kChallengeTexts, true);
    if (!reply) co_return fail(reply.error());
    co_return string_member(*reply, "challenge", kNoChallenge);
}

class ServerClientTest : public ServerTest {
protected:
    // Runs `task` with the server log taken at debug level: what the caller is shown, and the
    // debug records that carry what the transport said.
    template <class R>
    std::pair<R, std::vector<std::string>> run_logged(asio::awaitable<R> task) {
        LogCapture log(log::server());
        const auto level = log::server().level();
        log::server().set_level(spdlog::level::debug);
        R result = pool.run(std::move(task));
        log::server().set_level(level);
        return {std::move(result), log.lines()};
    }
    static bool logged(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string send_error(const std::string& url) { return "error sending request for url (" + url + ")"; }
};

TEST_F(ServerClientTest, NewClientStartsEmpty) {
    auto client = make_client(endpoints_for(server));
    EXPECT_FALSE(pool.run(read_session_token(*client)));
    EXPECT_FALSE(client->user_public_key->get());
    EXPECT_FALSE(client->reauth_identity->get());
    EXPECT_FALSE(client->ws_connected->load());
    EXPECT_FALSE(client->ws_sender->with([](auto& s) { return s != nullptr; }));
    EXPECT_TRUE(client->peer_chat_ids->with([](auto& m) { return m.empty(); }));
    EXPECT_EQ(client->http_client->timeout(), std::chrono::milliseconds(20000));
}

TEST_F(ServerClientTest, SetServerCredentialsKeepsEmptyPublicKey) {
    auto client = make_client(endpoints_for(server));
    pool.run(set_server_credentials(*client, "tok", ""));
    EXPECT_EQ(pool.run(read_session_token(*client)), std::optional<std::string>("tok"));
    EXPECT_EQ(client->user_public_key->get(), std::optional<std::string>(""));
}

TEST_F(ServerClientTest, EndpointsComeFromEnvironment) {
    ::unsetenv("TARNIK_SERVER_URL");
    ::unsetenv("TARNIK_WS_URL");
    ::unsetenv("TARNIK_CA_FILE");
    auto defaults = ServerEndpoints::from_env();
    EXPECT_EQ(defaults.rest_base_url, kDefaultServerUrl);
    EXPECT_EQ(defaults.ws_url, kDefaultWsUrl);
    EXPECT_EQ(defaults.ca_file, "");
    EXPECT_EQ(defaults.request_timeout, std::chrono::seconds(20));

    ::setenv("TARNIK_SERVER_URL", "https://127.0.0.1:4443/", 1);
    ::setenv("TARNIK_WS_URL", "wss://127.0.0.1:4443/ws", 1);
    ::setenv("TARNIK_CA_FILE", "/tmp/ca.pem", 1);
    auto e = ServerEndpoints::from_env();
    ::unsetenv("TARNIK_SERVER_URL");
    ::unsetenv("TARNIK_WS_URL");
    ::unsetenv("TARNIK_CA_FILE");
    EXPECT_EQ(e.rest_base_url, "https://127.0.0.1:4443");
    EXPECT_EQ(e.ws_url, "wss://127.0.0.1:4443/ws");
    EXPECT_EQ(e.ca_file, "/tmp/ca.pem");
}

TEST_F(ServerClientTest, UnusableBaseUrlFailsEveryRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:1", "only https is allowed"},
        {"https://127.0.0.1:1/api", "a path is not allowed"},
        {"not a url", ""},
    };
    for (const auto& [url, why] : cases) {
        auto e = endpoints_for(server);
        e.rest_base_url = url;
        auto client = make_client(e);
        auto [r, lines] = run_logged(request_challenge(client, me));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), "Challenge request failed: " + send_error(std::string(url) + "/api/v1/auth/challenge"));
        if (*why) {
            EXPECT_TRUE(logged(lines, std::string("debug|POST request failed: invalid server URL: ") + why)) << url;
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerClientTest, ChallengeStatusTexts) {
    auto client = make_client(endpoints_for(server));
    server.script("POST", "/api/v1/auth/challenge", Reply{404, "nope"});
    EXPECT_EQ(pool.run(request_challenge(client, me)).error(), "Challenge error 404 Not Found: nope");
    server.script("POST", "/api/v1/auth/challenge", Reply{599, "odd"});
    EXPECT_EQ(pool.run(request_challenge(client, me)).error(), "Challenge error 599 <unknown status code>: odd");
    server.script("POST", "/api/v1/auth/challenge", Reply{500, ""});
    EXPECT_EQ(pool.run(request_challenge(client, me)).error(), "Challenge error 500 Internal Server Error: ");
    server.script("POST", "/api/v1/auth/challenge", Reply{200, R"({"challenge":7})"});
    EXPECT_EQ(pool.run(request_challenge(client, me)).error(), "No challenge in response");
    // The real route answers with a challenge; the request carried no Authorization header.
    auto ok = pool.run(request_challenge(client, me));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->size(), 64u);
    for (const auto& r : server.requests()) EXPECT_FALSE(r.header("authorization"));
}

// Keeps a copy of each request it is given and answers 200 with an empty object.
class RecordingHttp final : public HttpClient {
public:
    asio::awaitable<HttpResult> send(HttpRequest request) override {
        seen.push_back(request);
        co_return HttpResponse{200, "{}", std::nullopt};
    }
    std::chrono::milliseconds timeout() const override { return 1s; }
    std::vector<HttpRequest> seen;
};

asio::awaitable<HttpResult> send_secret(std::shared_ptr<ServerClient> client, nlohmann::json& body) {
    std::string method = "POST", path = "/api/v1/auth/email/login";
    co_return co_await client->request_secret(std::move(method), std::move(path), body, std::nullopt);
}

// A password or code goes out whole, and the texts it was sent from are overwritten after.
TEST_F(ServerClientTest, SecretBodyGoesOutWholeAndIsWipedAfter) {
    const auto wiped = [](const nlohmann::json& v) {
        return v.is_string() && v.get<std::string>() == std::string(v.get<std::string>().size(), '\0') &&
               !v.get<std::string>().empty();
    };
    auto http = std::make_shared<RecordingHttp>();
    auto client = std::make_shared<ServerClient>(pool.executor(), endpoints_for(server), http);
    nlohmann::json body{{"email_or_username", "ann"}, {"password", "hunter2 hunter2 hunter2 hunter2"}, {"code", "123456"}};
    ASSERT_TRUE(pool.run(send_secret(client, body)));
    ASSERT_EQ(http->seen.size(), 1u);
    EXPECT_TRUE(http->seen[0].secret_body);
    EXPECT_EQ(http->seen[0].json_body,
              R"({"code":"123456","email_or_username":"ann","password":"hunter2 hunter2 hunter2 hunter2"})");
    for (const char* key : {"password", "code", "email_or_username"}) EXPECT_TRUE(wiped(body[key])) << key;

    // Through the real client the server gets it whole as well.
    auto real = make_client(endpoints_for(server));
    nlohmann::json again{{"password", "long enough to live on the heap, not in the string"}};
    pool.run(send_secret(real, again));
    auto sent = server.requests_to("POST", "/api/v1/auth/email/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"password":"long enough to live on the heap, not in the string"})");
    EXPECT_TRUE(wiped(again["password"]));
}

TEST_F(ServerClientTest, RequestsShareOneKeptConnection) {
    auto client = logged_in_client();
    const std::string peer = random_public_key();
    for (int i = 0; i < 5; ++i) {
        auto s = pool.run(send_server_chat_message(client, peer, "m" + std::to_string(i), "text"));
        ASSERT_TRUE(s) << s.error();
    }
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(server.tls_handshakes(), 1u);
}

// A server may close a kept connection at any time: while it lies idle, or just as our next
// request arrives on it. Before any byte of an answer has come, the request is sent once more
// on a new connection; a new connection that fails is not tried again.
TEST_F(ServerClientTest, ServerClosingAKeptConnectionCostsOnlyAReconnect) {
    Reply answer_then_close{200, "{}"};
    answer_then_close.close_after = true;
    const Reply hang_up{200, "", 0ms, /*hang_up=*/true};
    struct Case {
        const char* name;
        std::vector<Reply> scripts;  // for the calls after the first, in order
        bool succeeds;
        std::size_t requests;    // the server saw, the first call included
        std::size_t handshakes;  // the first connection included
    };
    const Case cases[] = {
        {"closed while idle", {answer_then_close}, true, 2, 2},
        {"closed as the request arrives", {Reply{200, "{}"}, hang_up}, true, 3, 2},
        {"closed again on the new connection", {Reply{200, "{}"}, hang_up, hang_up}, false, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeServer fresh_server;
        auto client = make_client(endpoints_for(fresh_server));
        client->session_token->set(fresh_server.login(me));
        for (const auto& r : c.scripts) fresh_server.script("POST", "/api/v1/contacts", r);
        ASSERT_TRUE(pool.run(add_server_contact(client, random_public_key(), std::nullopt)));
        auto [second, lines] = run_logged(add_server_contact(client, random_public_key(), std::nullopt));
        if (c.succeeds) {
            EXPECT_TRUE(second) << second.error();
        } else {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error(), "Add contact failed: " + send_error(fresh_server.rest_url() + "/api/v1/contacts"));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("debug|POST request failed: receiving response: ", 0) == 0;
            }));
        }
        EXPECT_EQ(fresh_server.requests().size(), c.requests);
        EXPECT_EQ(fresh_server.tls_handshakes(), c.handshakes);
    }

    // The first request of a client goes out on a new connection: its failure is final.
    auto client = make_client(endpoints_for(server));
    client->session_token->set(server.login(me));
    server.script("POST", "/api/v1/contacts", hang_up);
    EXPECT_FALSE(pool.run(add_server_contact(client, random_public_key(), std::nullopt)));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.tls_handshakes(), 1u);
}

TEST_F(ServerClientTest, BodyThatCannotBeReadLeavesTheTemplateEmpty) {
    auto client = logged_in_client();
    fake::Reply cut{500, "0123456789"};
    cut.cut_body = true;
    server.script("POST", "/api/v1/contacts", cut);
    EXPECT_EQ(pool.run(add_server_contact(client, random_public_key(), std::nullopt)).error(),
              "Add contact error 500 Internal Server Error: ");
    // A 2xx reply whose body breaks off cannot be parsed.
    cut.status = 200;
    server.script("POST", "/api/v1/chats/direct", cut);
    auto s = pool.run(send_server_chat_message(client, random_public_key(), "hi", "text"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Parse chat response: request or response body error");
}

TEST_F(ServerClientTest, WholeExchangeTimesOut) {
    auto e = endpoints_for(server);
    e.request_timeout = 300ms;
    auto client = make_client(e);
    client->session_token->set(server.login(me));
    server.script("POST", "/api/v1/chats/direct", Reply{200, R"({"id":"c1"})", 3s});
    const auto start = std::chrono::steady_clock::now();
    auto [s, lines] = run_logged(send_server_chat_message(client, random_public_key(), "hi", "text"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Create direct chat failed: " + send_error(server.rest_url() + "/api/v1/chats/direct"));
    EXPECT_TRUE(logged(lines, "debug|POST request failed: request timed out"));
    EXPECT_LT(took, 2s);
    EXPECT_GE(took, 250ms);
}

TEST_F(ServerClientTest, CertificateFromUntrustedCaIsRefused) {
    fake::FakeServer other;  // its own CA, which the client does not trust
    auto e = endpoints_for(other);
    e.ca_file = server.ca_file();
    auto client = make_client(e);
    client->session_token->set(other.login(me));
    auto [s, lines] = run_logged(send_server_chat_message(client, random_public_key(), "hi", "text"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Create direct chat failed: " + send_error(other.rest_url() + "/api/v1/chats/direct"));
    EXPECT_TRUE(logged(lines, "debug|POST request failed: TLS handshake: certificate verify failed: unable to get "
                              "local issuer certificate"));
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(other.tls_handshakes(), 0u);

    // Without the extra CA file, the system roots alone do not trust the test CA either.
    e.ca_file.clear();
    client = make_client(e);
    client->session_token->set(other.login(me));
    EXPECT_FALSE(pool.run(send_server_chat_message(client, random_public_key(), "hi", "text")));
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(ServerClientTest, HostNameMustMatchCertificate) {
    // "localhost" is in the certificate, so a name works as well as the address.
    auto e = endpoints_for(server);
    e.rest_base_url = "https://localhost:" + std::to_string(server.port());
    auto client = make_client(e);
    client->session_token->set(server.login(me));
    EXPECT_TRUE(pool.run(add_server_contact(client, random_public_key(), std::nullopt)));

    // A certificate from the trusted CA, but for another name, is refused.
    fake::FakeServer misnamed(fake::FakeServer::Options{"DNS:relay.example"});
    e = endpoints_for(misnamed);
    client = make_client(e);
    client->session_token->set(misnamed.login(me));
    auto [s, lines] = run_logged(add_server_contact(client, random_public_key(), std::nullopt));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Add contact failed: " + send_error(misnamed.rest_url() + "/api/v1/contacts"));
    EXPECT_TRUE(logged(lines, "debug|POST request failed: TLS handshake: certificate verify failed: IP address mismatch"));
    EXPECT_TRUE(misnamed.requests().empty());
}

TEST_F(ServerClientTest, ConnectionRefusedIsASendFailure) {
    auto e = endpoints_for(server);
    e.rest_base_url = "https://127.0.0.1:1";
    auto client = make_client(e);
    client->session_token->set("t");
    auto [s, lines] = run_logged(add_server_contact(client, random_public_key(), std::string("hi")));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Add contact failed: " + send_error("https://127.0.0.1:1/api/v1/contacts"));
    EXPECT_TRUE(logged(lines, "debug|POST request failed: connect: Connection refused"));
}

}  // namespace
}  // namespace tarnik::testing
