#include <cstdio>
#include <cstring>
#include <string>

#include "kreader.h"
#include "tool.h"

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

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: kreader [LINK OPTIONS] COMMAND [ARGS...]\n"
                 "Link options:\n"
                 "  --port N       serial port N (port directory entry comN, else /dev/ttyS<N-1>)\n"
                 "  --device PATH  serial device by path\n"
                 "  --baud B       bit rate (default 19200)\n"
                 "  --hid          USB HID readers (vendor 0x0471, product 0x114A)\n"
                 "  --product P    USB HID readers with this product number (implies --hid)\n"
                 "  --tcp HOST:PORT  a networked reader\n"
                 "  --reader N     the reader's address (default 0; on TCP/IP the ReaderID of\n"
                 "                 the connection)\n"
                 "Commands:\n");
    for (const Command& c : Registry()) std::fprintf(out, "  %-34s %s\n", c.usage, c.summary);
    std::fprintf(out, "Run 'kreader COMMAND --help' for a command's own help.\n");
}

bool OpenLink(LinkOptions& o) {
    if (!o.tcpHost.empty()) {
        const int id = KR_TCPIPConnectReader(o.tcpHost.c_str(), o.tcpPort);
        if (id < 0) return false;
        if (!o.readerGiven) o.readerId = id;
        return true;
    }
    if (o.hid) return (o.product >= 0 ? KR_USBHIDInitialEx(o.product) : KR_USBHIDInitial()) == 1;
    if (!o.device.empty()) return KR_ComInitialByName(o.device.c_str(), o.baud) == 1;
    return KR_ComInitial(o.port, o.baud) == 1;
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

}  // namespace

CommandRegistrar::CommandRegistrar(const Command& c) { Registry().push_back(c); }
const std::vector<Command>& Commands() { return Registry(); }
DemoRegistrar::DemoRegistrar(const DemoStep& s) { Steps().push_back(s); }
const std::vector<DemoStep>& DemoSteps() { return Steps(); }

int Error(const std::string& message) {
    std::fprintf(stderr, "kreader: %s\n", message.c_str());
    return 1;
}

std::string Hex(const unsigned char* p, int n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

bool ParseHex(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    int hi = -1;
    for (char ch : text) {
        if (ch == ' ' || ch == ':' || ch == '-') continue;
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else return false;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

bool ParseNumber(const std::string& text, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 0);
    return *end == '\0';
}

bool WantsHelp(const Context& c) {
    for (const std::string& a : c.args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

int PrintUsage(const Command& c) {
    std::printf("usage: kreader [LINK OPTIONS] %s\n%s\n", c.usage, c.summary);
    return 0;
}

}  // namespace kr::tool

int main(int argc, char** argv) {
    using namespace kr::tool;
    Context ctx;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--hid") {
            ctx.link.hid = true;
            continue;
        }
        if (i + 1 >= argc) return Error(a + " needs a value (see --help)");
        const std::string v = argv[++i];
        long n = 0;
        if (a == "--device") {
            ctx.link.device = v;
        } else if (a == "--tcp") {
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !ParseNumber(v.substr(colon + 1), n) || n <= 0 || n > 0xFFFF) {
                return Error("--tcp needs HOST:PORT");
            }
            ctx.link.tcpHost = v.substr(0, colon);
            ctx.link.tcpPort = static_cast<int>(n);
        } else if (a == "--product") {
            if (!ParseNumber(v, n) || n < 0 || n > 0xFFFF) return Error("--product needs a number");
            ctx.link.product = static_cast<int>(n);
            ctx.link.hid = true;
        } else if (a == "--port" || a == "--baud" || a == "--reader") {
            if (!ParseNumber(v, n) || n < 0) return Error(a + " needs a number");
            (a == "--port" ? ctx.link.port : a == "--baud" ? ctx.link.baud : ctx.link.readerId) =
                static_cast<int>(n);
            if (a == "--reader") ctx.link.readerGiven = true;
        } else {
            return Error("unknown option " + a + " (see --help)");
        }
    }
    if (i >= argc) {
        Usage(stderr);
        return 1;
    }
    const std::string name = argv[i++];
    for (; i < argc; ++i) ctx.args.push_back(argv[i]);
    for (const Command& c : Commands()) {
        if (name != c.name) continue;
        // The simulator answers --help itself, with its full option list.
        if (WantsHelp(ctx) && name != "sim") return PrintUsage(c);
        if (!c.needsLink) return c.run(ctx);
        if (!ctx.link.given()) {
            return Error(std::string(c.name) +
                         " needs a link: --port N, --device PATH, --hid or --tcp HOST:PORT");
        }
        if (!OpenLink(ctx.link)) return Error("cannot open the reader's link");
        const int rc = c.run(ctx);
        CloseLink(ctx.link);
        return rc;
    }
    return Error("unknown command '" + name + "' (see --help)");
}
