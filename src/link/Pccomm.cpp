#include "link/Pccomm.h"

namespace kr {

LinkState& Link() {
    static LinkState state;
    return state;
}

int SerialWrite(const uint8_t* bytes, int count) {
    platform::SerialPort& port = Link().serial;
    if (!port.IsOpen() || count < 0) return kLinkFailure;
    // A late reply or line noise left from an earlier command must never reach this one.
    port.DiscardInput();
    port.DiscardOutput();
    return port.Write(bytes, static_cast<size_t>(count));
}

int SerialRead(uint8_t* buf, int cap, int waitMs) {
    platform::SerialPort& port = Link().serial;
    if (!port.IsOpen()) return kReadClosed;
    if (waitMs > 0) {
        const auto w = port.WaitReadable(waitMs);
        if (w == platform::SerialPort::WaitResult::Timeout) return 0;
        if (w == platform::SerialPort::WaitResult::Closed) return kReadClosed;
    }
    const int waiting = port.Waiting();
    if (waiting <= 0) return 0;
    if (waiting > static_cast<int>(kReplyBufferSize)) {
        port.DiscardInput();
        return 0;
    }
    if (waiting > cap) return kReadOverrun;
    const int n = port.Read(buf, static_cast<size_t>(waiting));
    return n > 0 ? n : 0;
}

}  // namespace kr
