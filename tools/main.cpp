// kreader [OPTIONS] COMMAND [SUBCOMMAND] [ARGS...]: the global options, help, dispatch to the
// registered commands, and the link opened around the commands that talk to a reader.
#include <cstdio>
#include <cstring>
#include <string>

#include "kreader.h"
#include "tool.h"

#ifndef KREADER_PROJECT_VERSION
#define KREADER_PROJECT_VERSION "unknown"
#endif

namespace kr::tool {
namespace {

std::vector<Command>& Registry() {
    static std::vector<Command> c;
    return c;
}
std::vector<DemoStep>& Steps() {
    static std::vector<DemoStep> s;
    return s;
}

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
    {"--hid", nullptr, "USB HID readers (vendor 0x0471, product 0x114A)", true},
    {"--product", "P", "USB HID readers with this product number (implies --hid)", true},
    {"--tcp", "HOST:PORT", "a networked reader", true},
    {"--reader", "N", "the reader's address (default 0; on TCP/IP the connection's ReaderID)",
     true},
    {"--json", nullptr, "results as JSON, one object per line (also after the command)", false},
    {"--trace", nullptr, "trace every frame to stderr (--trace=FILE: append to FILE)", false},
    {"--trace-file", "FILE", "trace every frame, appended to FILE", false},
    {"--version", nullptr, "print the tool's and the library's version", false},
    {"--help", nullptr, "this help; 'kreader COMMAND --help' for a command's own", false},
};

std::string Label(const GlobalOption& o) {
    return std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
}

// Prints "  LEFT  RIGHT" rows with the right column aligned to the widest left one; a right text
// that would pass 80 columns continues on the next lines, in its column.
void Table(FILE* out, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    const size_t room = std::max<size_t>(40, 80 - std::min<size_t>(width + 4, 80));
    for (const auto& row : rows) {
        const std::string& right = row.second;
        std::string line;
        bool first = true;
        auto flush = [&] {
            std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width),
                         first ? row.first.c_str() : "", line.c_str());
            first = false;
            line.clear();
        };
        size_t at = 0;
        while (at < right.size()) {
            const size_t space = right.find(' ', at);
            const std::string word =
                right.substr(at, space == std::string::npos ? std::string::npos : space - at);
            if (!line.empty() && line.size() + 1 + word.size() > room) flush();
            line += (line.empty() ? "" : " ") + word;
            at = space == std::string::npos ? right.size() : space + 1;
        }
        if (!line.empty() || first) flush();
    }
}

void Usage(FILE* out) {
    std::fprintf(out, "usage: kreader [OPTIONS] COMMAND [ARGS...]\n");
    for (const bool link : {true, false}) {
        std::fprintf(out, link ? "Link options:\n" : "Other options:\n");
        std::vector<std::pair<std::string, std::string>> rows;
        for (const GlobalOption& o : kGlobalOptions)
            if (o.link == link) rows.emplace_back(Label(o), o.help);
        Table(out, rows);
    }
    std::fprintf(out, "Commands:\n");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& c : Registry()) rows.emplace_back(c.name, c.summary);
    Table(out, rows);
    std::fprintf(out,
                 "Exit code 0 when everything asked for succeeded, 1 when an operation failed,\n"
                 "2 when the arguments were refused (nothing was sent then).\n");
}

int CommandHelp(const Command& c, const Subcommand* s) {
    const std::string shared = c.args && *c.args ? std::string(" ") + c.args : "";
    if (s) {
        std::printf("usage: kreader [OPTIONS] %s %s%s%s%s\n%s\n", c.name, s->name,
                    *s->args ? " " : "", s->args, shared.c_str(), s->summary);
        if (c.details) std::printf("%s\n", c.details);
        return kExitOk;
    }
    if (c.subs.empty()) {
        std::printf("usage: kreader [OPTIONS] %s%s\n%s\n", c.name, shared.c_str(), c.summary);
    } else {
        std::printf("usage: kreader [OPTIONS] %s SUBCOMMAND [ARGS...]%s\n%s\n", c.name,
                    shared.c_str(), c.summary);
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Subcommand& sub : c.subs)
            rows.emplace_back(
                std::string(c.name) + " " + sub.name + (*sub.args ? " " : "") + sub.args,
                sub.summary);
        Table(stdout, rows);
    }
    if (c.details) std::printf("%s\n", c.details);
    return kExitOk;
}

std::string SubcommandNames(const Command& c) {
    std::string s;
    for (size_t i = 0; i < c.subs.size(); ++i) {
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

// What to say when the link cannot be opened and the error channel has no text.
std::string CannotOpen(const LinkOptions& o) {
    if (!o.tcpHost.empty()) {
        return "cannot connect to " + o.tcpHost + ":" + std::to_string(o.tcpPort);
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

bool Open(LinkOptions& o) {
    bool ok;
    if (!o.tcpHost.empty()) {
        const int id = KR_TCPIPConnectReader(o.tcpHost.c_str(), o.tcpPort);
        ok = id >= 0;
        if (ok && !o.readerGiven) o.readerId = id;
    } else if (o.hid) {
        ok = (o.product >= 0 ? KR_USBHIDInitialEx(o.product) : KR_USBHIDInitial()) == 1;
    } else if (!o.device.empty()) {
        ok = KR_ComInitialByName(o.device.c_str(), o.baud) == 1;
    } else {
        ok = KR_ComInitial(o.port, o.baud) == 1;
    }
    if (ok) return true;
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
        KR_ComFree();
    }
}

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
        l.tcpHost = v.substr(0, colon);
        l.tcpPort = static_cast<int>(n);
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

int Run(int argc, char** argv) {
    Context ctx;
    std::string trace;
    bool version = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return kExitOk;
        }
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const GlobalOption* o = nullptr;
        for (const GlobalOption& g : kGlobalOptions)
            if (name == g.name) o = &g;
        if (!o) return Usage("unknown option " + name + " (see kreader --help)");
        std::string value;
        if (eq != std::string::npos) {
            // --trace=FILE is the one flag with an optional value.
            if (!o->value && name != "--trace") return Usage(name + " takes no value");
            value = a.substr(eq + 1);
            if (value.empty()) return Usage(name + " needs a value");
        } else if (o->value) {
            if (i + 1 >= argc) return Usage(name + " needs a value (" + o->value + ")");
            value = argv[++i];
        }
        const std::string refused = Apply(ctx, name, value, trace, version);
        if (!refused.empty()) return Usage(refused);
    }
    const LinkOptions& l = ctx.link;
    if ((!l.device.empty()) + (l.port > 0) + l.hid + (!l.tcpHost.empty()) > 1) {
        return Usage("choose one link: --port, --device, --hid (--product) or --tcp");
    }
    if (version) {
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

    // --help and --json are understood anywhere before "--"; the simulator reads its own.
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
        rest.push_back(a);
    }
    if (name == "sim" && ctx.json) rest.push_back("--json");  // it prints where it serves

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
    c.linkOpen = Open(c.link);
    return c.linkOpen ? kExitOk : kExitFailed;
}

CommandRegistrar::CommandRegistrar(const Command& c) { Registry().push_back(c); }
const std::vector<Command>& Commands() { return Registry(); }
DemoRegistrar::DemoRegistrar(const DemoStep& s) { Steps().push_back(s); }
const std::vector<DemoStep>& DemoSteps() { return Steps(); }

}  // namespace kr::tool

int main(int argc, char** argv) { return kr::tool::Run(argc, argv); }
