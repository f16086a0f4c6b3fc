#pragma once
// A fake relay server and a client pointed at it, with an I/O pool to run coroutines on.
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "common/codec.h"
#include "common/log.h"
#include "fake_server.h"
#include "server/transport/server_client.h"
#include "support/log_capture.h"

namespace tarnik::testing {

// A fresh random public key in Base58, as the server knows users.
inline std::string random_public_key() {
    Bytes raw(32);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    return base58_encode(raw);
}

class IoPool {
public:
    explicit IoPool(int threads = 2) : guard_(ioc_.get_executor()) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~IoPool() {
        guard_.reset();
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::any_io_executor executor() { return ioc_.get_executor(); }

    // Runs a coroutine on the pool and waits for its result.
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

class ServerTest : public ::testing::Test {
protected:
    ServerEndpoints endpoints_for(const fake::FakeServer& s) {
        ServerEndpoints e;
        e.rest_base_url = s.rest_url();
        e.ws_url = s.ws_url();
        e.ca_file = s.ca_file();
        return e;
    }
    std::shared_ptr<ServerClient> make_client(ServerEndpoints e) {
        return new_server_client(pool.executor(), std::move(e));
    }
    // A client logged in as `me` on `server`.
    std::shared_ptr<ServerClient> logged_in_client() {
        auto c = make_client(endpoints_for(server));
        c->session_token->set(server.login(me));
        c->user_public_key->set(me);
        return c;
    }

    IoPool pool;
    fake::FakeServer server;
    std::string me = random_public_key();
};

}  // namespace tarnik::testing
