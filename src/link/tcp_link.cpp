// SPDX-License-Identifier: MIT
#include "link/tcp_link.h"

#include <cerrno>

#include "link/Pccomm.h"
#include "link/errors.h"

namespace kr {
namespace {

constexpr int kConnectTimeoutMs = 5000;  // the system's own limit can be minutes
constexpr int kStreamTimeoutMs = 200;    // each write, and the rest of the query's reply
constexpr int kFirstDataWaitMs = 5000;   // a reply's first bytes
constexpr int kConnectFailed = -2;

// Sent once on every new connection: command 0x03 to address 0, stuffed, exactly these bytes
// (its length field reads 0x0106).
constexpr uint8_t kConnectionQuery[] = {0x02, 0x01, 0x06, 0x00, 0x00, 0x10, 0x03, 0x04, 0x03};

// The reply to the connection query is of no use: it is read (its first bytes waited for up to
// 5000 ms, the rest of the frame for 200 ms) and dropped, so that none of it is left to be taken
// for the next command's reply.
constexpr int kQueryReplyTimeout = kStreamTimeoutMs / 100;  // x 100 ms

std::shared_ptr<IPDATA> FindByAddress(const char* text) KR_REQUIRES(Link().lists) {
    for (const auto& r : Link().tcp)
        if (r->address == text) return r;
    return nullptr;
}

// Takes the first record that `match` picks off the list: 1, or -1 when none matches. The
// connection closes once a command still running on it has ended.
template <class Match>
int Release(Match match) {
    // Named through Link() here, as the records' ReaderIDs that `match` may read name their
    // guard: the analysis tells locks apart by how they are named.
    MutexLock g(Link().lists);
    for (auto it = Link().tcp.begin(); it != Link().tcp.end(); ++it) {
        if (match(**it)) {
            Link().tcp.erase(it);
            if (Link().tcp.empty()) Link().tcpListed = false;
            return kOk;
        }
    }
    return kLinkFailure;
}

}  // namespace

std::optional<int> ReaderIdFromAddress(const std::string& text) {
    int parts[4] = {0, 0, 0, 0};
    int index = 0;
    bool digit = false;
    for (const char ch : text) {
        if (ch == '.') {
            if (!digit || ++index > 3) return std::nullopt;
            digit = false;
        } else if (ch >= '0' && ch <= '9') {
            // The low 8 bits of the number, however long it is.
            parts[index] = (parts[index] * 10 + (ch - '0')) & 0xFF;
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    if (index != 3 || !digit) return std::nullopt;
    return parts[2] * 256 + parts[3];
}

IoResult IPDATA::DiscardStale() {
    if (!socket.Connected()) return {Io::Failed, 0, ENOTCONN};
    if (!socket.DiscardInput()) return {Io::Failed, 0, ECONNRESET};
    return {};
}

IoResult IPDATA::Write(const uint8_t* bytes, size_t count) {
    const int n = socket.Write(bytes, count, kStreamTimeoutMs);
    if (n < 0) return {Io::Failed, 0, EPIPE};
    return {Io::Ok, static_cast<size_t>(n), 0};
}

IoResult IPDATA::Read(uint8_t* buf, size_t cap, const Deadline& deadline) {
    if (!socket.Connected()) return {Io::Closed, 0, ENOTCONN};
    using W = platform::TcpSocket::WaitResult;
    const W w = socket.WaitReadable(deadline.RemainingMs());
    if (w == W::Timeout) return {};
    if (w == W::Closed) return {Io::Closed, 0, 0};
    if (cap == 0) {
        // The buffer is full and more is coming: the reply cannot fit.
        uint8_t extra;
        const int n = socket.Read(&extra, 1);
        if (n > 0) return {Io::Overrun, 0, 0};
        return {n < 0 ? Io::Closed : Io::Ok, 0, 0};
    }
    const int n = socket.Read(buf, cap);
    if (n < 0) return {Io::Closed, 0, 0};
    return {Io::Ok, static_cast<size_t>(n), 0};
}

int IPDATA::FirstReadWaitMs() const { return kFirstDataWaitMs; }

std::shared_ptr<Transport> TcpTransportFor(int readerId) {
    MutexLock g(Link().lists);
    for (const auto& r : Link().tcp)
        if (r->readerId && *r->readerId == readerId) return r;
    return nullptr;
}

int TCPIPConnectReader(const char* ip, int port) {
    SetLinkMode(LinkTcp);
    // The arguments are checked before anything is connected or listed.
    if (ip == nullptr) {
        SetError(ErrorKind::NotSent, "no reader address given");
        return kConnectFailed;
    }
    if (port < 1 || port > 65535) {
        SetError(ErrorKind::NotSent, "TCP port %d is outside 1-65535", port);
        return kConnectFailed;
    }
    const std::optional<int> id = ReaderIdFromAddress(ip);
    if (!id) {
        SetError(ErrorKind::NotSent, "\"%s\" is not a reader address of four numbers a.b.c.d", ip);
        return kConnectFailed;
    }
    std::shared_ptr<IPDATA> r;
    {
        MutexLock g(Link().lists);
        Link().tcpListed = true;
        // Reconnecting reuses the record and the port it was first connected with.
        r = FindByAddress(ip);
        if (!r) {
            r = std::make_shared<IPDATA>();
            r->address = ip;
            r->port = static_cast<uint16_t>(port);
            Link().tcp.push_back(r);
        }
    }
    MutexLock hold(r->ExchangeLock());
    if (const int err = r->socket.Connect(r->address, r->port, kConnectTimeoutMs); err != 0) {
        SetSystemError(err, "cannot connect to %s", r->Describe().c_str());
        return kConnectFailed;
    }
    WireExchangeOn(*r, kGetAddress, *id, kConnectionQuery, sizeof kConnectionQuery,
                   kQueryReplyTimeout);
    {
        MutexLock g(Link().lists);
        r->readerId = id;
    }
    ClearError();
    return *id;
}

int ConnectAlone(IPDATA& r, const std::string& host, uint16_t port) {
    MutexLock hold(r.ExchangeLock());
    r.address = host;
    r.port = port;
    if (const int err = r.socket.Connect(host, port, kConnectTimeoutMs); err != 0) {
        SetSystemError(err, "cannot connect to %s", r.Describe().c_str());
        return err;
    }
    WireExchangeOn(r, kGetAddress, 0, kConnectionQuery, sizeof kConnectionQuery,
                   kQueryReplyTimeout);
    ClearError();
    return 0;
}

int TCPIPDisConnectByIP(const char* ip) {
    if (ip == nullptr) return kLinkFailure;
    const std::string text = ip;
    return Release([&](const IPDATA& r) { return r.address == text; });
}

int TCPIPDisConnectByReaderID(int readerId) {
    auto match = [&](const IPDATA& r)
                     KR_REQUIRES(Link().lists) { return r.readerId && *r.readerId == readerId; };
    return Release(match);
}

int TCPIPDisConnetAllReader() {
    SetLinkMode(LinkNone);
    LinkState& link = Link();
    MutexLock g(link.lists);
    if (!link.tcpListed) return 2;
    link.tcp.clear();
    link.tcpListed = false;
    return kOk;
}

}  // namespace kr
