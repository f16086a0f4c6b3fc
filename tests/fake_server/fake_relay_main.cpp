// The fake relay server as a program of its own, for tests that start real programs from
// outside C++ (the browser tests' tests/e2e/programs.mjs):
//
//   fake_relay [--drop-for-offline] [--hostile=KIND[:PATH_PREFIX]]
//
// Listens on 127.0.0.1 (a free port), then prints one line
//
//   fake_relay: TARNIK_SERVER_URL=https://127.0.0.1:PORT TARNIK_WS_URL=wss://127.0.0.1:PORT/ws TARNIK_CA_FILE=/tmp/…pem
//
// which names what a program needs in its environment to use it, and serves until its
// standard input closes or it gets SIGTERM, SIGINT or SIGHUP; it then removes its CA file
// and exits with 0. Frames for a user who is offline wait for that user's next socket, as a
// real relay keeps them, unless --drop-for-offline. Users related by a direct chat or an
// accepted contact request hear each other's presence ("online" / "offline"). --hostile answers every REST request under
// PATH_PREFIX (default "/api/v1/") with a hostile reply: huge-body (48 MiB), deep-json (nested
// 100,000 deep), wrong-types, cut-off (half the body, then the connection closes) or trickle
// (one byte per second).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "fake_server.h"

int main(int argc, char** argv) {
    using tarnik::fake::Hostile;
    tarnik::fake::FakeServer::Options options;
    options.hold_for_offline = true;
    // Two users on one machine see each other come and go as with a real server.
    options.presence = true;
    Hostile hostile = Hostile::none;
    std::string hostile_prefix = "/api/v1/";
    static constexpr std::pair<const char*, Hostile> kKinds[] = {{"huge-body", Hostile::huge_body},
                                                                 {"deep-json", Hostile::deep_json},
                                                                 {"wrong-types", Hostile::wrong_types},
                                                                 {"cut-off", Hostile::cut_off},
                                                                 {"trickle", Hostile::trickle}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool known = arg == "--drop-for-offline";
        if (known) options.hold_for_offline = false;
        if (arg.rfind("--hostile=", 0) == 0) {
            std::string kind = arg.substr(10);
            if (auto colon = kind.find(':'); colon != std::string::npos) {
                hostile_prefix = kind.substr(colon + 1);
                kind.resize(colon);
            }
            for (const auto& [name, value] : kKinds) {
                if (kind == name) {
                    hostile = value;
                    known = true;
                }
            }
        }
        if (!known) {
            std::fprintf(stderr,
                         "fake_relay: unknown argument %s\nusage: fake_relay [--drop-for-offline] "
                         "[--hostile=huge-body|deep-json|wrong-types|cut-off|trickle[:PATH_PREFIX]]\n",
                         argv[i]);
            return 2;
        }
    }

    // Every thread, the server's included, inherits the blocked set: the signals are taken
    // by sigwait below and nowhere else.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, s);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    int code = 0;
    {
        tarnik::fake::FakeServer server(options);
        server.set_hostile(hostile, hostile_prefix);
        std::printf("fake_relay: TARNIK_SERVER_URL=%s TARNIK_WS_URL=%s TARNIK_CA_FILE=%s\n", server.rest_url().c_str(),
                    server.ws_url().c_str(), server.ca_file().c_str());
        std::fflush(stdout);

        // The end of standard input (the test that started us is gone) stops us like SIGTERM.
        std::thread([] {
            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();

        int received = 0;
        if (sigwait(&stop_signals, &received) != 0) code = 1;
    }
    std::fflush(stdout);
    // The stdin reader may still be blocked in read(): leave without waiting for it.
    std::_Exit(code);
}
