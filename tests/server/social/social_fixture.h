#pragma once
// The back end with a fake relay server: commands go through the dispatcher, the server
// client in AppState points at the fake server and is logged in as `me`.
#include <future>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/app_fixture.h"
#include "fake_server.h"
#include "server/transport/server_client.h"
#include "support/server_test_support.h"

namespace tarnik::testing {

class SocialTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        client = make_client();
        client->session_token->set(server.login(me));
        client->user_public_key->set(me);
        state().server_client.set(client);
    }

    void TearDown() override {
        // The client's kept-alive connections belong to the runtime's loop: let them go first.
        state().server_client.set(nullptr);
        client.reset();
    }

    std::shared_ptr<ServerClient> make_client() {
        ServerEndpoints e;
        e.rest_base_url = server.rest_url();
        e.ws_url = server.ws_url();
        e.ca_file = server.ca_file();
        return new_server_client(runtime.executor(), e);
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
    }

    // The requests the fake server saw to one method and raw path.
    std::vector<fake::Request> sent(const std::string& method, const std::string& path) {
        return server.requests_to(method, path);
    }

    // Text of a failed call, or a marker when it did not fail.
    static std::string error_of(const Result<OrderedJson>& r) { return r ? "<ok: " + r->dump() + ">" : r.error(); }

    fake::FakeServer server;
    std::string me = random_public_key();
    std::shared_ptr<ServerClient> client;
};

// A reply with this status and body, as the fake server sends it.
inline fake::Reply reply(int status, std::string body) {
    fake::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace tarnik::testing
