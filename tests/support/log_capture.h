#pragma once
// Sinks a test adds to the program's loggers for a while, and a capture of one logger's records.
//
// The loggers are written to from many threads (I/O pools, link tasks) while a test adds and
// removes its sinks. A logger's own list of sinks has no lock, so a sink is never put into it
// here: each logger holds one distributing sink from before the first test, and a test's sinks
// come and go through that one's lock, which also keeps a sink from being destroyed while a
// record is being written to it.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace tarnik::testing {

// Attaches `sink` to `logger` (log::app(), log::server() or log::storage()) while alive.
class ScopedLogSink {
public:
    ScopedLogSink(spdlog::logger& logger, spdlog::sink_ptr sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    spdlog::logger& logger_;
    spdlog::sink_ptr sink_;
};

// Captures the records of one logger while alive, as "level|text" lines.
class LogCapture {
public:
    explicit LogCapture(spdlog::logger& logger);
    std::vector<std::string> lines();

private:
    class Lines;
    std::shared_ptr<Lines> sink_;
    ScopedLogSink attached_;
};

}  // namespace tarnik::testing
