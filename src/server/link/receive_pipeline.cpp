#include "server/link/receive_pipeline.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/app.h"
#include "messaging/incoming.h"
#include "server/link/server_events.h"

namespace tarnik {
namespace {

// What the pool makes of one frame: a message ready to store, a read frame for the dispatcher,
// or nothing (a frame that does not read, an envelope that did not verify, the user's own
// message coming back).
struct Dropped {};
using Prepared = std::variant<Dropped, ReadyMessage, ServerFrame>;

// How often parked states are looked at: a typing indicator a little late is still right.
constexpr std::chrono::milliseconds kStateRelease{100};

std::size_t pool_threads(std::size_t asked) {
    if (asked > 0) return asked;
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace

struct ReceivePipeline::Core : std::enable_shared_from_this<Core> {
    Core(App& owner, asio::any_io_executor executor, Limits bounds)
        : app(owner),
          strand(asio::make_strand(executor)),
          timer(strand),
          release_timer(strand),
          guard(owner.clock()),
          limits(bounds) {}

    App& app;
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    asio::steady_timer release_timer;  // paces the states the flood guard parked
    FloodGuard guard;
    const Limits limits;

    std::atomic<std::uint64_t> pushed{0};
    std::atomic<std::size_t> backlog_frames{0};
    std::atomic<std::size_t> backlog_bytes{0};

    // Sequencer state, touched on the strand only.
    std::map<std::uint64_t, std::pair<Prepared, std::size_t>> ready;
    std::uint64_t next = 0;
    std::vector<ReadyMessage> burst;
    std::size_t burst_bytes = 0;
    std::chrono::steady_clock::time_point burst_start{};
    bool timer_armed = false;
    bool release_armed = false;
    std::atomic<bool> stopped{false};

    Prepared prepare(const std::string& text) {
        auto frame = read_server_frame(text);
        if (!frame) return Dropped{};
        DirectMessage* direct = relayed_direct_message(*frame);
        if (!direct) return std::move(*frame);
        AppState* state = app.state();
        if (!state) return Dropped{};
        const std::optional<IdentityKeyPair> identity = state->identity.get();
        const std::optional<OwnProfile> profile = state->own_profile.get();
        auto opened = open_direct_message(identity ? &*identity : nullptr, profile ? profile->public_key : std::string(),
                                          std::move(direct->envelope));
        if (!opened) return Dropped{};
        return std::move(*opened);
    }

    void done(std::size_t frames, std::size_t bytes) {
        backlog_frames -= frames;
        backlog_bytes -= bytes;
    }

    void arrived(std::uint64_t seq, Prepared item, std::size_t bytes) {
        ready.emplace(seq, std::make_pair(std::move(item), bytes));
        drain();
    }

    void flush() {
        if (timer_armed) {
            timer.cancel();
            timer_armed = false;
        }
        if (burst.empty()) return;
        std::vector<ReadyMessage> messages;
        messages.swap(burst);
        const std::size_t frames = messages.size();
        const std::size_t bytes = burst_bytes;
        burst_bytes = 0;
        store_direct_messages(app, std::move(messages));
        done(frames, bytes);
    }

    void drain() {
        for (;;) {
            auto it = ready.find(next);
            if (it == ready.end()) {
                if (burst.empty()) return;
                // Nothing more has arrived from the socket: store what there is now. Otherwise the
                // next frame is being opened; wait for it, but not past the window.
                const bool more_coming = next < pushed.load();
                if (!more_coming || std::chrono::steady_clock::now() - burst_start >= kBurstWindow) {
                    flush();
                    continue;
                }
                arm_timer();
                return;
            }
            auto [item, bytes] = std::move(it->second);
            ready.erase(it);
            ++next;
            if (auto* message = std::get_if<ReadyMessage>(&item)) {
                if (burst.empty()) burst_start = std::chrono::steady_clock::now();
                burst.push_back(std::move(*message));
                burst_bytes += bytes;
                if (burst.size() >= kBurstMessages) flush();
                continue;
            }
            // Whatever the frame is, the messages before it are stored and announced first.
            flush();
            if (auto* frame = std::get_if<ServerFrame>(&item)) {
                handle_server_event(app, std::move(*frame), &guard);
                if (guard.parked() > 0) arm_release();
            }
            done(1, bytes);
        }
    }

    void arm_release() {
        if (release_armed || stopped) return;
        release_armed = true;
        release_timer.expires_after(kStateRelease);
        release_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            self->release_armed = false;
            if (ec || self->stopped) return;
            release_parked_states(self->app, self->guard);
            if (self->guard.parked() > 0) self->arm_release();
        });
    }

    void arm_timer() {
        if (timer_armed) return;
        timer_armed = true;
        timer.expires_at(burst_start + kBurstWindow);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            self->timer_armed = false;
            // drain() stores the burst now that its window has passed.
            self->drain();
        });
    }
};

ReceivePipeline::ReceivePipeline(App& app, asio::any_io_executor executor, std::size_t threads)
    : ReceivePipeline(app, std::move(executor), threads, Limits{}) {}

ReceivePipeline::ReceivePipeline(App& app, asio::any_io_executor executor, std::size_t threads, Limits limits)
    : core_(std::make_shared<Core>(app, std::move(executor), limits)), pool_(pool_threads(threads)) {}

ReceivePipeline::~ReceivePipeline() {
    pool_.join();
    // A release timer still waiting fires once more and ends there.
    core_->stopped = true;
}

void ReceivePipeline::push(std::string frame) {
    const std::size_t bytes = frame.size();
    core_->backlog_frames += 1;
    core_->backlog_bytes += bytes;
    const std::uint64_t seq = core_->pushed.load();
    asio::post(pool_, [core = core_, seq, bytes, frame = std::move(frame)]() mutable {
        Prepared item = core->prepare(frame);
        asio::post(core->strand, [core, seq, bytes, item = std::move(item)]() mutable {
            core->arrived(seq, std::move(item), bytes);
        });
    });
    // Counted after the job exists, so the sequencer never waits for a frame not yet handed over.
    core_->pushed.store(seq + 1);
}

bool ReceivePipeline::full() const {
    return core_->backlog_frames.load() >= core_->limits.max_frames ||
           core_->backlog_bytes.load() >= core_->limits.max_bytes;
}

}  // namespace tarnik
