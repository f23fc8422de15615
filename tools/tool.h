// The kreader command-line tool: subcommands and demo steps register themselves.
#pragma once
#include <string>
#include <vector>

namespace kr::sim {
class Reader;
}

namespace kr::tool {

// How to reach the reader; filled from the link options before the subcommand.
struct LinkOptions {
    std::string device;  // --device PATH
    int port = 0;        // --port N
    int baud = 19200;    // --baud B
    int readerId = 0;    // --reader N
    bool readerGiven = false;
    bool hid = false;     // --hid
    int product = -1;     // --product P (USB HID), -1: the default product
    std::string tcpHost;  // --tcp HOST:PORT
    int tcpPort = 0;
    bool given() const { return !device.empty() || port > 0 || hid || !tcpHost.empty(); }
};

struct Context {
    LinkOptions link;
    std::vector<std::string> args;  // the subcommand's own arguments
};

struct Command {
    const char* name;
    const char* usage;    // "NAME ARGS..." line
    const char* summary;  // one line
    bool needsLink;       // the link is opened before run and closed after
    int (*run)(Context&);
};

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& c);
};
const std::vector<Command>& Commands();

// One step of `kreader demo`: runs against the embedded simulator, already open on the link.
struct DemoContext {
    sim::Reader& reader;
    int readerId;
};
struct DemoStep {
    int order;  // steps run by ascending order
    const char* title;
    int (*run)(DemoContext&);  // 0 on success
};
struct DemoRegistrar {
    explicit DemoRegistrar(const DemoStep& s);
};
const std::vector<DemoStep>& DemoSteps();

// Helpers for subcommands.
int Error(const std::string& message);  // prints "kreader: message" to stderr, returns 1
std::string Hex(const unsigned char* p, int n);
bool ParseHex(const std::string& text, std::vector<unsigned char>& out);
bool ParseNumber(const std::string& text, long& out);  // decimal or 0x hex
bool WantsHelp(const Context& c);  // --help among the subcommand's arguments
int PrintUsage(const Command& c);  // prints usage and summary to stdout, returns 0

}  // namespace kr::tool
