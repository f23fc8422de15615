// SPDX-License-Identifier: MIT
// Serial port numbers on a system without COM names.
//
// Port N is the device that the entry "comN" of the port directory points to (a symlink such as
// com7 -> /dev/ttyUSB0), or /dev/ttyS<N-1> where there is no such entry. The port directory is
// $KREADER_PORT_DIR when set, else /etc/kreader/ports.
#pragma once
#include <string>
#include <vector>

namespace kr::platform {

std::string PortDirectory();
std::string PortDevicePath(int port);

struct PortEntry {
    int number = 0;
    std::string name;  // what the entry points to, e.g. "/dev/ttyUSB0"
    std::string data;  // the port name, e.g. "COM7"
};
// The comN entries of the port directory, by ascending number; empty when the directory is
// missing.
std::vector<PortEntry> ListPortEntries();

}  // namespace kr::platform
