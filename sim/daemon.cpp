#include "daemon.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport.h"

namespace kr::sim {
namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: kreader-sim [--pty] [--link PATH] [--tcp HOST:PORT] [--address N]\n"
                 "                   [--version N] [--card KIND[:OPTIONS]]...\n"
                 "Serves a simulated reader until interrupted.\n"
                 "  --pty            serve on a new pseudo-terminal; prints its path\n"
                 "  --link PATH      also make PATH a symlink to the pseudo-terminal\n"
                 "                   (e.g. a port directory entry such as ports/com7)\n"
                 "  --tcp HOST:PORT  listen on a loopback address (127.0.0.0/8)\n"
                 "  --address N      the reader's bus address (default 0)\n"
                 "  --version N      the firmware version word (default 0x0107)\n"
                 "  --card KIND      put a card into the field; kinds:\n");
    for (const std::string& k : CardKinds()) std::fprintf(out, "                     %s\n", k.c_str());
}

bool ParseInt(const char* s, int& v) {
    char* end = nullptr;
    const long x = std::strtol(s, &end, 0);
    if (!*s || *end || x < 0 || x > 0xFFFF) return false;
    v = static_cast<int>(x);
    return true;
}

int Fail(const std::string& msg) {
    std::fprintf(stderr, "kreader-sim: %s\n", msg.c_str());
    return 2;
}

}  // namespace

int RunSimulator(int argc, char** argv) {
    bool pty = false;
    std::string tcp, link;
    Reader reader;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--tcp" || a == "--link" || a == "--address" || a == "--version" ||
                   a == "--card") {
            const char* v = value();
            if (!v) return Fail(a + " needs a value");
            int n = 0;
            if (a == "--tcp") {
                tcp = v;
            } else if (a == "--link") {
                link = v;
                pty = true;
            } else if (a == "--card") {
                const std::string kind = v;
                const size_t colon = kind.find(':');
                auto card = MakeCard(kind.substr(0, colon),
                                     colon == std::string::npos ? "" : kind.substr(colon + 1));
                if (!card) return Fail("unknown card kind: " + kind);
                reader.AddCard(std::move(card));
            } else if (!ParseInt(v, n)) {
                return Fail(a + " needs a number from 0 to 65535");
            } else if (a == "--address") {
                reader.identity().address = static_cast<uint16_t>(n);
            } else {
                reader.identity().version = static_cast<uint16_t>(n);
            }
        } else {
            Usage(stderr);
            return Fail("unknown option: " + a);
        }
    }
    if (!pty && tcp.empty()) return Fail("choose --pty and/or --tcp HOST:PORT (see --help)");

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    PtyTransport ptyT(reader);
    TcpTransport tcpT(reader);
    if (pty) {
        if (!ptyT.Start()) return Fail("cannot create a pseudo-terminal");
        if (!link.empty()) {
            ::unlink(link.c_str());
            if (::symlink(ptyT.SlavePath().c_str(), link.c_str()) != 0) {
                return Fail("cannot create the link " + link);
            }
        }
        // Printed once the link exists: a script may use either as soon as it reads this line.
        std::printf("%s\n", ptyT.SlavePath().c_str());
    }
    if (!tcp.empty()) {
        const size_t colon = tcp.rfind(':');
        int port = 0;
        if (colon == std::string::npos || !ParseInt(tcp.c_str() + colon + 1, port)) {
            return Fail("--tcp needs HOST:PORT");
        }
        // A TCP reader is reached through its socket, whatever address the frame names.
        reader.AnswerAnyAddress(!pty);
        if (!tcpT.Start(tcp.substr(0, colon), port)) {
            return Fail("cannot listen on " + tcp + " (loopback addresses only)");
        }
        std::printf("tcp %s:%d\n", tcpT.Host().c_str(), tcpT.Port());
    }
    std::fflush(stdout);
    while (!gStop) ::usleep(50 * 1000);
    ptyT.Stop();
    tcpT.Stop();
    if (!link.empty()) ::unlink(link.c_str());
    return 0;
}

}  // namespace kr::sim
