// The outgoing socket queue: pushes never wait, the writer wakes for each, and closing lets it
// drain what is queued before it ends.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/transport/ws_queue.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

asio::awaitable<std::vector<std::string>> drain(std::shared_ptr<WsQueue> q) {
    std::vector<std::string> got;
    while (auto m = co_await q->receive()) got.push_back(m->data);
    co_return got;
}

TEST(WsQueueTest, WriterGetsEveryMessageInOrderThenEnds) {
    IoPool pool;
    auto q = std::make_shared<WsQueue>(pool.executor());
    EXPECT_TRUE(q->push({WsMessage::Kind::text, "a"}));
    auto done = asio::co_spawn(pool.executor(), drain(q), asio::use_future);
    // Pushes from another thread while the writer waits.
    std::thread producer([q] {
        for (int i = 0; i < 100; ++i) {
            q->push({WsMessage::Kind::text, std::to_string(i)});
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        q->push({WsMessage::Kind::pong, "p"});
        q->close();
    });
    producer.join();
    auto got = done.get();
    ASSERT_EQ(got.size(), 102u);
    EXPECT_EQ(got.front(), "a");
    EXPECT_EQ(got[1], "0");
    EXPECT_EQ(got[100], "99");
    EXPECT_EQ(got.back(), "p");
    EXPECT_FALSE(q->push({WsMessage::Kind::text, "late"}));
    EXPECT_TRUE(q->closed());
}

}  // namespace
}  // namespace tarnik::testing
