// The forwarding seam over the program's server client: each forward is a task on the async
// runtime that reports the server's verdict back to the delivery code.
#include "core/app.h"
#include "common/log.h"
#include "messaging/delivery.h"
#include "server/transport/forwarding.h"
#include "server/transport/server_client.h"

namespace tarnik {
namespace {

// Parameters are taken by value because the coroutine outlives the call that spawned it; the
// shared pointer keeps the client alive until the send ends. `type` matters only to the file and
// outbox_retry kinds.
asio::awaitable<void> forward_task(ForwardKind kind, std::shared_ptr<ServerClient> client, std::string peer_pk,
                                   std::string content, std::string type, std::function<void(Status)> done) {
    // A default Status means success, so a new kind without its own case would be reported as sent
    // though nothing went out.
    Status outcome;
    switch (kind) {
        case ForwardKind::text:
            outcome = co_await forward_text_to_server(client, peer_pk, std::move(content));
            break;
        case ForwardKind::file:
            outcome = co_await forward_file_to_server(client, peer_pk, std::move(content), std::move(type));
            break;
        case ForwardKind::sticker:
            outcome = co_await forward_sticker_to_server(client, peer_pk, std::move(content));
            break;
        case ForwardKind::group_text:
            outcome = co_await send_server_chat_message(client, peer_pk, std::move(content), "text");
            // Logging does not consume the failure: it still reaches `done` below.
            if (!outcome) log::app().warn("Group msg send error to {}: {}", peer_pk, outcome.error());
            break;
        case ForwardKind::outbox_retry:
            outcome = co_await retry_outbox_via_server(client, peer_pk, std::move(content), std::move(type));
            break;
    }
    done(std::move(outcome));
}

asio::awaitable<void> create_group_task(std::string name, std::vector<std::string> members, std::string local_id,
                                        std::shared_ptr<ServerClient> client) {
    // The outcome is logged by create_server_group and changes nothing here.
    (void)co_await create_server_group(std::move(name), std::move(members), std::move(local_id), std::move(client));
}

// Looks the client up anew for each call, so a client replaced or removed between calls is
// noticed. A task already spawned keeps the one it started with.
class ServerForwarder final : public Forwarder {
public:
    explicit ServerForwarder(App& app) : app_(app) {}

    bool link_up() override {
        // One copy serves both the null check and the load; calling client() twice could return
        // different values.
        auto c = client();
        return c && c->ws_connected->load();
    }
    // Also true while the link is down, when link_up() is false.
    bool has_client() override { return client() != nullptr; }

    // Checks only that a client exists, not that its link is up. Without one, `done` runs inside
    // this call, before it returns; otherwise the spawned task calls it once the send has
    // finished. Callers must cope with both orders.
    void forward(ForwardKind kind, std::string peer_pk, std::string content, std::string type,
                 std::function<void(Status)> done) override {
        auto c = client();
        if (!c) {
            done(fail(kOutboxOffline));
            return;
        }
        app_.runtime().spawn(forward_task(kind, std::move(c), std::move(peer_pk), std::move(content), std::move(type),
                                          std::move(done)));
    }

    void create_group(std::string name, std::vector<std::string> member_keys, std::string local_group_id) override {
        auto c = client();
        // There is no callback here, so the caller does not learn that the request was dropped.
        if (!c) return;
        app_.runtime().spawn(
            create_group_task(std::move(name), std::move(member_keys), std::move(local_group_id), std::move(c)));
    }

private:
    // May be null, so each caller checks the result before using it.
    std::shared_ptr<ServerClient> client() { return app_.require_state().server_client.get(); }

    // Held by reference: the App must outlive this forwarder, however long its shared pointer is
    // kept.
    App& app_;
};

}  // namespace

std::shared_ptr<Forwarder> make_server_forwarder(App& app) { return std::make_shared<ServerForwarder>(app); }

}  // namespace tarnik
