// SPDX-License-Identifier: MIT
// The reader.conf DEVICENAME of a kreader reader.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kr::pcsc {

// serial:PATH[:BAUD], tcp:HOST:PORT, hid:[PRODUCT] or usb:VENDOR/PRODUCT[:...] (what pcscd's
// hotplug passes for a USB reader of the driver bundle: a USB HID link), then optionally ;sam=1,2
// for the SAM slots shown beside the contactless slot.
struct DeviceName {
    enum class Link { Serial, Tcp, Hid };
    Link link = Link::Serial;
    std::string path;  // serial device, or TCP host
    int baud = 19200;
    int port = 0;
    int product = 0;
    std::vector<int> sams;  // reader slot numbers 1-3, in the order given
};
// Empty, with why set, when the text is not a device string.
std::optional<DeviceName> ParseDeviceName(const std::string& text, std::string* why);

}  // namespace kr::pcsc
