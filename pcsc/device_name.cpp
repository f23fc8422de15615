// SPDX-License-Identifier: MIT
#include "device_name.h"

#include <algorithm>
#include <cstdlib>

#include "link/hid_link.h"

namespace kr::pcsc {
namespace {

// Turns a device string from the configuration into a DeviceName: the link, its path or product,
// and the SAM slots. ParseDeviceName strips the quotes, cuts off the options at the first
// semicolon and then picks the link by its prefix. Numbers go through ParseNumber, which takes
// inclusive bounds and leaves its output untouched on failure. The first error ends the parse with
// nullopt and a reason for the user.
bool ParseNumber(const std::string& s, int min, int max, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // Base 0 reads the prefix: 0x114A gives 4426, while a leading zero means octal, so 010 gives
    // 8.
    const long v = std::strtol(s.c_str(), &end, 0);
    // Trailing characters are refused. A number too large for long is clamped to its limit, which
    // the range check then refuses.
    if (*end || v < min || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::optional<DeviceName> ParseDeviceName(const std::string& text, std::string* why) {
    auto fail = [&](const std::string& w) -> std::optional<DeviceName> {
        if (why) *why = w;
        return std::nullopt;
    };
    DeviceName d;
    // pcscd's configuration takes ';' and '=' only inside quotes, and passes the quotes on.
    std::string unquoted = text;
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"') {
        unquoted = unquoted.substr(1, unquoted.size() - 2);
    }
    std::string link = unquoted;
    const size_t semi = unquoted.find(';');
    if (semi != std::string::npos) {
        link = unquoted.substr(0, semi);
        std::string options = unquoted.substr(semi + 1);
        if (options.rfind("sam=", 0) != 0) {
            return fail(std::string("unknown option '") + options + "' (sam=1,2)");
        }
        std::string list = options.substr(4);
        size_t start = 0;
        // The bound includes the end of the list so that an empty last item is still parsed and
        // refused: "1," gets a second round at start 2 with an empty string. For "1,2" start goes
        // 0, 2, 4 and the loop ends.
        while (start <= list.size()) {
            const size_t comma = std::min(list.find(',', start), list.size());
            int slot = 0;
            if (!ParseNumber(list.substr(start, comma - start), 1, 3, slot)) {
                return fail("sam= takes SAM slots 1 to 3, as in sam=1,2");
            }
            for (int s : d.sams)
                if (s == slot) {
                    return fail(std::string("sam= names slot ") + std::to_string(slot) + " twice");
                }
            // The order is kept, as it decides the PC/SC slot numbers.
            d.sams.push_back(slot);
            start = comma + 1;
        }
    }
    if (link.rfind("serial:", 0) == 0) {
        d.link = DeviceName::Link::Serial;
        d.path = link.substr(7);
        // The last colon splits off the baud rate, so a path that holds a colon itself needs its
        // rate written out.
        const size_t colon = d.path.rfind(':');
        if (colon != std::string::npos) {
            int baud = 0;
            if (!ParseNumber(d.path.substr(colon + 1), 1200, 4000000, baud)) {
                return fail("serial:PATH[:BAUD] needs a baud rate, not '" +
                            d.path.substr(colon + 1) + "'");
            }
            d.baud = baud;
            d.path.resize(colon);
        }
        if (d.path.empty()) return fail("serial: needs a device path");
    } else if (link.rfind("tcp:", 0) == 0) {
        d.link = DeviceName::Link::Tcp;
        const std::string rest = link.substr(4);
        // Splitting at the last colon lets an IPv6 host through: [::1]:4001 gives port 4001 and,
        // without its brackets, host ::1.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos || !ParseNumber(rest.substr(colon + 1), 1, 65535, d.port)) {
            return fail("tcp:HOST:PORT needs a port from 1 to 65535");
        }
        d.path = rest.substr(0, colon);
        if (d.path.size() > 2 && d.path.front() == '[' && d.path.back() == ']') {
            d.path = d.path.substr(1, d.path.size() - 2);
        }
        if (d.path.empty()) return fail("tcp:HOST:PORT needs a host");
    } else if (link == "hid" || link.rfind("hid:", 0) == 0) {
        // "hid:" is the default product: pcscd takes a name without a colon for a file path and
        // refuses its configuration when there is no such file, so "hid" works only elsewhere.
        d.link = DeviceName::Link::Hid;
        d.product = kDefaultHidProduct;
        if (link.size() > 4 && !ParseNumber(link.substr(4), 0, 0xFFFF, d.product)) {
            return fail("hid:PRODUCT needs a product number such as 0x114A");
        }
    } else if (link.rfind("usb:", 0) == 0) {
        // What pcscd's hotplug names a USB device it serves through the driver bundle:
        // usb:VVVV/PPPP, then :libudev:INTERFACE:DEVICE-NODE.
        d.link = DeviceName::Link::Hid;
        const size_t slash = link.find('/');
        // The search starts after the prefix's own colon. In usb:0471/114a:libudev:0:NODE the
        // slash is at 8 and end at 13, giving 0471 and 114a. A slash beyond end belongs to the
        // device node and is refused.
        const size_t end = std::min(link.find(':', 4), link.size());
        int vendor = 0;
        if (slash == std::string::npos || slash > end ||
            !ParseNumber("0x" + link.substr(4, slash - 4), 0, 0xFFFF, vendor) ||
            !ParseNumber("0x" + link.substr(slash + 1, end - slash - 1), 0, 0xFFFF, d.product)) {
            return fail("usb:VENDOR/PRODUCT needs two hexadecimal numbers such as usb:0471/114a");
        }
        // DeviceName keeps only the product, so the vendor has to be checked here.
        if (vendor != kDefaultHidVendor) {
            return fail("usb: serves the readers of vendor 0471 only");
        }
    } else {
        return fail(std::string("'") + link +
                    "' is not serial:PATH[:BAUD], tcp:HOST:PORT, hid:[PRODUCT] or "
                    "usb:VENDOR/PRODUCT");
    }
    return d;
}

}  // namespace kr::pcsc
