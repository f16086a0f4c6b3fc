/*
 * Walks the arguments from left to right into a LaunchOptions and fails at the first one it cannot
 * place, a repeated --bridge included.
 */
#include "app/cli.h"

namespace tarnik {

Result<LaunchOptions> parse_command_line(const std::vector<std::string>& args) {
    LaunchOptions out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--bridge" && out.shell != LaunchOptions::Shell::bridge) {
            out.shell = LaunchOptions::Shell::bridge;
            // An argument starting with a dash is not taken as the address, so `--bridge --help`
            // keeps the default address.
            if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) out.bridge_address = args[++i];
        } else {
            return fail("unexpected argument: " + arg);
        }
    }
    return out;
}

}  // namespace tarnik
