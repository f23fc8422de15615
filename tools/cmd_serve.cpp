// SPDX-License-Identifier: MIT
// `kreader serve [--listen HOST:PORT]`: the web console for the readers of the link options
// (tools/console/). A tool built without cpp-httplib says so.
#include <string>
#include <vector>

#include "tool.h"
#ifdef KREADER_CONSOLE
#include "console.h"
#endif

namespace kr::tool {
namespace {

// HOST:PORT, [IPV6]:PORT or a bare host (the default port); "" when refused, else why not.
std::string ParseListen(const std::string& text, std::string& host, int& port) {
    std::string h = text, p;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return "--listen needs HOST:PORT, not '" + text + "'";
        h = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return "--listen needs HOST:PORT, not '" + text + "'";
            p = text.substr(close + 2);
        }
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        if (text.find(':') != colon)
            return "--listen takes an IPv6 address in brackets: [::1]:PORT";
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    if (h.empty()) return "--listen needs a host, not '" + text + "'";
    // A wildcard address has no name a browser could send as Host: the check would refuse all.
    if (h == "0.0.0.0" || h == "::")
        return "--listen needs the address of one interface, not the wildcard " + h;
    long long n = port;
    if (!p.empty() && !ParseInt(p, 0, 0xFFFF, n))
        return "--listen needs a port from 0 to 65535, not '" + p + "'";
    host = h == "localhost" ? "127.0.0.1" : h;
    port = static_cast<int>(n);
    return "";
}

int Serve(Context& c) {
    Args a(c);
    const std::optional<std::string> listen = a.StringOption("--listen");
    std::string host = "127.0.0.1";
    int port = 8213;
    if (listen) {
        const std::string refused = ParseListen(*listen, host, port);
        a.Check(refused.empty(), refused);
    }
#ifndef KREADER_CONSOLE
    // The arguments are checked all the same; no reader is reached.
    c.needsLink = false;
    a.Check(c.link.given(), "needs a link: --port N, --device PATH, --hid or --tcp HOST:PORT");
    if (!a.Done()) return a.Refuse();
    return Error(
        "serve: this kreader was built without the web console (it needs cpp-httplib: "
        "scripts/install-deps --console, then build again)");
#else
    if (!a.Done()) return a.Refuse();
    std::vector<console::Reader> readers;
    for (const LinkOptions::Reader& r : c.link.readers) readers.push_back({r.name, r.readerId});
    return console::Serve(c, console::Listen{host, port}, readers);
#endif
}

const CommandRegistrar kServe({
    "serve",
    "[--listen HOST:PORT]",
    "a web console for the readers, their cards and the frame trace",
    true,
    Serve,
    {},
    "Serves a web page for the readers of the link options (--tcp once per reader, --hid all for "
    "every USB HID reader, as kreader watch takes them): their state, the card in each field as "
    "cards come and go, a MIFARE Classic card's sectors with their access bits decoded, an "
    "Ultralight or NTAG page map, ISO 15693 blocks with their locks, FeliCa services and blocks, "
    "NDEF records to edit and write back, and the frame trace live.\n\n"
    "--listen HOST:PORT: the address to listen on (default 127.0.0.1:8213; port 0 picks a free "
    "one; not a wildcard address). An address other than loopback lets other machines reach "
    "the console over plain HTTP: the tool warns.\n\n"
    "At start it prints the console's URL, which carries a random token; the page keeps it in a "
    "cookie. Requests without the token, or whose Host header names another host than the "
    "listen address, are refused (403). Keys typed into the page serve the request they came "
    "with and are neither logged, nor sent back, nor kept. Ctrl-C stops the console.",
    true,
});

}  // namespace
}  // namespace kr::tool
