// `kreader list`: the readers found on USB HID and the entries of the serial port directory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

void ListHid(const Context& c) {
    const int product = c.link.product >= 0 ? c.link.product : 0x114A;
    std::printf("USB HID readers (vendor 0x0471, product 0x%04X):\n", product);
    if (KR_USBHIDInitialEx(product) != 1) {
        std::printf("  none found\n");
        return;
    }
    int ids[64];
    const int n = KR_USBHIDListReaders(ids, 64);
    for (int i = 0; i < n && i < 64; ++i) {
        if (ids[i] < 0) {
            std::printf("  %d: did not tell its address\n", i + 1);
        } else {
            std::printf("  %d: ReaderID %d (0x%04X)%s\n", i + 1, ids[i], ids[i],
                        ids[i] == 0 ? ", or it refused to tell" : "");
        }
    }
    KR_USBHIDFree();
}

void ListPorts() {
    const char* env = std::getenv("KREADER_PORT_DIR");
    const std::filesystem::path dir = env && *env ? env : "/etc/kreader/ports";
    std::printf("Serial port directory %s:\n", dir.c_str());
    std::map<long, std::string> ports;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 4 || name.compare(0, 3, "com") != 0) continue;
        long n = 0;
        if (!ParseNumber(name.substr(3), n) || n <= 0) continue;
        std::error_code lec;
        const auto target = std::filesystem::read_symlink(e.path(), lec);
        ports[n] = lec ? e.path().string() : target.string();
    }
    if (ports.empty()) std::printf("  no entries%s\n", ec ? " (cannot be read)" : "");
    for (const auto& [n, target] : ports)
        std::printf("  port %ld: com%ld -> %s\n", n, n, target.c_str());
}

int List(Context& c) {
    ListHid(c);
    ListPorts();
    return 0;
}

const CommandRegistrar kList({"list", "list",
                              "show the readers found on USB HID and the serial port directory",
                              false, List});

}  // namespace
}  // namespace kr::tool
