#pragma once
// The program's command line: `tarnik`, `tarnik --bridge [HOST:PORT]`, `tarnik --help`.
#include <string>
#include <vector>

#include "common/result.h"

namespace tarnik {

struct LaunchOptions {
    enum class Shell {
        automatic,  // the desktop shell when it is built, else the bridge on 127.0.0.1:0
        bridge,
    };
    Shell shell = Shell::automatic;
    std::string bridge_address = "127.0.0.1:0";
    bool help = false;
};

inline constexpr const char* kUsage =
    "usage: tarnik [--bridge [HOST:PORT]]\n"
    "  --bridge [HOST:PORT]  run headless behind a browser bridge on a loopback address\n"
    "                        (default 127.0.0.1:0, any free port)\n";

// `args` without the program name.
Result<LaunchOptions> parse_command_line(const std::vector<std::string>& args);

}  // namespace tarnik
