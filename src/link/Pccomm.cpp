// SPDX-License-Identifier: MIT
#include "link/Pccomm.h"

#include "link/errors.h"

namespace kr {
namespace {
thread_local Transport* g_override = nullptr;
}  // namespace

UseTransport::UseTransport(Transport& t) : previous_(g_override) { g_override = &t; }
UseTransport::~UseTransport() { g_override = previous_; }
Transport* TransportOverride() { return g_override; }

LinkState& Link() {
    // Built once, on the first call, even when several threads arrive together.
    static LinkState state;
    return state;
}

// The caller shares ownership, so the transport outlives its removal from a list during an
// exchange.
std::shared_ptr<Transport> ResolveTransport(LinkMode mode, int readerId) {
    std::shared_ptr<Transport> t;
    switch (mode) {
        case LinkSerial:
            t = SerialTransport();
            if (!t) SetError(ErrorKind::NotSent, "the serial port is not open");
            break;
        case LinkUsbHid:
            t = HidTransportFor(readerId);
            if (!t)
                SetError(ErrorKind::NotSent, "no USB HID reader answers to ReaderID %d", readerId);
            break;
        case LinkTcp:
            t = TcpTransportFor(readerId);
            if (!t)
                SetError(ErrorKind::NotSent, "no TCP/IP reader is listed with ReaderID %d",
                         readerId);
            break;
        case LinkNone:
            SetError(ErrorKind::NotSent, "no link is open");
            break;
    }
    return t;
}

}  // namespace kr
