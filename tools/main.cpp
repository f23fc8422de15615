// SPDX-License-Identifier: MIT
// kreader [OPTIONS] COMMAND [SUBCOMMAND] [ARGS...]: the global options, help, dispatch to the
// registered commands, and the link opened around the commands that talk to a reader.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon.h"
#include "kreader.h"
#include "tool.h"

#ifndef KREADER_PROJECT_VERSION
// Used when the build does not define a version.
#define KREADER_PROJECT_VERSION "unknown"
#endif

namespace kr::tool {
namespace {

// Registrars in other source files run before main in an order C++ does not fix. A static inside
// the function is built at the first call, so it exists whichever registrar comes first; a
// namespace-level vector might not yet. Steps works the same way.
std::vector<Command>& Registry() {
    static std::vector<Command> c;
    return c;
}
std::vector<DemoStep>& Steps() {
    static std::vector<DemoStep> s;
    return s;
}

// One row of the table that drives both the parsing in Run and the help text. A new option needs a
// row here and a branch in Apply: without the branch it would be accepted and do nothing, without
// the row it would be refused as unknown.
struct GlobalOption {
    const char* name;
    const char* value;  // null for a flag
    const char* help;
    bool link;  // listed under "Link options"
};

const GlobalOption kGlobalOptions[] = {
    {"--port", "N", "serial port N (port directory entry comN, else /dev/ttyS<N-1>)", true},
    {"--device", "PATH", "serial device by path", true},
    {"--baud", "B", "bit rate (default 19200)", true},
    {"--hid", nullptr, "USB HID readers (vendor 0x0471, product 0x114A); watch, serve: --hid all",
     true},
    {"--product", "P", "USB HID readers with this product number (implies --hid)", true},
    {"--tcp", "HOST:PORT", "a networked reader (watch: once per reader)", true},
    {"--reader", "N", "the reader's address (default 0; on TCP/IP the connection's ReaderID)",
     true},
    {"--json", nullptr, "results as JSON, one object per line (also after the command)", false},
    {"--trace", nullptr, "trace every frame to stderr (--trace=FILE: append to FILE)", false},
    {"--trace-file", "FILE", "trace every frame, appended to FILE", false},
    {"--version", nullptr, "print the tool's and the library's version", false},
    {"--help", nullptr, "this help; 'kreader COMMAND --help' for a command's own", false},
    {"--help-all", nullptr, "this help and every command's", false},
};

std::string Label(const GlobalOption& o) {
    return std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
}

// Help within 80 columns, laid out as kreader-sim's (sim/daemon.h): tables align their
// descriptions after the widest form that leaves them room, longer texts are filled.
void Table(FILE* out, const std::vector<sim::HelpRow>& rows) {
    std::fputs(sim::HelpTable(rows).c_str(), out);
}

// A text of paragraphs (separated by a blank line), each filled within 80 columns.
void Text(FILE* out, const std::string& text) {
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find("\n\n", at), text.size());
        if (at) std::fputs("\n", out);
        std::fputs(sim::FillHelp("", text.substr(at, end - at), 0).c_str(), out);
        at = end + 2;
    }
}

// "usage: kreader [OPTIONS] FORM", continued under the form's first argument.
void UsageLine(const std::string& name, const std::string& args) {
    const std::string first = "usage: kreader [OPTIONS] " + name + " ";
    std::fputs(sim::FillHelp(first, args, first.size(), true).c_str(), stdout);
}

void Usage(FILE* out) {
    std::fprintf(out, "usage: kreader [OPTIONS] COMMAND [ARGS...]\n");
    for (const bool link : {true, false}) {
        std::fprintf(out, link ? "Link options:\n" : "Other options:\n");
        std::vector<sim::HelpRow> rows;
        for (const GlobalOption& o : kGlobalOptions)
            if (o.link == link) rows.push_back({Label(o), o.help});
        Table(out, rows);
    }
    std::fprintf(out, "Commands:\n");
    std::vector<sim::HelpRow> rows;
    for (const Command& c : Registry()) rows.push_back({c.name, c.summary});
    Table(out, rows);
    Text(out,
         "The link options and the trace may also follow the command. Exit code 0 when "
         "everything asked for succeeded, 1 when an operation failed, 2 when the arguments were "
         "refused (nothing was sent then).");
}

int CommandHelp(const Command& c, const Subcommand* s) {
    const std::string shared = c.args && *c.args ? c.args : "";
    auto join = [](const std::string& x, const std::string& y) {
        return x.empty() ? y : y.empty() ? x : x + " " + y;
    };
    if (s) {
        UsageLine(std::string(c.name) + " " + s->name, join(s->args, shared));
        Text(stdout, s->summary);
        if (c.details) Text(stdout, c.details);
        return kExitOk;
    }
    if (c.subs.empty()) {
        UsageLine(c.name, shared);
        Text(stdout, c.summary);
    } else {
        UsageLine(c.name, join("SUBCOMMAND [ARGS...]", shared));
        Text(stdout, c.summary);
        std::vector<sim::HelpRow> rows;
        for (const Subcommand& sub : c.subs) {
            const std::string name = std::string(c.name) + " " + sub.name;
            rows.push_back({join(name, sub.args), sub.summary, 2 + name.size() + 1});
        }
        Table(stdout, rows);
    }
    if (c.details) Text(stdout, c.details);
    return kExitOk;
}

// This help, then every command's: what the manual page's command list is made of.
int HelpAll() {
    Usage(stdout);
    for (const Command& c : Registry()) {
        std::fputs("\n", stdout);
        CommandHelp(c, nullptr);
    }
    return kExitOk;
}

std::string SubcommandNames(const Command& c) {
    std::string s;
    for (size_t i = 0; i < c.subs.size(); ++i) {
        // The separator goes before each name but the first, and the last one gets " or ": "init,
        // balance, debit or record".
        if (i) s += i + 1 == c.subs.size() ? " or " : ", ";
        s += c.subs[i].name;
    }
    return s;
}

int Version(bool json) {
    if (json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("tool", KREADER_PROJECT_VERSION)
                 .Set("library", KR_GetDLLVersion()));
    } else {
        std::printf("kreader %s (library version %d)\n", KREADER_PROJECT_VERSION,
                    KR_GetDLLVersion());
    }
    return kExitOk;
}

// Finds the IPv4 address of --tcp's host (the library takes four numbers): "" when found, else
// why not: the host is an IPv6 address, has only IPv6 addresses, or does not resolve (the
// resolver's reason).
std::string ResolveHost(const std::string& given, std::string& address);

std::string ResolveTcpHost(LinkOptions& o) {
    std::string refused = ResolveHost(o.tcpHost, o.tcpAddress);
    for (LinkOptions::Tcp& t : o.moreTcp)
        if (refused.empty()) refused = ResolveHost(t.host, t.address);
    return refused;
}

std::string ResolveHost(const std::string& given, std::string& address) {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return "--tcp: cannot start Windows Sockets to resolve " + given;
#endif
    std::string host = given;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string why = "; the library reaches readers over IPv4 only";
    // An IPv6 literal, also one that maps an IPv4 address (resolvers differ on those).
    in6_addr literal{};
    if (inet_pton(AF_INET6, host.c_str(), &literal) == 1) {
        return "--tcp: " + host + " is an IPv6 address" + why;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc == 0 && found) {
        char text[INET_ADDRSTRLEN] = "";
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
        freeaddrinfo(found);
        if (!ok) return "--tcp: cannot resolve " + host;
        address = text;
        return "";
    }
    hints.ai_family = AF_UNSPEC;
    bool v6 = false;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        for (const addrinfo* p = found; p; p = p->ai_next) v6 = v6 || p->ai_family == AF_INET6;
        freeaddrinfo(found);
    }
    if (v6) return "--tcp: " + host + " has only IPv6 addresses" + why;
    std::string reason = gai_strerror(rc);  // Windows ends it in ". "
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
    return "--tcp: cannot resolve " + host + ": " + reason;
}

// What to say when the link cannot be opened and the error channel has no text.
std::string CannotOpen(const LinkOptions& o) {
    if (!o.tcpHost.empty()) {
        return "cannot connect to " + o.tcpAddress + ":" + std::to_string(o.tcpPort);
    }
    if (o.hid) {
        char b[96];
        std::snprintf(b, sizeof b, "no USB HID reader found (vendor 0x0471, product 0x%04X)",
                      o.product >= 0 ? o.product : 0x114A);
        return b;
    }
    if (!o.device.empty()) return "cannot open " + o.device;
    return "cannot open serial port " + std::to_string(o.port);
}

// Connects the further --tcp readers of a command that watches several; false with the error
// printed when one does not connect or shares a ReaderID with another (the library tells TCP
// readers apart by the last two numbers of their address).
bool OpenMoreTcp(LinkOptions& o) {
    for (const LinkOptions::Tcp& t : o.moreTcp) {
        const std::string name = t.host + ":" + std::to_string(t.port);
        const int id = KR_TCPIPConnectReader(t.address.c_str(), t.port);
        if (id < 0) {
            char text[256] = "";
            Error(KR_GetLastErrorText(text, sizeof text) > 0
                      ? text
                      : "cannot connect to " + t.address + ":" + std::to_string(t.port));
            return false;
        }
        for (const LinkOptions::Reader& r : o.readers) {
            if (r.readerId == id) {
                Error(name + " and " + r.name + " share the ReaderID " + std::to_string(id) +
                      " (the third address number x 256 + the fourth): give each reader an "
                      "address of its own, such as 127.0.0.2 and 127.0.0.3");
                return false;
            }
        }
        o.readers.push_back({name, id});
    }
    return true;
}

// --hid all: every listed USB HID reader by its address; false with the error printed when one
// does not tell its address or two tell the same.
bool ListHidReaders(LinkOptions& o) {
    int ids[256];
    const int n = std::min(KR_USBHIDListReaders(ids, 256), 256);
    for (int i = 0; i < n; ++i) {
        const std::string name = "USB HID reader " + std::to_string(i + 1);
        if (ids[i] <= 0) {
            Error(name + " did not tell its address: it cannot be told apart from the others");
            return false;
        }
        for (const LinkOptions::Reader& r : o.readers) {
            if (r.readerId == ids[i]) {
                Error(name + " and " + r.name + " have the same address " + std::to_string(ids[i]) +
                      ": give each its own (kreader id --set)");
                return false;
            }
        }
        o.readers.push_back({name, ids[i]});
    }
    return true;
}

bool Open(LinkOptions& o) {
    bool ok;
    if (!o.tcpHost.empty()) {
        const int id = KR_TCPIPConnectReader(o.tcpAddress.c_str(), o.tcpPort);
        ok = id >= 0;
        if (ok && !o.readerGiven) o.readerId = id;
        if (ok) {
            o.readers = {{o.tcpHost + ":" + std::to_string(o.tcpPort), o.readerId}};
            if (!OpenMoreTcp(o)) {
                KR_TCPIPDisConnetAllReader();
                return false;
            }
            return true;
        }
    } else if (o.hid) {
        ok = (o.product >= 0 ? KR_USBHIDInitialEx(o.product) : KR_USBHIDInitial()) == 1;
        if (ok && o.hidAll) {
            if (!ListHidReaders(o)) {
                KR_USBHIDFree();
                return false;
            }
            return true;
        }
        if (ok) o.readers = {{"USB HID reader", o.readerId}};
    } else if (!o.device.empty()) {
        ok = KR_ComInitialByName(o.device.c_str(), o.baud) == 1;
    } else {
        ok = KR_ComInitial(o.port, o.baud) == 1;
    }
    if (ok) {
        if (o.readers.empty())
            o.readers = {
                {o.device.empty() ? "port " + std::to_string(o.port) : o.device, o.readerId}};
        return true;
    }
    // The library names the device and the system's reason; older builds may leave it empty.
    char text[256] = "";
    Error(KR_GetLastErrorText(text, sizeof text) > 0 ? text : CannotOpen(o));
    return false;
}

void CloseLink(const LinkOptions& o) {
    if (!o.tcpHost.empty()) {
        KR_TCPIPDisConnetAllReader();
    } else if (o.hid) {
        KR_USBHIDFree();
    } else {
        // A port given by number and a device given by path are both closed by this call.
        KR_ComFree();
    }
}

// Reports refused arguments on stderr and returns the exit code for it, so callers can return it
// directly. It must be used only before anything is sent, as the help text promises for exit code
// 2.
int Usage(const std::string& message) {
    std::fprintf(stderr, "kreader: %s\n", message.c_str());
    return kExitUsage;
}

// Applies one global option; an error message when it is refused.
std::string Apply(Context& c, const std::string& name, const std::string& v, std::string& trace,
                  bool& version) {
    long long n = 0;
    LinkOptions& l = c.link;
    if (name == "--json") {
        c.json = true;
    } else if (name == "--version") {
        version = true;
    } else if (name == "--trace" || name == "--trace-file") {
        trace = name == "--trace" && v.empty() ? "stderr" : v;
    } else if (name == "--hid") {
        l.hid = true;
    } else if (name == "--device") {
        l.device = v;
    } else if (name == "--tcp") {
        const size_t colon = v.rfind(':');
        if (colon == std::string::npos || colon == 0 ||
            !ParseInt(v.substr(colon + 1), 1, 0xFFFF, n)) {
            return "--tcp needs HOST:PORT (a port from 1 to 65535), not '" + v + "'";
        }
        if (!l.tcpHost.empty()) {
            l.moreTcp.push_back({v.substr(0, colon), "", static_cast<int>(n)});
        } else {
            l.tcpHost = v.substr(0, colon);
            l.tcpPort = static_cast<int>(n);
        }
    } else if (name == "--product") {
        if (!ParseInt(v, 0, 0xFFFF, n))
            return "--product needs a number from 0 to 0xFFFF, not '" + v + "'";
        l.product = static_cast<int>(n);
        l.hid = true;
    } else if (name == "--port") {
        if (!ParseInt(v, 1, 255, n)) return "--port needs a number from 1 to 255, not '" + v + "'";
        l.port = static_cast<int>(n);
    } else if (name == "--baud") {
        if (!ParseInt(v, 50, 4000000, n))
            return "--baud needs a bit rate from 50 to 4000000, not '" + v + "'";
        l.baud = static_cast<int>(n);
    } else if (name == "--reader") {
        if (!ParseInt(v, 0, 0xFFFF, n))
            return "--reader needs a number from 0 to 0xFFFF, not '" + v + "'";
        l.readerId = static_cast<int>(n);
        l.readerGiven = true;
    }
    return "";
}

const GlobalOption* FindGlobal(const std::string& name) {
    for (const GlobalOption& g : kGlobalOptions)
        if (name == g.name) return &g;
    return nullptr;
}

// The global options given, so that one given twice (before and after the command) is refused.
struct GlobalParse {
    explicit GlobalParse(Context& c) : ctx(c) {}
    Context& ctx;
    std::string trace;
    bool version = false;
    std::vector<std::string> seen;

    // Reads the option at argv[i] (and its value, advancing i); an error message when refused.
    std::string Take(const GlobalOption& o, int argc, char** argv, int& i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        std::string value;
        if (eq != std::string::npos) {
            // --trace=FILE is the one flag with an optional value.
            if (!o.value && name != "--trace") return name + " takes no value";
            value = a.substr(eq + 1);
            if (value.empty()) return name + " needs a value";
        } else if (o.value) {
            if (i + 1 >= argc) return name + " needs a value (" + o.value + ")";
            value = argv[++i];
        }
        // --hid all: every USB HID reader (for the commands that watch several).
        if (name == "--hid" && eq == std::string::npos && i + 1 < argc &&
            std::strcmp(argv[i + 1], "all") == 0) {
            ++i;
            ctx.link.hidAll = true;
        }
        // Flags may repeat harmlessly; an option with a value (or the trace) may not. --tcp may
        // repeat for a command that watches several readers (checked once the command is known).
        const bool repeatable = name == "--json" || name == "--hid" || name == "--tcp";
        const std::string key = name == "--trace-file" ? "--trace" : name;
        if (!repeatable) {
            for (const std::string& s : seen)
                if (s == key)
                    return name == key ? name + " is given twice" : "the trace is given twice";
            seen.push_back(key);
        }
        return Apply(ctx, name, value, trace, version);
    }
};

int Run(int argc, char** argv) {
    Context ctx;
    GlobalParse globals(ctx);
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return kExitOk;
        }
        if (a == "--help-all") return HelpAll();
        const std::string name = a.substr(0, a.find('='));
        const GlobalOption* o = FindGlobal(name);
        if (!o) return Usage("unknown option " + name + " (see kreader --help)");
        const std::string refused = globals.Take(*o, argc, argv, i);
        if (!refused.empty()) return Usage(refused);
    }
    const LinkOptions& l = ctx.link;
    auto links = [&l] { return (!l.device.empty()) + (l.port > 0) + l.hid + (!l.tcpHost.empty()); };
    const char* const kOneLink = "choose one link: --port, --device, --hid (--product) or --tcp";
    if (links() > 1) return Usage(kOneLink);
    if (globals.version) {
        if (i < argc)
            return Usage(std::string("unexpected argument '") + argv[i] + "' after --version");
        return Version(ctx.json);
    }
    if (i >= argc) {
        Usage(stderr);
        return kExitUsage;
    }
    const std::string name = argv[i++];
    const Command* cmd = nullptr;
    for (const Command& c : Registry())
        if (name == c.name) cmd = &c;
    if (!cmd) return Usage("unknown command '" + name + "' (see kreader --help)");

    // --help, --json, the link options and the trace are understood anywhere before "--"; the
    // simulator reads its own (but for --json, which it is given too).
    std::vector<std::string> rest;
    bool help = false, literal = false;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") literal = true;
        if (!literal && (a == "--help" || a == "-h") && name != "sim") {
            help = true;
            continue;
        }
        if (!literal && a == "--json") {
            ctx.json = true;
            continue;
        }
        const GlobalOption* o = FindGlobal(a.substr(0, a.find('=')));
        if (!literal && name != "sim" && o &&
            (o->link || std::strncmp(o->name, "--trace", 7) == 0)) {
            const std::string refused = globals.Take(*o, argc, argv, i);
            if (!refused.empty()) return Usage(refused);
            continue;
        }
        rest.push_back(a);
    }
    if (links() > 1) return Usage(kOneLink);
    if (!cmd->manyReaders && !l.moreTcp.empty()) return Usage("--tcp is given twice");
    if (!cmd->manyReaders && l.hidAll)
        return Usage("--hid all is for kreader watch and kreader serve");
    if (name == "sim" && ctx.json) rest.push_back("--json");  // it prints where it serves
    const std::string& trace = globals.trace;

    const Subcommand* sub = nullptr;
    ctx.where = name;
    if (!cmd->subs.empty()) {
        if (rest.empty() || rest[0][0] == '-') {
            if (help) return CommandHelp(*cmd, nullptr);
            return Usage(name + " needs a subcommand first: " + SubcommandNames(*cmd) +
                         " (see kreader " + name + " --help)");
        }
        for (const Subcommand& s : cmd->subs)
            if (rest[0] == s.name) sub = &s;
        if (!sub) {
            return Usage("unknown subcommand '" + rest[0] + "' of " + name + " (" +
                         SubcommandNames(*cmd) + ")");
        }
        ctx.where += " " + rest[0];
        rest.erase(rest.begin());
    }
    if (help) return CommandHelp(*cmd, sub);
    ctx.args = std::move(rest);

    if (!trace.empty() && KR_SetTrace(trace.c_str()) != 1) {
        char why[256] = "";
        KR_GetLastErrorText(why, sizeof why);
        return Error(why[0] ? why : "cannot open the trace file " + trace);
    }
    // The command opens the link through Args::Done, once its arguments are accepted.
    ctx.needsLink = cmd->needsLink;
    const int rc = (sub ? sub->run : cmd->run)(ctx);
    if (ctx.linkOpen) CloseLink(ctx.link);
    return rc;
}

}  // namespace

int OpenLink(Context& c) {
    if (!c.needsLink || c.linkOpen) return kExitOk;
    if (!c.link.given()) {
        return Usage(c.where + " needs a link: --port N, --device PATH, --hid or --tcp HOST:PORT");
    }
    if (!c.link.tcpHost.empty()) {
        const std::string refused = ResolveTcpHost(c.link);
        if (!refused.empty()) return Usage(refused);
    }
    c.linkOpen = Open(c.link);
    return c.linkOpen ? kExitOk : kExitFailed;
}

// Copies the command into the registry. Registrars are namespace-level objects, so the list is
// complete before main, and Run can keep a pointer into it because nothing is added later.
CommandRegistrar::CommandRegistrar(const Command& c) { Registry().push_back(c); }
const std::vector<Command>& Commands() { return Registry(); }
DemoRegistrar::DemoRegistrar(const DemoStep& s) { Steps().push_back(s); }
const std::vector<DemoStep>& DemoSteps() { return Steps(); }

}  // namespace kr::tool

int main(int argc, char** argv) { return kr::tool::Run(argc, argv); }
