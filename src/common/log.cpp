/*
 * Builds a logger on the first call for its name and returns that same one afterwards; those built
 * here share one standard-error sink, and the level is read from the environment just once, at
 * creation.
 */
#include "common/log.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>

namespace tarnik::log {
namespace {

std::shared_ptr<spdlog::logger> make(const char* name) {
    // Loggers may already exist when a test registered its own sink under the same name.
    if (auto existing = spdlog::get(name)) return existing;
    static auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    spdlog::level::level_enum level = spdlog::level::warn;
    // spdlog turns a name it does not know into `off`, so a misspelt TARNIK_LOG silences the
    // logger.
    if (const char* env = std::getenv("TARNIK_LOG"); env && *env) level = spdlog::level::from_str(env);
    logger->set_level(level);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace

spdlog::logger& app() {
    static auto logger = make("zedizevar_lib");
    return *logger;
}

spdlog::logger& server() {
    static auto logger = make("zedizevar_lib::server");
    return *logger;
}

spdlog::logger& storage() {
    static auto logger = make("zedizevar_lib::storage");
    return *logger;
}

}  // namespace tarnik::log
