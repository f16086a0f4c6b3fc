// The outbox worker and the one-road rule between it and the sending commands.
#include <atomic>
#include <thread>

#include "messaging/messaging_commands.h"
#include "messaging_fixture.h"

namespace tarnik::testing {
namespace {

using std::chrono::seconds;

// Drives the sending commands and the outbox worker against a scripted forwarder and a clock the
// tests move by hand. A send stores an item and, when the forwarder is up, hands it over within
// the call; otherwise outbox_pass picks it up once its retry time has come. Both roads share the
// database and the in-flight claims in the messaging services, which keep one item per peer on its
// way. Tests therefore follow one pattern: send, set `up`, `hold` or a scripted answer, advance
// the clock, run a pass, then compare what was posted with the item's row.
class OutboxTest : public MessagingTest {
protected:
    void SetUp() override {
        MessagingTest::SetUp();
        // The text and file commands refuse with "No keypair" until an identity is loaded.
        p().load_identity("me");
        bob = peer("bob");
    }
    std::int64_t send(const std::string& text) {
        auto id = call("send_message", {{"recipientPk", bob.pk}, {"text", text}});
        EXPECT_TRUE(id) << id.error();
        return id->get<std::int64_t>();
    }
    // Searches both lists because an item moves from "queued" to "sent" when its post is accepted.
    // An empty result means the row is in neither, as after a cancel. It takes the database lock
    // itself, so call it outside any scope that holds that lock.
    std::optional<OutboxItem> item_of(std::int64_t msg_id) {
        auto db = p().state().db.lock();
        for (const char* status : {"queued", "sent"}) {
            auto items = db->list_outbox(status, 1000).value();
            for (auto& item : items) {
                if (item.msg_id == msg_id) return item;
            }
        }
        return std::nullopt;
    }
    std::string message_status(std::int64_t msg_id) {
        auto db = p().state().db.lock();
        return db->get_message(msg_id).value()->status;
    }
    Peer bob;
};

TEST(OutboxDelays, GrowWithAttemptsAndStayAtTenMinutes) {
    // The index is the number of attempts already made: 0 gives 2 s after the first failure, 6 and
    // 7 both give the 600 s ceiling.
    const std::int64_t expected[] = {2, 5, 15, 45, 120, 300, 600, 600};
    for (std::int64_t attempts = 0; attempts < 8; ++attempts) {
        EXPECT_EQ(outbox_retry_delay(attempts), expected[attempts]) << attempts;
    }
    // A count far past the end of the table must still give the last delay.
    EXPECT_EQ(outbox_retry_delay(1000), 600);
}

TEST_F(OutboxTest, OfflineItemIsRetriedOnTheDelayTableWithoutEnd) {
    // The forwarder starts down, so the send only queues the item and leaves its attempts at 0.
    const auto msg = send("a");
    const std::int64_t created = clock.unix_now();
    struct Try {
        std::int64_t at, next;
    };
    // With passes on even seconds the tries fall 2, 4, 10, 26, 72, 192, 492, 1092 and 1692 s after
    // sending; the next would be at 2292 s, beyond the 2000 s simulated here.
    std::vector<Try> tries;
    // One pass every 2 s for a little over 30 minutes.
    for (int pass = 0; pass < 1000; ++pass) {
        clock.advance(seconds(2));
        const auto before = item_of(msg)->attempts;
        outbox_pass(p().app);
        auto after = item_of(msg).value();
        // A pass that finds the item not yet due leaves `attempts` alone, so a changed count marks
        // a real try.
        if (after.attempts != before) tries.push_back({clock.unix_now(), after.next_retry_at});
    }
    // The loop below reads tries[i + 1] up to i = 7, which needs nine entries.
    ASSERT_GE(tries.size(), 9u);
    EXPECT_EQ(tries[0].at - created, 2);  // the first pass after sending
    const std::int64_t gaps[] = {2, 5, 15, 45, 120, 300, 600, 600};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(tries[i].next - tries[i].at, gaps[i]) << i;
        // Tried again by the first pass at or after the retry time.
        EXPECT_GE(tries[i + 1].at, tries[i].next) << i;
        // Passes are 2 s apart, so a try is less than 2 s late: a 5 s delay set at second 4 ends
        // at 9 and is served by the pass at 10.
        EXPECT_LT(tries[i + 1].at, tries[i].next + 2) << i;
    }
    auto item = item_of(msg).value();
    EXPECT_EQ(item.status, "queued");
    EXPECT_EQ(item.last_error, "offline");
    EXPECT_EQ(item.attempts, static_cast<std::int64_t>(tries.size()));
    // Being offline costs an attempt and sets a new delay, yet the forwarder is never given the
    // item.
    EXPECT_TRUE(forwarder->sent().empty());
}

TEST_F(OutboxTest, PassStartsAtMostTwentyFivePeersEarliestFirst) {
    std::vector<std::int64_t> ids;
    std::vector<Peer> peers;
    // Each peer gets a single item, so the number of posts equals the number of peers started.
    for (int i = 0; i < 30; ++i) {
        peers.push_back(peer("p" + std::to_string(i)));
        auto id = call("send_message", {{"recipientPk", peers.back().pk}, {"text", "m" + std::to_string(i)}});
        ASSERT_TRUE(id) << id.error();
        ids.push_back(id->get<std::int64_t>());
        clock.advance(seconds(1));  // distinct retry times, in sending order
    }
    // Raised only after all thirty sends; had it been up earlier, each message would have gone out
    // within its own call.
    forwarder->up = true;
    outbox_pass(p().app);
    EXPECT_EQ(forwarder->sent().size(), 25u);
    EXPECT_EQ(p().shell.events(kOutboxUpdatedEvent).size(), 25u);
    // The earliest 25 retry times win, so the five messages written last wait for the next pass.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(item_of(ids[i])->status, i < 25 ? "sent" : "queued") << i;
    outbox_pass(p().app);
    EXPECT_EQ(forwarder->sent().size(), 30u);
    // A third pass finds nothing queued; the count staying at 30 shows that sent items are not
    // posted again.
    outbox_pass(p().app);
    EXPECT_EQ(forwarder->sent().size(), 30u);
}

// Keeps one peer's posts in the order they were made, so a test can check that peer's sequence
// while posts to others fall in between.
std::vector<std::string> contents(const std::vector<FakeForwarder::Sent>& sent, const std::string& peer_pk) {
    std::vector<std::string> out;
    for (const auto& s : sent) {
        if (s.peer == peer_pk) out.push_back(s.content);
    }
    return out;
}

TEST_F(OutboxTest, APeersItemsGoOneAtATimeInTheOrderWritten) {
    forwarder->up = true;
    forwarder->hold = true;  // each post takes its time
    std::vector<std::string> envelopes;
    // Items are compared by their stored payload, since the posted content is the encrypted
    // envelope and not the text.
    for (const char* text : {"first", "second", "third"}) envelopes.push_back(item_of(send(text))->payload);
    auto file = call("send_file",
                     {{"recipientPk", bob.pk}, {"fileName", "a.txt"}, {"mimeType", "text/plain"}, {"dataBase64", "YQ=="}});
    ASSERT_TRUE(file) << file.error();
    envelopes.push_back(item_of(file->get<std::int64_t>())->payload);

    // Only the first is on its way; each verdict starts the next, in the order written, on the
    // first road (not the worker's) and without waiting for a pass.
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        auto sent = forwarder->sent();
        ASSERT_EQ(sent.size(), i + 1) << i;
        EXPECT_EQ(sent.back().content, envelopes[i]) << i;
        // Indexes 0 to 2 are the texts and index 3 is the file, so the order holds across kinds of
        // item as well.
        EXPECT_EQ(sent.back().kind, i + 1 < envelopes.size() ? ForwardKind::text : ForwardKind::file) << i;
        // One claim for the peer, however many of its items wait behind the one being posted.
        EXPECT_EQ(messaging_services(p().app)->in_flight(), 1u);
        outbox_pass(p().app);  // the worker posts nothing beside it
        EXPECT_EQ(forwarder->sent().size(), i + 1) << i;
        // Accepting the held post starts the next one from within the completion: the following
        // round expects one more post although no pass ran in between.
        forwarder->complete();
    }
    EXPECT_EQ(messaging_services(p().app)->in_flight(), 0u);
    EXPECT_EQ(contents(forwarder->sent(), bob.pk), envelopes);
}

TEST_F(OutboxTest, AFailedItemHoldsBackOnlyItsOwnPeersLaterItems) {
    auto carol = peer("carol");
    forwarder->up = true;
    // A scripted answer is used up by one post, so only `a` is refused and later posts are
    // accepted.
    forwarder->script(fail("Send message error 502 Bad Gateway: busy"));
    const auto a = send("a");  // refused: back in the queue for 2 s
    const auto b = send("b");  // held behind a, though due
    std::vector<std::int64_t> more;
    // Thirty waiting items are more than the 25 places of a pass; if held items took places,
    // dave's message below would be crowded out.
    for (int i = 0; i < 30; ++i) more.push_back(send("x" + std::to_string(i)));
    auto c = call("send_message", {{"recipientPk", carol.pk}, {"text", "c"}});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(contents(forwarder->sent(), bob.pk), std::vector<std::string>{item_of(a)->payload});
    EXPECT_EQ(item_of(b)->status, "queued");
    EXPECT_EQ(item_of(c->get<std::int64_t>())->status, "sent");

    // Bob's held items are due but do not take the pass's places from other peers.
    auto dave = peer("dave");
    // Down for this one send, so that dave's item stays queued and has to be delivered by the
    // worker.
    forwarder->up = false;
    auto d = call("send_message", {{"recipientPk", dave.pk}, {"text", "d"}});
    ASSERT_TRUE(d) << d.error();
    forwarder->up = true;
    clock.advance(seconds(1));
    outbox_pass(p().app);  // a is not due yet
    EXPECT_EQ(item_of(d->get<std::int64_t>())->status, "sent");
    EXPECT_EQ(contents(forwarder->sent(), bob.pk).size(), 1u);
    // Waiting behind an earlier item is not a try, so it neither counts as an attempt nor
    // lengthens the delay of `b`.
    EXPECT_EQ(item_of(b)->attempts, 0);

    clock.advance(seconds(1));
    outbox_pass(p().app);  // a is due: it goes, then b and the rest behind it
    // `a` appears twice, once for the refused post and once for the retry; the rest follow in the
    // order written.
    std::vector<std::string> expected{item_of(a)->payload, item_of(a)->payload, item_of(b)->payload};
    // This makes 33 posts for bob out of a single pass: the limit of 25 counts the peers started,
    // not the items that follow on from each verdict.
    for (auto id : more) expected.push_back(item_of(id)->payload);
    EXPECT_EQ(contents(forwarder->sent(), bob.pk), expected);
    for (auto id : more) EXPECT_EQ(item_of(id)->status, "sent");
}

TEST_F(OutboxTest, RefusedForwardIsRetriedAndCountsAsSentOnlyWhenAccepted) {
    const auto msg = send("a");
    forwarder->up = true;
    // The two refusals are used in order, one per try; the third try has no script and is
    // accepted.
    forwarder->script(fail("Send message error 500 Internal Server Error: down"));
    forwarder->script(fail("Send message failed: connection refused"));
    clock.advance(seconds(2));
    outbox_pass(p().app);
    auto item = item_of(msg).value();
    EXPECT_EQ(item.status, "queued");
    EXPECT_EQ(item.attempts, 1);
    EXPECT_EQ(item.last_error, "Send message error 500 Internal Server Error: down");
    // The delay is chosen by the attempts made before this one: none, so 2 s. The second refusal
    // below gives 5 s.
    EXPECT_EQ(item.next_retry_at, clock.unix_now() + 2);
    // A refusal raises no event; the window hears of an item only when it is accepted.
    EXPECT_TRUE(p().shell.events(kOutboxUpdatedEvent).empty());

    clock.advance(seconds(2));
    outbox_pass(p().app);
    EXPECT_EQ(item_of(msg)->attempts, 2);
    EXPECT_EQ(item_of(msg)->next_retry_at, clock.unix_now() + 5);
    clock.advance(seconds(2));
    outbox_pass(p().app);  // not due yet
    EXPECT_EQ(forwarder->sent().size(), 2u);
    // Together with the 2 s above this makes 6 s, past the 5 s delay.
    clock.advance(seconds(4));
    outbox_pass(p().app);
    EXPECT_EQ(forwarder->sent().size(), 3u);
    EXPECT_EQ(item_of(msg)->status, "sent");
    EXPECT_EQ(message_status(msg), "sent");
    auto updated = p().shell.events(kOutboxUpdatedEvent);
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload, Json({{"msg_id", msg}, {"status", "sent"}}));
}

TEST_F(OutboxTest, ItemOnItsWayIsNotPostedAgainByTheWorker) {
    forwarder->up = true;
    forwarder->hold = true;  // the server takes its time with the immediate forward
    const auto msg = send("a");
    ASSERT_EQ(forwarder->sent().size(), 1u);
    // The item is due in all five passes, so what stops a second post is the claim held by the
    // unfinished forward.
    for (int i = 0; i < 5; ++i) {
        clock.advance(seconds(2));
        outbox_pass(p().app);
    }
    EXPECT_EQ(forwarder->sent().size(), 1u);
    forwarder->complete();
    EXPECT_EQ(item_of(msg)->status, "sent");
    clock.advance(seconds(2));
    outbox_pass(p().app);
    EXPECT_EQ(forwarder->sent().size(), 1u);
    EXPECT_EQ(messaging_services(p().app)->in_flight(), 0u);
}

TEST_F(OutboxTest, ItemSentByTheOtherRoadAfterListingIsSkipped) {
    const auto msg = send("a");
    auto item = item_of(msg).value();
    forwarder->up = true;
    // As if the immediate forward finished between the worker's listing and its claim.
    {
        // The scope ends the lock before deliver_next runs, because that has to read the queue
        // itself.
        auto db = p().state().db.lock();
        ASSERT_TRUE(db->mark_outbox_sent(clock.unix_now(), item.id));
    }
    // deliver_next looks at the queue afresh instead of trusting an earlier listing, finds nothing
    // left for bob and returns false.
    EXPECT_FALSE(deliver_next(p().app, messaging_services(p().app), bob.pk));
    EXPECT_TRUE(forwarder->sent().empty());
    // Finding nothing must also give the claim back, or bob's later items would never start.
    EXPECT_EQ(messaging_services(p().app)->in_flight(), 0u);
}

TEST_F(OutboxTest, UnknownKindIsNeverHandedOver) {
    {
        auto db = p().state().db.lock();
        // Written straight into the queue, since the sending commands do not produce this kind.
        ASSERT_TRUE(db->enqueue_outbox("nudge", bob.pk, 1, "x", "nudge"));
    }
    forwarder->up = true;
    clock.advance(seconds(400));
    outbox_pass(p().app);
    EXPECT_TRUE(forwarder->sent().empty());
    auto db = p().state().db.lock();
    auto items = db->list_outbox("queued", 10).value();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attempts, 1);
    // An unknown kind is treated like a link that is down: it stays queued, one attempt is counted
    // and the forwarder is not called.
    EXPECT_EQ(items[0].last_error, "offline");
}

TEST_F(OutboxTest, CancelDropsItemsAndMarksFailed) {
    const auto msg = send("a");
    ASSERT_TRUE(call("cancel_outbox", {{"msgId", msg}}));
    // The row is deleted, not given another status, so it is found in neither list.
    EXPECT_FALSE(item_of(msg));
    EXPECT_EQ(message_status(msg), "failed");
    EXPECT_TRUE(call("cancel_outbox", {{"msgId", 999}}));  // nothing queued: still succeeds
    EXPECT_TRUE(p().shell.events(kOutboxUpdatedEvent).empty());
    auto listed = call("get_outbox", {{"status", "queued"}, {"limit", 10}});
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

TEST_F(OutboxTest, WorkerThreadPassesEveryTwoSecondsOfTheClock) {
    const auto msg = send("a");
    forwarder->up = true;
    std::atomic<bool> stop{false};
    std::thread worker([&] { run_outbox_worker(p().app, [&] { return stop.load(); }); });
    // The worker must be asleep on the clock before it moves; otherwise its two seconds would be
    // counted from the later time.
    ASSERT_TRUE(clock.wait_for_waiting(1));
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(forwarder->sent().empty());
    clock.advance(std::chrono::milliseconds(1));
    // The pass runs on the worker's thread, so its result has to be polled for.
    ASSERT_TRUE(wait_until([&] { return item_of(msg)->status == "sent"; }));
    // Set before the clock moves, so that the worker sees it on waking. Without the last advance
    // it would stay asleep and join would not return.
    stop = true;
    ASSERT_TRUE(clock.wait_for_waiting(1));
    clock.advance(seconds(2));
    worker.join();
    EXPECT_EQ(forwarder->sent().size(), 1u);
}

TEST_F(OutboxTest, QueuedItemsSurviveARestart) {
    const auto a = send("a");
    const auto b = send("b");
    // No load_identity follows: the payloads were encrypted when written, so delivering them needs
    // no keys.
    start();  // the program ends and starts again over the same data
    forwarder->up = true;
    clock.advance(seconds(2));
    outbox_pass(p().app);
    // Both are bob's, so one pass starts `a` and its acceptance starts `b`.
    EXPECT_EQ(forwarder->sent().size(), 2u);
    EXPECT_EQ(item_of(a)->status, "sent");
    EXPECT_EQ(item_of(b)->status, "sent");
}

}  // namespace
}  // namespace tarnik::testing
