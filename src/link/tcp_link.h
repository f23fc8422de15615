// TCP/IP link: the IPDATA list and its connecting and releasing entries.
#pragma once
#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "platform/posix_socket.h"

namespace kr {

// One networked reader.
struct IPDATA {
    std::string address;  // exactly as the caller passed it
    uint16_t port = 0;    // the port of the first connection; reconnecting keeps it
    // Third address number x 256 + fourth, once a connection has succeeded. A record without one
    // matches no lookup.
    std::optional<int> readerId;
    platform::TcpSocket socket;
};

struct TcpLinkState {
    // Exists from the first connection attempt until a release empties it.
    bool listed = false;
    std::list<IPDATA> readers;
};

// Selects the TCP/IP link, then connects (or reconnects) the reader at this address text: its
// ReaderID, or -2 when connecting or deriving the ReaderID failed.
int TCPIPConnectReader(const char* ip, int port);
// Releases one reader: 1, or -1 when no record matches.
int TCPIPDisConnectByIP(const char* ip);
int TCPIPDisConnectByReaderID(int readerId);
// Selects no link and releases every reader: 1, or 2 when no list existed.
int TCPIPDisConnetAllReader();

// "a.b.c.d" as four decimal numbers, each cut to 8 bits: c x 256 + d; empty when the text is not
// four dot-separated numbers.
std::optional<int> ReaderIdFromAddress(const std::string& text);

}  // namespace kr
