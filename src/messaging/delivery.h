#pragma once
// How local messages leave the device.
//
// Every text, file, sticker and group text is stored together with the outbox items that
// deliver it. A peer's items go to the server one at a time, in the order they were written:
// the sending command starts the peer's next item while the link is up, each accepted item
// starts the one after it, and the outbox worker starts whatever is due and idle. A claim per
// peer keeps two roads from posting at once, so neither an item twice nor two items of one
// peer side by side (whose posts would race and reach the peer in any order). An item counts
// as sent only once the server has accepted it; a refusal or failure puts it back in the queue
// with the next delay of the retry table, and the peer's later items wait behind it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "storage/records.h"

namespace tarnik {

class App;

// Which road a message takes; decides the log text of a failure on the server side.
enum class ForwardKind { text, file, sticker, group_text, outbox_retry };

// The seam to the server. The program's one is built over AppState.server_client
// (make_server_forwarder); tests put their own in its place.
class Forwarder {
public:
    virtual ~Forwarder() = default;
    // A server client exists and its socket link is up.
    virtual bool link_up() = 0;
    // A server client exists (group registration does not wait for the link).
    virtual bool has_client() = 0;
    // Posts `content` as a message of `type` into the direct chat with `peer_pk`. `done` gets
    // the server's verdict exactly once, on any thread (possibly before forward returns);
    // no AppState lock may be held by the caller.
    virtual void forward(ForwardKind kind, std::string peer_pk, std::string content, std::string type,
                         std::function<void(Status)> done) = 0;
    // Registers a new group with the server; the outcome changes nothing local.
    virtual void create_group(std::string name, std::vector<std::string> member_keys, std::string local_group_id) = 0;
};

// A forwarder without a server: the link is never up, nothing is sent.
class NoServerForwarder final : public Forwarder {
public:
    bool link_up() override { return false; }
    bool has_client() override { return false; }
    void forward(ForwardKind, std::string, std::string, std::string, std::function<void(Status)> done) override;
    void create_group(std::string, std::vector<std::string>, std::string) override {}
};

class MessagingServices {
public:
    explicit MessagingServices(std::shared_ptr<Forwarder> forwarder) : forwarder_(std::move(forwarder)) {}

    Forwarder& forwarder() { return *forwarder_; }

    // The tray's unread indicator; a no-op until the tray installs its handler.
    void set_tray_unread_handler(std::function<void(std::uint32_t)> handler);
    void set_tray_unread(std::uint32_t count);

    // A peer with an item on its way to the server. claim_peer() is false when it already has.
    bool claim_peer(const std::string& target);
    void release_peer(const std::string& target);
    // Peers with an item on its way.
    std::size_t in_flight();

private:
    std::shared_ptr<Forwarder> forwarder_;
    std::mutex mutex_;
    std::function<void(std::uint32_t)> tray_unread_;
    std::set<std::string, std::less<>> in_flight_;
};

// The services of the running program, built on first use with make_server_forwarder.
std::shared_ptr<MessagingServices> messaging_services(App& app);
// The forwarder over AppState.server_client (server_forwarder.cpp).
std::shared_ptr<Forwarder> make_server_forwarder(App& app);

// Outbox worker constants.
inline constexpr std::int64_t kOutboxPauseMs = 2000;
inline constexpr std::int64_t kOutboxBatch = 25;
inline constexpr const char* kOutboxOffline = "offline";
inline constexpr const char* kOutboxUpdatedEvent = "outbox-updated";

// Seconds until the next try after a failed pass, by the attempts made before it.
std::int64_t outbox_retry_delay(std::int64_t attempts);

// Hands the peer's next item (Storage::next_outbox_for) to the server, unless the link is down,
// the peer already has one on its way, or the next item is not due (a failed one holds the
// later ones back until its retry time). The verdict is recorded when it arrives: sent (with
// "outbox-updated"), and then the peer's following item goes; or rescheduled with the error.
// False when nothing was started.
bool deliver_next(App& app, const std::shared_ptr<MessagingServices>& services, const std::string& target);

// One pass of the worker: with the link up, the peers whose next item is due, at most
// kOutboxBatch, earliest first; with it down, the due items are rescheduled.
void outbox_pass(App& app);
// The worker loop: pause, pass, again, until `stop` is set (checked after each pause).
void run_outbox_worker(App& app, const std::function<bool()>& stop);
// The thread body the setup routine starts; never returns.
void outbox_worker(App& app);

}  // namespace tarnik
