#include "support/log_capture.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "common/log.h"

namespace tarnik::testing {
namespace {

using Hub = spdlog::sinks::dist_sink_mt;

// Built while the program starts, before main and so before any thread that could log: the
// one time each logger's own list of sinks changes.
std::map<const spdlog::logger*, std::shared_ptr<Hub>>& hubs() {
    static auto* made = [] {
        auto* m = new std::map<const spdlog::logger*, std::shared_ptr<Hub>>;
        for (spdlog::logger* logger : {&log::app(), &log::server(), &log::storage()}) {
            auto hub = std::make_shared<Hub>();
            logger->sinks().push_back(hub);
            (*m)[logger] = hub;
        }
        return m;
    }();
    return *made;
}

[[maybe_unused]] const bool hubs_ready = (hubs(), true);

Hub& hub_of(const spdlog::logger& logger) {
    auto it = hubs().find(&logger);
    if (it == hubs().end()) throw std::logic_error("ScopedLogSink: not one of the program's loggers");
    return *it->second;
}

}  // namespace

ScopedLogSink::ScopedLogSink(spdlog::logger& logger, spdlog::sink_ptr sink) : logger_(logger), sink_(std::move(sink)) {
    hub_of(logger_).add_sink(sink_);
}

ScopedLogSink::~ScopedLogSink() { hub_of(logger_).remove_sink(sink_); }

// Keeps each record as one "level|text" line; read under the same lock the writers take.
class LogCapture::Lines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    Lines() { set_pattern_("%l|%v"); }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture(spdlog::logger& logger)
    : sink_(std::make_shared<Lines>()), attached_(logger, sink_) {}

std::vector<std::string> LogCapture::lines() { return sink_->copy(); }

}  // namespace tarnik::testing
