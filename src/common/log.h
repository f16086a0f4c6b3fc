#pragma once
// Loggers by module target. Records go to standard error at the level named by TARNIK_LOG
// (trace, debug, info, warn, error, off; default warn). Never log secrets, keys, tokens or
// message text.
#include <memory>

#include <spdlog/spdlog.h>

namespace tarnik::log {

// "zedizevar_lib"
spdlog::logger& app();
// "zedizevar_lib::server"
spdlog::logger& server();
// "zedizevar_lib::storage"
spdlog::logger& storage();

}  // namespace tarnik::log
