// A test's log capture comes and goes while other threads of the program log: a record is
// either captured whole or not at all, and a capture never outlives its sink.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/log.h"
#include "support/log_capture.h"

namespace tarnik::testing {
namespace {

TEST(LogCaptureTest, CapturesComeAndGoWhileOtherThreadsLog) {
    auto& logger = log::server();
    const auto level = logger.level();
    logger.set_level(spdlog::level::info);
    // The records are for the captures alone, not for the test's output.
    std::vector<spdlog::sink_ptr> quieted;
    for (const auto& sink : logger.sinks()) {
        if (std::dynamic_pointer_cast<spdlog::sinks::stderr_sink_mt>(sink)) {
            sink->set_level(spdlog::level::off);
            quieted.push_back(sink);
        }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&] {
            while (!stop.load()) logger.info("background record");
        });
    }
    std::size_t seen = 0;
    for (int round = 0; round < 300; ++round) {
        LogCapture capture(logger);
        logger.warn("round {}", round);
        const auto lines = capture.lines();
        for (const auto& line : lines) {
            EXPECT_TRUE(line == "info|background record" || line.starts_with("warning|round ")) << line;
        }
        seen += lines.size();
    }
    stop = true;
    for (auto& w : writers) w.join();
    logger.set_level(level);
    for (const auto& sink : quieted) sink->set_level(spdlog::level::trace);
    EXPECT_GE(seen, 300u);
}

}  // namespace
}  // namespace tarnik::testing
