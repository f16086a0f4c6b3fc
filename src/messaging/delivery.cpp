#include "messaging/delivery.h"

#include <chrono>
#include <optional>

#include "core/app.h"
#include "common/log.h"

namespace tarnik {

void NoServerForwarder::forward(ForwardKind, std::string, std::string, std::string,
                                std::function<void(Status)> done) {
    done(fail(kOutboxOffline));
}

void MessagingServices::set_tray_unread_handler(std::function<void(std::uint32_t)> handler) {
    std::lock_guard lock(mutex_);
    tray_unread_ = std::move(handler);
}

void MessagingServices::set_tray_unread(std::uint32_t count) {
    std::function<void(std::uint32_t)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = tray_unread_;
    }
    if (handler) handler(count);
}

bool MessagingServices::claim_peer(const std::string& target) {
    std::lock_guard lock(mutex_);
    return in_flight_.insert(target).second;
}

void MessagingServices::release_peer(const std::string& target) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(target);
}

std::size_t MessagingServices::in_flight() {
    std::lock_guard lock(mutex_);
    return in_flight_.size();
}

std::shared_ptr<MessagingServices> messaging_services(App& app) {
    auto slot = app.require_state().messaging.lock();
    if (!*slot) *slot = std::make_shared<MessagingServices>(make_server_forwarder(app));
    return *slot;
}

std::int64_t outbox_retry_delay(std::int64_t attempts) {
    static constexpr std::int64_t kDelays[] = {2, 5, 15, 45, 120, 300};
    if (attempts < 0) return kDelays[0];
    if (attempts >= static_cast<std::int64_t>(std::size(kDelays))) return 600;
    return kDelays[attempts];
}

namespace {

bool known_kind(const std::string& kind) {
    return kind == "direct" || kind == "file" || kind == "sticker" || kind == "group";
}

void reschedule(App& app, const OutboxItem& item, const std::string& error) {
    const std::int64_t now = app.clock().unix_now();
    auto db = app.require_state().db.lock();
    // A failed write leaves the row due, so the next pass finds it again.
    if (auto r = db->reschedule_outbox(item.attempts + 1, now + outbox_retry_delay(item.attempts), error, now, item.id);
        !r) {
        log::storage().warn("outbox: cannot reschedule item {}: {}", item.id, r.error());
    }
}

// True when the item is recorded as sent, so that the peer's next item may follow.
bool record_outcome(App& app, const OutboxItem& item, const Status& outcome) {
    if (!outcome) {
        reschedule(app, item, outcome.error());
        return false;
    }
    const std::int64_t now = app.clock().unix_now();
    bool marked = true;
    {
        auto db = app.require_state().db.lock();
        if (auto r = db->mark_outbox_sent(now, item.id); !r) {
            // The server has the message; a row left queued would post it a second time, and
            // the peer's next item would post it at once: the peer waits for the worker.
            log::storage().error("outbox: item {} was sent but cannot be marked: {}", item.id, r.error());
            marked = false;
        }
        if (auto r = db->set_message_status(item.msg_id, "sent"); !r) {
            log::storage().warn("outbox: cannot mark message {} sent: {}", item.msg_id, r.error());
        }
    }
    app.events().emit(kOutboxUpdatedEvent, Json{{"msg_id", item.msg_id}, {"status", "sent"}});
    return marked;
}

// The road an item takes decides only the log text of a failure: its first try goes as what
// it is, a try after a failure as a retry.
ForwardKind road_of(const OutboxItem& item) {
    if (item.attempts > 0) return ForwardKind::outbox_retry;
    if (item.kind == "file") return ForwardKind::file;
    if (item.kind == "sticker") return ForwardKind::sticker;
    if (item.kind == "group") return ForwardKind::group_text;
    return ForwardKind::text;
}

}  // namespace

bool deliver_next(App& app, const std::shared_ptr<MessagingServices>& services, const std::string& target) {
    if (!services->forwarder().link_up()) return false;
    if (!services->claim_peer(target)) return false;
    // Read under the claim: the row the other road last saw may be sent or cancelled by now.
    OutboxItem item;
    {
        auto db = app.require_state().db.lock();
        auto next = db->next_outbox_for(target);
        if (!next || !*next || (*next)->next_retry_at > app.clock().unix_now()) {
            if (!next) log::storage().warn("outbox: cannot read the next item of a peer: {}", next.error());
            services->release_peer(target);
            return false;
        }
        item = std::move(**next);
    }
    const ForwardKind road = road_of(item);
    std::string payload = item.payload;
    std::string type = item.content_type;
    services->forwarder().forward(road, target, std::move(payload), std::move(type),
                                  [&app, services, item](Status outcome) {
                                      const bool sent = record_outcome(app, item, outcome);
                                      services->release_peer(item.target);
                                      // The peer's next item goes once this one is in; after a
                                      // failure it waits behind this one's retry time.
                                      if (sent) deliver_next(app, services, item.target);
                                  });
    return true;
}

void outbox_pass(App& app) {
    auto services = messaging_services(app);
    const bool up = services->forwarder().link_up();
    using Listing = Result<std::vector<OutboxItem>> (Storage::*)(std::int64_t, std::int64_t);
    // A listing that fails skips the rest of the pass.
    const auto list = [&app](Listing listing, const char* what) -> std::optional<std::vector<OutboxItem>> {
        auto db = app.require_state().db.lock();
        auto listed = ((*db).*listing)(app.clock().unix_now(), kOutboxBatch);
        if (!listed) {
            log::storage().warn("outbox: cannot list {}: {}", what, listed.error());
            return std::nullopt;
        }
        return std::move(*listed);
    };
    auto due = list(&Storage::list_due_outbox, "the due items");
    if (!due) return;
    // What cannot go out now counts as a failed try.
    for (const auto& item : *due) {
        if (!up || !known_kind(item.kind)) reschedule(app, item, kOutboxOffline);
    }
    if (!up) return;
    auto heads = list(&Storage::list_due_outbox_heads, "the peers' next items");
    if (!heads) return;
    // A peer with an item on its way is skipped here: its verdict starts the next one.
    for (const auto& item : *heads) deliver_next(app, services, item.target);
}

void run_outbox_worker(App& app, const std::function<bool()>& stop) {
    for (;;) {
        app.clock().sleep_for(std::chrono::milliseconds(kOutboxPauseMs));
        if (stop && stop()) return;
        outbox_pass(app);
    }
}

void outbox_worker(App& app) { run_outbox_worker(app, nullptr); }

}  // namespace tarnik
