// SPDX-License-Identifier: MIT
// Windows COM port names, and the serial devices the system lists in the registry.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/port_names.h"

namespace kr::platform {

std::string PortDirectory() { return "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"; }

std::string PortDevicePath(int port) {
    if (port < 1) return "";
    // From COM10 on only the device namespace form opens.
    return (port <= 9 ? "COM" : "\\\\.\\COM") + std::to_string(port);
}

std::vector<PortEntry> ListPortEntries() {
    std::vector<PortEntry> out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return out;
    }
    for (DWORD index = 0;; ++index) {
        char name[1024] = {};
        BYTE data[1024] = {};
        DWORD nameLength = sizeof name;
        DWORD dataLength = sizeof data - 1;  // room for a terminating NUL the value may lack
        DWORD type = 0;
        const LONG r =
            RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) continue;
        PortEntry e;
        e.name.assign(name, nameLength);
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            e.data = reinterpret_cast<const char*>(data);
        }
        const char* digits = e.data.size() > 3 ? e.data.c_str() + 3 : "";
        e.number = static_cast<int>(std::strtol(digits, nullptr, 10));
        out.push_back(std::move(e));
    }
    RegCloseKey(key);
    return out;
}

}  // namespace kr::platform
