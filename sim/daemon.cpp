/*
 * Turns the command line into a running simulated reader. RunSimulator parses the options, putting
 * cards and identity straight into one Reader, then starts the control channel, the
 * pseudo-terminal and the TCP listener as requested, all on that same Reader. It prints where it
 * serves and then sleeps in short steps, writing out logged requests, until a signal handler sets
 * the stop flag. The transports and the control channel are stopped before the log is drained a
 * last time and the link is removed.
 */
#include "daemon.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control.h"
#include "transport.h"

namespace kr::sim {
namespace {

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler; the serving loop looks at it between sleeps.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

void Usage(FILE* out) {
    std::fprintf(
        out,
        "usage: kreader-sim [--pty] [--link PATH] [--tcp HOST:PORT] [--address N]\n"
        "                   [--version N] [--card KIND[:OPTIONS]]... [--log FILE] [--json]\n"
        "                   [--control SOCKET] [--line-rate BPS]\n"
        "Serves a simulated reader until interrupted.\n"
        "  --pty                  serve on a new pseudo-terminal; prints its path\n"
        "  --link PATH            also make PATH a symlink to the pseudo-terminal\n"
        "                         (e.g. a port directory entry such as ports/com7)\n"
        "  --tcp HOST:PORT        listen on a loopback address (127.0.0.0/8; port 0: any)\n"
        "  --address N            the reader's bus address (default 0)\n"
        "  --version N            the firmware version word (default 0x0107)\n"
        "  --log FILE             append a line per request received to FILE (-: stdout)\n"
        "  --json                 print where it serves as one JSON object\n"
        "  --card KIND[:OPTIONS]  put a card into the field; OPTIONS: name=value,...\n"
        "  --control SOCKET       take commands on a Unix socket, one a line: insert\n"
        "                         KIND[:OPTIONS], remove [KIND], list\n"
        "  --line-rate BPS        answer on the pseudo-terminal as at the far end of a\n"
        "                         serial line of BPS bit/s (8N1); 0: at once (default)\n"
        "Card kinds:\n");
    // "kind  help" lines, the help aligned.
    size_t width = 0;
    // Two spaces end the kind name in each string. The first pass finds the longest name and the
    // second pads to it: names of 4 and 6 letters both get a column of 6.
    for (const std::string& k : CardKinds()) width = std::max(width, k.find("  "));
    for (const std::string& k : CardKinds()) {
        const size_t gap = k.find("  ");
        std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), k.substr(0, gap).c_str(),
                     k.substr(gap + 2).c_str());
    }
}

// The fastest line a pseudo-terminal is paced as.
constexpr long kMaxLineRate = 4'000'000;

// Base 0 accepts decimal, hex and octal: "0x10" is 16 and "010" is 8. The test for an empty string
// is needed because strtol would return 0 for it with nothing left over. An overflowing number is
// clamped by strtol to a value above the limit and so refused. On failure v keeps its old value.
bool ParseInt(const char* s, int& v, long most = 0xFFFF) {
    char* end = nullptr;
    const long x = std::strtol(s, &end, 0);
    if (!*s || *end || x < 0 || x > most) return false;
    v = static_cast<int>(x);
    return true;
}

std::string gProgram = "kreader-sim";  // or "kreader sim"

// Returns the exit code, so that a caller can report and leave in one statement.
int Fail(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), msg.c_str());
    return 2;
}

std::string HexText(const Bytes& b) {
    std::string s;
    char d[4];
    for (uint8_t x : b) {
        std::snprintf(d, sizeof d, "%02X", x);
        s += d;
    }
    return s;
}

// Writes the requests received since the last call, one line each, and forgets them.
void DrainLog(Reader& reader, FILE* log) {
    // Copying and clearing under one lock means that no request can arrive between the two and be
    // lost. The slower file output happens after the lock is released.
    std::vector<LoggedRequest> requests;
    {
        std::lock_guard<std::recursive_mutex> g(reader.mutex());
        requests = reader.Requests();
        reader.ClearRequests();
    }
    for (const LoggedRequest& r : requests) {
        std::fprintf(log, "command 0x%02X address 0x%04X data %s\n", r.command, r.address,
                     HexText(r.payload).c_str());
    }
    if (!requests.empty()) std::fflush(log);
}

// A JSON string of text made of printable ASCII (paths and addresses).
std::string Quoted(const std::string& text) {
    std::string s = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') s += '\\';
        s += ch;
    }
    return s + "\"";
}

// An option missing from this list keeps its "=value" part in the comparison, so "--pty=1" matches
// nothing and is reported as unknown.
const char* const kValueOptions[] = {"--tcp",  "--link", "--address", "--version",
                                     "--card", "--log",  "--control", "--line-rate"};

}  // namespace

int RunSimulator(int argc, char** argv) {
    if (argc > 0) {
        const std::string name = argv[0];
        // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
        // name.
        gProgram = name.substr(name.find_last_of('/') + 1);
    }
    bool pty = false, json = false;
    int lineRate = 0;
    std::string tcp, link, logPath, control;
    // Declared before the control channel and the transports, so it is destroyed after them; they
    // hold references to it.
    Reader reader;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], v;
        // Both "--card=X" and "--card X" work. The split is at the first '=', so
        // "--card=KIND:name=value" still yields the value "KIND:name=value".
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        bool takesValue = false;
        for (const char* o : kValueOptions) takesValue = takesValue || name == o;
        if (takesValue) {
            if (eq != std::string::npos) {
                v = a.substr(eq + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken as it stands, even with a leading dash, which is what
                // makes "--log -" work.
                v = argv[++i];
            } else {
                return Fail(name + " needs a value (see --help)");
            }
            a = name;
        }
        int n = 0;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--tcp") {
            tcp = v;
        } else if (a == "--link") {
            link = v;
            pty = true;
        } else if (a == "--log") {
            logPath = v;
        } else if (a == "--control") {
            control = v;
        } else if (a == "--card") {
            const size_t colon = v.find(':');
            auto card =
                MakeCard(v.substr(0, colon), colon == std::string::npos ? "" : v.substr(colon + 1));
            if (!card) return Fail("--card " + v + ": " + CardError() + " (see --help)");
            // Cards add up over repeated options, whereas for the other value options the last one
            // wins.
            reader.AddCard(std::move(card));
        } else if (a == "--line-rate") {
            if (!ParseInt(v.c_str(), lineRate, kMaxLineRate)) {
                return Fail("--line-rate needs a number of bits per second from 0 to " +
                            std::to_string(kMaxLineRate) + ", not '" + v + "'");
            }
        } else if (a == "--address" || a == "--version") {
            // The default limit of 0xFFFF guarantees that the cast to 16 bits below loses nothing.
            if (!ParseInt(v.c_str(), n)) {
                return Fail(a + " needs a number from 0 to 65535, not '" + v + "'");
            }
            (a == "--address" ? reader.identity().address : reader.identity().version) =
                static_cast<uint16_t>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("unknown option " + name + " (see --help)");
        } else {
            return Fail("unexpected argument '" + a + "' (see --help)");
        }
    }
    // The control socket alone does not count, since it carries no reader traffic.
    if (!pty && tcp.empty()) return Fail("choose --pty and/or --tcp HOST:PORT (see --help)");
    if (lineRate > 0 && !pty) return Fail("--line-rate paces the pseudo-terminal: add --pty");

    FILE* log = nullptr;
    if (!logPath.empty()) {
        // Append mode keeps the lines of earlier runs, and 'e' closes the file in any program this
        // process executes.
        log = logPath == "-" ? stdout : std::fopen(logPath.c_str(), "ae");
        if (!log) return Fail("cannot open the log " + logPath + ": " + std::strerror(errno));
    }

    // Installed before anything starts, so a signal during startup is remembered: the serving loop
    // is then skipped and the normal shutdown still runs.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#ifdef SIGPIPE  // not on Windows, where a broken connection raises no signal
    std::signal(SIGPIPE, SIG_IGN);
#endif

    ControlChannel controlChannel(reader);
    // Started before any address is printed, so a script that has read one can use the control
    // socket right away. If a later step fails, the channel's destructor stops it and removes its
    // socket.
    if (!control.empty()) {
        std::string why;
        if (!controlChannel.Start(control, &why)) return Fail("--control: " + why);
    }
    PtyTransport ptyT(reader);
    TcpTransport tcpT(reader);
    std::string where;  // the JSON object's members
    if (pty) {
        ptyT.SetLineRate(lineRate);
        if (!ptyT.Start()) return Fail("cannot create a pseudo-terminal");
        if (!link.empty()) {
            std::error_code ec;
            // An error from this removal is not checked: if the old entry is still there,
            // create_symlink fails and reports it.
            std::filesystem::remove(link, ec);
            std::filesystem::create_symlink(ptyT.SlavePath(), link, ec);
            if (ec) return Fail("cannot create the link " + link + ": " + ec.message());
        }
        // Printed once the link exists: a script may use either as soon as it reads this line.
        if (!json) std::printf("%s\n", ptyT.SlavePath().c_str());
        where += "\"pty\": " + Quoted(ptyT.SlavePath());
        if (!link.empty()) where += ", \"link\": " + Quoted(link);
    }
    if (!tcp.empty()) {
        const size_t colon = tcp.rfind(':');
        int port = 0;
        if (colon == std::string::npos || !ParseInt(tcp.c_str() + colon + 1, port)) {
            return Fail("--tcp needs HOST:PORT, not '" + tcp + "'");
        }
        // A TCP reader is reached through its socket, whatever address the frame names.
        reader.AnswerAnyAddress(!pty);
        if (!tcpT.Start(tcp.substr(0, colon), port)) {
            return Fail("cannot listen on " + tcp + " (loopback addresses only)");
        }
        // Asks the transport for its address instead of repeating the option, because with port 0
        // the real port is known only after the start.
        const std::string at = tcpT.Host() + ":" + std::to_string(tcpT.Port());
        if (!json) std::printf("tcp %s\n", at.c_str());
        where += std::string(where.empty() ? "" : ", ") + "\"tcp\": " + Quoted(at);
    }
    // Printed only when everything requested has started, so a failed start leaves no JSON object
    // on the output.
    if (json) std::printf("{%s}\n", where.c_str());
    // Output to a pipe is buffered in full, so without the flush a script waiting for the address
    // would not see it while the simulator runs.
    std::fflush(stdout);
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (log) DrainLog(reader, log);
    }
    ptyT.Stop();
    tcpT.Stop();
    controlChannel.Stop();
    if (log) {
        // Picks up requests that came in after the loop's last drain, now that the transports are
        // stopped.
        DrainLog(reader, log);
        // With "--log -" the log is stdout, which was not opened here and so is left open.
        if (log != stdout) std::fclose(log);
    }
    if (!link.empty()) {
        std::error_code ec;
        // The error_code overload keeps a link that is already gone, or cannot be removed, from
        // throwing during shutdown.
        std::filesystem::remove(link, ec);
    }
    return 0;
}

}  // namespace kr::sim
