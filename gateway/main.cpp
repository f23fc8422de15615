// SPDX-License-Identifier: MIT
// kreader-gateway: card events and reader commands on an MQTT broker.
#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "gateway.h"
#include "log.h"

namespace gw {

// The text is cut to 1023 characters by the fixed buffer, never overrun. The line goes out in one
// fprintf call, and stdio locks the stream for each call, so lines logged by several threads do
// not mix.
void Log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "kreader-gateway: %s\n", line);
}

}  // namespace gw

namespace {

void Usage(FILE* to) {
    std::fputs(
        "Usage: kreader-gateway --config FILE\n"
        "Serve contactless-card readers over an MQTT broker: card events on\n"
        "kreader/SITE/READER/card, reader and gateway status, and commands on\n"
        "kreader/SITE/READER/cmd. The TOML file names the broker, the site, the gateway and\n"
        "its readers (see kreader-gateway(1) and docs/gateway.md).\n"
        "\n"
        "Options:\n"
        "  --config FILE   the configuration file\n"
        "  --check         read the configuration, say whether it is good, and exit\n"
        "  --help          show this help and exit\n"
        "  --version       show the version and exit\n"
        "\n"
        "Exit status: 0 after SIGTERM or SIGINT, 1 when the state directory or the password\n"
        "file cannot be used, 2 for a bad command line or configuration.\n",
        to);
}

}  // namespace

// Arguments are taken from left to right, and --help or --version ends the run at once, before
// later arguments are looked at. Exit status 2 covers both a bad command line and a configuration
// that does not load.
int main(int argc, char** argv) {
    std::string config;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            Usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("kreader-gateway %s\n", KREADER_VERSION_STRING);
            return 0;
        }
        if (a == "--check") {
            // Only noted here, so that --check works before or after --config.
            check = true;
        } else if (a == "--config" && i + 1 < argc) {
            // The last --config given wins. One with nothing after it fails the bounds test above
            // and is reported as an unknown argument.
            config = argv[++i];
        } else if (a.rfind("--config=", 0) == 0) {
            // 9 is the length of "--config=": "--config=gw.toml" gives "gw.toml", and an empty
            // value is refused below.
            config = a.substr(9);
        } else {
            std::fprintf(stderr, "kreader-gateway: unknown argument '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (config.empty()) {
        std::fprintf(stderr, "kreader-gateway: --config FILE is needed (see --help)\n");
        return 2;
    }
    gw::Config c;
    std::string why;
    if (!gw::LoadConfig(config, c, &why)) {
        std::fprintf(stderr, "kreader-gateway: %s: %s\n", config.c_str(), why.c_str());
        return 2;
    }
    // Ends before the Gateway is constructed, so a check does not open the event queue.
    if (check) {
        std::printf("%s: good, %zu reader(s)\n", config.c_str(), c.readers.size());
        return 0;
    }
    // The main thread takes SIGTERM and SIGINT with sigtimedwait; every other thread, started
    // below, inherits the mask. A broken connection is an error code, not a signal.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A blocked signal stays pending, so a SIGTERM during the start waits to be taken instead of
    // killing the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    gw::Gateway g(std::move(c));
    return g.Run();
}
