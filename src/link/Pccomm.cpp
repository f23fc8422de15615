#include "link/Pccomm.h"

#include "link/errors.h"

namespace kr {

LinkState& Link() {
    static LinkState state;
    return state;
}

void SetTransportOverride(std::shared_ptr<Transport> t) {
    std::lock_guard<std::mutex> g(Link().lists);
    Link().override = std::move(t);
}

std::shared_ptr<Transport> ResolveTransport(LinkMode mode, int readerId) {
    {
        std::lock_guard<std::mutex> g(Link().lists);
        if (Link().override) return Link().override;
    }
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
