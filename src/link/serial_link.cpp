#include "link/serial_link.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "link/Pccomm.h"
#include "platform/port_names.h"

namespace kr {
namespace {

// The raw pass-through on a link other than serial goes to this USB HID reader.
constexpr int kPassThroughReader = 1;
constexpr int kPassThroughFirstDelayMs = 200;
constexpr int kDiscoveryBaud = 19200;

}  // namespace

int ComInitialByName(const char* device, int baud) {
    LinkState& link = Link();
    if (link.serial.IsOpen()) {
        link.serial.Close();
        link.mode = LinkNone;
    }
    if (!link.serial.Open(device, baud)) return 0;
    link.mode = LinkSerial;
    return 1;
}

int ComInitial(int port, int baud) {
    return ComInitialByName(platform::PortDevicePath(port).c_str(), baud);
}

int ComFree() {
    LinkState& link = Link();
    link.serial.Close();
    link.mode = LinkNone;
    return 1;
}

int AutoGetPort() {
    for (const platform::PortEntry& e : platform::ListPortEntries()) {
        if (e.name.find("cyg") == std::string::npos) continue;
        // The entry's data is the port name "COMN": what follows the first three characters is
        // the port number.
        const char* digits = e.data.size() > 3 ? e.data.c_str() + 3 : "";
        char* end = nullptr;
        const long n = std::strtol(digits, &end, 10);
        if (end == digits) return 0;
        ComInitial(static_cast<int>(n), kDiscoveryBaud);
        return 1;
    }
    return 0;
}

int FreeSendData(int length, const unsigned char* data) {
    if (length < 0 || (length > 0 && data == nullptr)) return kLinkFailure;
    if (Link().mode == LinkSerial) return SerialWrite(data, length);
    return HidWrite(kPassThroughReader, data, length);
}

int FreeReadData(int* length, unsigned char* buffer, int timeout) {
    if (Link().mode == LinkSerial) {
        uint8_t tmp[kReplyBufferSize];
        int n = SerialRead(tmp, static_cast<int>(sizeof tmp), 0);
        if (n < 0) n = 0;
        if (n > 0) std::memcpy(buffer, tmp, static_cast<size_t>(n));
        *length = n;
        return n;
    }
    uint8_t tmp[kReplyBufferSize];
    const int n = HidRead(kPassThroughReader, tmp, timeout, kPassThroughFirstDelayMs);
    if (n == -3 || n == kLinkFailure) return n;
    const int count = n > 0 ? n : 0;
    if (count > 0) std::memcpy(buffer, tmp, static_cast<size_t>(count));
    *length = count;
    return count;
}

}  // namespace kr
