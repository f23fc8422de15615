// SPDX-License-Identifier: MIT
#include "platform/port_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kr::platform {
namespace {

// "com" followed by a decimal number without sign or leading zero; -1 otherwise.
int EntryNumber(const char* name) {
    // A shorter name fails at its terminating zero, and the later characters are then not read.
    if (name[0] != 'c' || name[1] != 'o' || name[2] != 'm') return -1;
    const char* d = name + 3;
    // Refuses com, com0 and com01, so each number has a single spelling, the one PortDevicePath
    // builds.
    if (*d < '1' || *d > '9') return -1;
    long v = 0;
    for (; *d; ++d) {
        if (*d < '0' || *d > '9') return -1;
        v = v * 10 + (*d - '0');
        // Tested after every digit, which keeps v small however long the name is; com1000000 is
        // the highest accepted.
        if (v > 1000000) return -1;
    }
    return static_cast<int>(v);
}

}  // namespace

std::string PortDirectory() {
    const char* dir = std::getenv("KREADER_PORT_DIR");
    // An empty variable counts as unset.
    return dir && *dir ? dir : "/etc/kreader/ports";
}

std::string PortDevicePath(int port) {
    if (port < 1) return "";  // no port number below 1 names a device
    const std::string entry = PortDirectory() + "/com" + std::to_string(port);
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is absent, such as an unplugged
    // adapter, still takes precedence over the ttyS name.
    if (lstat(entry.c_str(), &st) == 0) return entry;
    // Ports count from 1 and ttyS devices from 0, so port 1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::vector<PortEntry> ListPortEntries() {
    std::vector<PortEntry> out;
    const std::string dir = PortDirectory();
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const int n = EntryNumber(e->d_name);
        if (n < 0) continue;
        const std::string path = dir + "/" + e->d_name;
        char target[1024];
        // readlink adds no terminating zero, so the name is built from the returned length. It
        // fails on an entry that is not a link, which is then listed under its own path.
        const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
        PortEntry p;
        p.number = n;
        p.name = len > 0 ? std::string(target, static_cast<size_t>(len)) : path;
        p.data = "COM" + std::to_string(n);
        out.push_back(std::move(p));
    }
    closedir(d);
    std::sort(out.begin(), out.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return out;
}

}  // namespace kr::platform
