// The desktop window's call engine, both ends of a call in one process over loopback with the
// test sources (640x480 at 30 frames a second, a tone): how long a call takes from the
// callee's accept to the first picture on each side, the processor time a call costs, and the
// process's memory while it runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/peer_connection.h"

namespace tarnik::media {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct End {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<IceCandidate> candidates;
    std::size_t sent = 0;
    std::optional<Clock::time_point> first_frame;
    std::unique_ptr<PeerConnection> pc;

    void open() {
        PeerEvents events;
        events.candidate = [this](const IceCandidate& c) {
            std::lock_guard lock(mutex);
            candidates.push_back(c);
        };
        events.video_frame = [this](VideoFrame) {
            std::lock_guard lock(mutex);
            if (!first_frame) first_frame = Clock::now();
            changed.notify_all();
        };
        pc = std::move(*make_peer_connection(PeerOptions{MediaDevices{true}, ""}, std::move(events)));
    }

    void trickle_to(End& to) {
        std::vector<IceCandidate> fresh;
        {
            std::lock_guard lock(mutex);
            fresh.assign(candidates.begin() + static_cast<long>(sent), candidates.end());
            sent = candidates.size();
        }
        for (const auto& c : fresh) (void)to.pc->add_ice_candidate(c);
    }
};

template <class T, class Start>
T await(Start start) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> out;
    start([&](T r) {
        std::lock_guard lock(m);
        out = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return out.has_value(); });
    return std::move(*out);
}

// The caller has offered; the callee accepts at the returned time. Both then see pictures.
Clock::time_point call(End& caller, End& callee) {
    caller.open();
    callee.open();
    (void)caller.pc->add_track(CaptureSource::camera);
    (void)caller.pc->add_track(CaptureSource::microphone);
    auto offer = *await<Result<SessionDescription>>([&](DescriptionDone d) { caller.pc->create_offer(d); });
    await<Status>([&](StatusDone d) { caller.pc->set_local_description(offer, d); });

    const auto accepted = Clock::now();
    (void)callee.pc->add_track(CaptureSource::camera);
    (void)callee.pc->add_track(CaptureSource::microphone);
    await<Status>([&](StatusDone d) { callee.pc->set_remote_description(offer, d); });
    auto answer = *await<Result<SessionDescription>>([&](DescriptionDone d) { callee.pc->create_answer(d); });
    await<Status>([&](StatusDone d) { callee.pc->set_local_description(answer, d); });
    await<Status>([&](StatusDone d) { caller.pc->set_remote_description(answer, d); });
    for (;;) {
        caller.trickle_to(callee);
        callee.trickle_to(caller);
        std::lock_guard a(caller.mutex);
        std::lock_guard b(callee.mutex);
        if (caller.first_frame && callee.first_frame) break;
        std::this_thread::sleep_for(5ms);
    }
    return accepted;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// From the callee's accept to the first picture on both sides.
void BM_CallSetUp(benchmark::State& state) {
    double to_callee = 0, to_caller = 0;
    for (auto _ : state) {
        End caller, callee;
        const auto accepted = call(caller, callee);
        const double both = seconds(std::max(*caller.first_frame, *callee.first_frame) - accepted);
        to_callee += seconds(*callee.first_frame - accepted);
        to_caller += seconds(*caller.first_frame - accepted);
        state.SetIterationTime(both);
        caller.pc->close();
        callee.pc->close();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_frame_at_callee_s"] = to_callee / n;
    state.counters["first_frame_at_caller_s"] = to_caller / n;
}
BENCHMARK(BM_CallSetUp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One call running for a few seconds: the processor time of one end (half of what both ends
// in this process use), as a share of one core, and the memory of the process.
void BM_CallRunning(benchmark::State& state) {
    for (auto _ : state) {
        End caller, callee;
        call(caller, callee);
        std::this_thread::sleep_for(1s);  // past the start-up
        const double cpu_start = cpu_seconds();
        const auto wall_start = Clock::now();
        std::this_thread::sleep_for(5s);
        const double cpu = cpu_seconds() - cpu_start;
        const double wall = seconds(Clock::now() - wall_start);
        state.SetIterationTime(wall);
        state.counters["cpu_percent_per_end"] = 100.0 * cpu / wall / 2.0;
        state.counters["rss_during_call_mb"] = rss_mb();
        caller.pc->close();
        callee.pc->close();
    }
}
BENCHMARK(BM_CallRunning)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarnik::media

BENCHMARK_MAIN();
