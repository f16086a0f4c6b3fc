#include "messaging/delivery.h"

#include <chrono>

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

bool MessagingServices::claim(std::int64_t outbox_id) {
    std::lock_guard lock(mutex_);
    return in_flight_.insert(outbox_id).second;
}

void MessagingServices::release(std::int64_t outbox_id) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(outbox_id);
}

bool MessagingServices::claimed(std::int64_t outbox_id) {
    std::lock_guard lock(mutex_);
    return in_flight_.count(outbox_id) > 0;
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

void record_outcome(App& app, const OutboxItem& item, const Status& outcome) {
    if (!outcome) {
        reschedule(app, item, outcome.error());
        return;
    }
    const std::int64_t now = app.clock().unix_now();
    {
        auto db = app.require_state().db.lock();
        if (auto r = db->mark_outbox_sent(now, item.id); !r) {
            // The server has the message; a row left queued would post it a second time.
            log::storage().error("outbox: item {} was sent but cannot be marked: {}", item.id, r.error());
        }
        if (auto r = db->set_message_status(item.msg_id, "sent"); !r) {
            log::storage().warn("outbox: cannot mark message {} sent: {}", item.msg_id, r.error());
        }
    }
    app.events().emit(kOutboxUpdatedEvent, Json{{"msg_id", item.msg_id}, {"status", "sent"}});
}

}  // namespace

bool start_delivery(App& app, const std::shared_ptr<MessagingServices>& services, const OutboxItem& listed,
                    ForwardKind kind) {
    if (!services->claim(listed.id)) return false;
    // Read the row again under the claim: the other road may have finished with it between
    // its listing and now (sent, rescheduled or cancelled).
    OutboxItem item;
    {
        auto db = app.require_state().db.lock();
        auto row = db->get_outbox_item(listed.id);
        if (!row || !*row || (*row)->status != "queued" || (*row)->next_retry_at > app.clock().unix_now()) {
            services->release(listed.id);
            return false;
        }
        item = std::move(**row);
    }
    std::string target = item.target;
    std::string payload = item.payload;
    std::string type = item.content_type;
    services->forwarder().forward(kind, std::move(target), std::move(payload), std::move(type),
                                  [&app, services, item](Status outcome) {
                                      record_outcome(app, item, outcome);
                                      services->release(item.id);
                                  });
    return true;
}

void outbox_pass(App& app) {
    auto services = messaging_services(app);
    std::vector<OutboxItem> due;
    {
        auto db = app.require_state().db.lock();
        auto listed = db->list_due_outbox(app.clock().unix_now(), kOutboxBatch);
        if (!listed) {
            log::storage().warn("outbox: cannot list due items: {}", listed.error());
            return;
        }
        due = std::move(*listed);
    }
    for (const auto& item : due) {
        // On its way already: its own verdict decides what happens to it.
        if (services->claimed(item.id)) continue;
        if (!known_kind(item.kind) || !services->forwarder().link_up()) {
            reschedule(app, item, kOutboxOffline);
            continue;
        }
        start_delivery(app, services, item, ForwardKind::outbox_retry);
    }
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
