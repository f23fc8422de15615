// SPDX-License-Identifier: MIT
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

// Finds the readers a user could connect to, over USB HID and through the serial port directory,
// without addressing any one of them. List calls ListHid and then ListPorts, and in text mode both
// print as they go. In JSON mode they stay silent and return arrays, which List joins into a
// single object.
Json ListHid(const Context& c) {
    const int product = c.link.product >= 0 ? c.link.product : 0x114A;
    Json readers = Json::Array();
    if (!c.json) std::printf("USB HID readers (vendor 0x0471, product 0x%04X):\n", product);
    if (KR_USBHIDInitialEx(product) != 1) {
        if (!c.json) std::printf("  none found\n");
        return readers;
    }
    int ids[64];
    const int n = KR_USBHIDListReaders(ids, 64);
    // The bound of 64 protects ids should n be larger than the array; a negative n skips the loop.
    for (int i = 0; i < n && i < 64; ++i) {
        // JSON gets the raw number, so a negative entry stands for a reader that did not tell its
        // address.
        readers.Push(ids[i]);
        if (c.json) continue;
        if (ids[i] < 0) {
            std::printf("  %d: did not tell its address\n", i + 1);
        } else {
            std::printf("  %d: ReaderID %d (0x%04X)%s\n", i + 1, ids[i], ids[i],
                        ids[i] == 0 ? ", or it refused to tell" : "");
        }
    }
    KR_USBHIDFree();
    return readers;
}

Json ListPorts(const Context& c, std::string& where) {
    const char* env = std::getenv("KREADER_PORT_DIR");
    // An empty variable counts as unset, so the default directory is used.
    const std::filesystem::path dir = env && *env ? env : "/etc/kreader/ports";
    where = dir.string();
    if (!c.json) std::printf("Serial port directory %s:\n", dir.c_str());
    std::map<long long, std::string> ports;
    std::error_code ec;
    // With ec passed, a directory that cannot be opened gives an empty loop, not an exception; ec
    // then picks the wording of the "no entries" line.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 4 || name.compare(0, 3, "com") != 0) continue;
        long long n = 0;
        // "com7" gives 7, while "com0" and "comX" are skipped.
        if (!ParseInt(name.substr(3), 1, 0xFFFF, n)) continue;
        std::error_code lec;
        const auto target = std::filesystem::read_symlink(e.path(), lec);
        // An entry that is not a symlink is shown by its own path. The map sorts by number, so
        // com2 comes before com10.
        ports[n] = lec ? e.path().string() : target.string();
    }
    Json list = Json::Array();
    for (const auto& [n, target] : ports)
        list.Push(Json::Object().Set("port", n).Set("device", target));
    if (c.json) return list;
    if (ports.empty()) std::printf("  no entries%s\n", ec ? " (cannot be read)" : "");
    for (const auto& [n, target] : ports)
        std::printf("  port %lld: com%lld -> %s\n", n, n, target.c_str());
    return list;
}

int List(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    const Json hid = ListHid(c);
    std::string dir;
    const Json ports = ListPorts(c, dir);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("hid_readers", hid)
                 .Set("port_directory", dir)
                 .Set("ports", ports));
    }
    return kExitOk;
}

const CommandRegistrar kList({"list",
                              "[--product P]",
                              "show the readers found on USB HID and the serial port directory",
                              false,
                              List,
                              {},
                              "--product P: the USB HID product number to look for (default "
                              "0x114A), here or before the command."});

}  // namespace
}  // namespace kr::tool
