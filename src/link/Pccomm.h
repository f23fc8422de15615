// Process-wide link state and the three transports under the frame layer.
#pragma once
#include <cstdint>

#include "link/Untfunction.h"
#include "link/hid_link.h"
#include "link/tcp_link.h"
#include "platform/posix_serial.h"

namespace kr {

// Transport read results beside a byte count (>= 0).
constexpr int kReadOverrun = -1;  // what arrived would not fit the receive buffer
constexpr int kReadClosed = -4;   // the peer is gone or the device failed: nothing more will come

struct LinkState {
    LinkMode mode = LinkNone;
    platform::SerialPort serial;
    HidLinkState hid;
    TcpLinkState tcp;
};

LinkState& Link();

// Serial: discards unread input and pending output, then writes; bytes written or -1.
int SerialWrite(const uint8_t* bytes, int count);
// Serial: waits up to waitMs for input, then takes all that is queued. More than 1024 bytes queued:
// the input is discarded and 0 returned. More than cap queued: kReadOverrun. Nothing: 0.
int SerialRead(uint8_t* buf, int cap, int waitMs);

// USB HID: 1 when the reports were written, -3 when no reader is chosen, -1 on an invalid device.
int HidWrite(int readerId, const uint8_t* bytes, int count);
// USB HID: frame bytes gathered (0 when none), -3 / -1 as HidWrite, kReadOverrun.
int HidRead(int readerId, uint8_t* buf, int timeout, int firstDelayMs);

// TCP/IP: bytes written, -2 when no record has the ReaderID, -1 when not connected.
int TcpWrite(int readerId, const uint8_t* bytes, int count);
// TCP/IP: waits up to waitMs for data (waitMs 0, the first read of a reply: up to 5000 ms), then
// reads up to cap bytes; 0 when none, kReadOverrun when the buffer is full and more is coming,
// kReadClosed when the record is missing, not connected or the peer hung up.
int TcpRead(int readerId, uint8_t* buf, int cap, int waitMs);

}  // namespace kr
