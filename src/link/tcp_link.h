// SPDX-License-Identifier: MIT
// TCP/IP link: each listed reader is a transport; the entries connect and release them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "link/Pccomm.h"
#include "link/thread_safety.h"
#include "link/transport.h"
#include "platform/tcp_socket.h"

namespace kr {

// One networked reader.
struct IPDATA final : public Transport {
    std::string address;  // exactly as the caller passed it
    uint16_t port = 0;    // the port of the first connection; reconnecting keeps it
    // Third address number x 256 + fourth, once a connection has succeeded. A record without one
    // matches no lookup.
    std::optional<int> readerId KR_GUARDED_BY(Link().lists);
    platform::TcpSocket socket KR_GUARDED_BY(ExchangeLock());

    LinkMode mode() const override { return LinkTcp; }
    FrameFamily family() const override { return FrameFamily::Stream; }
    // The frame's address field always names reader 0x0001; the ReaderID only picks the socket.
    uint16_t FrameAddress(int) const override { return 0x0001; }
    std::string Describe() const override { return address + ":" + std::to_string(port); }
    // Bytes still waiting are late answers to an earlier command: never this command's reply.
    IoResult DiscardStale() override KR_REQUIRES(ExchangeLock());
    IoResult Write(const uint8_t* bytes, size_t count) override KR_REQUIRES(ExchangeLock());
    IoResult Read(uint8_t* buf, size_t cap, const Deadline& deadline) override
        KR_REQUIRES(ExchangeLock());
    // A reply's first bytes may take up to 5000 ms, whatever the command's timeout.
    int FirstReadWaitMs() const override;
};

// Selects the TCP/IP link, then connects (or reconnects) the reader at this address text: its
// ReaderID, or -2 when the arguments are refused, or connecting or deriving the ReaderID failed.
int TCPIPConnectReader(const char* ip, int port);
// Releases one reader: 1, or -1 when no record matches.
int TCPIPDisConnectByIP(const char* ip);
int TCPIPDisConnectByReaderID(int readerId);
// Selects no link and releases every reader: 1, or 2 when no list existed.
int TCPIPDisConnetAllReader();

// Connects a reader record that is in no list (for a consumer that keeps its own transports, such
// as the PC/SC handler) and sends the connection query: 0, or the system's reason for failing.
// The host is a numeric address or a name the resolver knows.
int ConnectAlone(IPDATA& r, const std::string& host, uint16_t port);

// "a.b.c.d" as four decimal numbers, each cut to 8 bits: c x 256 + d; empty when the text is not
// four dot-separated numbers.
std::optional<int> ReaderIdFromAddress(const std::string& text);

}  // namespace kr
