// SPDX-License-Identifier: MIT
// The process-wide link state, and the choice of one transport for a command.
#pragma once
#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "link/thread_safety.h"
#include "link/transport.h"

namespace kr {

class SerialLink;
struct HidReader;
struct IPDATA;

struct LinkState {
    // Set by the last opening or closing export; picks the link of every thread's next command.
    std::atomic<LinkMode> mode{LinkNone};

    // A short lock over the three lists below: taken to look a transport up or to change a list,
    // never for a whole exchange or a connection attempt.
    Mutex lists;
    std::shared_ptr<SerialLink> serial KR_GUARDED_BY(lists);  // null while no port is open
    // The USB HID list exists while it holds a reader.
    std::vector<std::shared_ptr<HidReader>> hid KR_GUARDED_BY(lists);
    // The TCP/IP list exists from the first connection attempt until a release empties it.
    bool tcpListed KR_GUARDED_BY(lists) = false;
    std::list<std::shared_ptr<IPDATA>> tcp KR_GUARDED_BY(lists);
};

LinkState& Link();
inline void SetLinkMode(LinkMode mode) { Link().mode.store(mode); }

// The transport that carries a command for readerId on the given link; null, with the error
// channel set, when that link has none for it.
std::shared_ptr<Transport> ResolveTransport(LinkMode mode, int readerId);

// Per link: the serial port, the USB HID reader chosen for a ReaderID, the TCP/IP reader listed
// with it (each null when there is none).
std::shared_ptr<Transport> SerialTransport();
std::shared_ptr<Transport> HidTransportFor(int readerId);
std::shared_ptr<Transport> TcpTransportFor(int readerId);

// While one lives, every command of this thread goes to the given transport, whatever the link
// mode and the lists hold: the PC/SC handler drives each of its readers through a transport of
// its own, between the exports' callers and beside each other, and the reply fuzz target feeds
// every export from one. Scopes nest; the transport must outlive the scope.
class UseTransport {
  public:
    explicit UseTransport(Transport& t);
    ~UseTransport();
    UseTransport(const UseTransport&) = delete;
    UseTransport& operator=(const UseTransport&) = delete;

  private:
    Transport* previous_;
};
// This thread's transport of the innermost UseTransport; null outside of one.
Transport* TransportOverride();

}  // namespace kr
