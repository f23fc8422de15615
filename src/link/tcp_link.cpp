#include "link/tcp_link.h"

#include "link/Pccomm.h"
#include "platform/clock.h"

namespace kr {
namespace {

constexpr int kConnectTimeoutMs = 5000;  // the system's own limit can be minutes
constexpr int kStreamTimeoutMs = 200;    // each write, and the rest of the query's reply
constexpr int kFirstDataWaitMs = 5000;   // a reply's first bytes
constexpr int kNoRecord = -2;
constexpr int kConnectFailed = -2;

// Sent once on every new connection: command 0x03 to address 0, stuffed, exactly these bytes
// (its length field reads 0x0106).
constexpr uint8_t kConnectionQuery[] = {0x02, 0x01, 0x06, 0x00, 0x00, 0x10, 0x03, 0x04, 0x03};

TcpLinkState& State() { return Link().tcp; }

IPDATA* FindById(int readerId) {
    for (IPDATA& r : State().readers)
        if (r.readerId && *r.readerId == readerId) return &r;
    return nullptr;
}

std::list<IPDATA>::iterator FindByAddress(const char* text) {
    std::list<IPDATA>& list = State().readers;
    auto it = list.begin();
    while (it != list.end() && it->address != text) ++it;
    return it;
}

// The answer to the connection query is of no use: it is read and thrown away, waiting up to
// 5000 ms for its first bytes and then until the frame is complete, so that none of it is left
// to be taken for the next command's reply.
void DiscardQueryReply(IPDATA& r) {
    if (r.socket.WaitReadable(kFirstDataWaitMs) != platform::TcpSocket::WaitResult::Ready) return;
    uint8_t buf[kReplyBufferSize];
    size_t have = 0;
    const uint64_t start = platform::NowMs();
    for (;;) {
        const int n = r.socket.Read(buf + have, sizeof buf - have);
        if (n < 0) return;
        have += static_cast<size_t>(n);
        if (StreamFrameEnd(buf, have) != 0 || have == sizeof buf) return;
        const uint64_t elapsed = platform::NowMs() - start;
        if (elapsed >= kStreamTimeoutMs) return;
        if (r.socket.WaitReadable(kStreamTimeoutMs - static_cast<int>(elapsed)) !=
            platform::TcpSocket::WaitResult::Ready) {
            return;
        }
    }
}

void Release(std::list<IPDATA>::iterator it) {
    TcpLinkState& s = State();
    s.readers.erase(it);  // closes the connection
    if (s.readers.empty()) s.listed = false;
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

int TCPIPConnectReader(const char* ip, int port) {
    Link().mode = LinkTcp;
    if (ip == nullptr) return kConnectFailed;
    TcpLinkState& s = State();
    s.listed = true;
    IPDATA* r = nullptr;
    auto it = FindByAddress(ip);
    if (it != s.readers.end()) {
        // Reconnecting reuses the record and the port it was first connected with.
        r = &*it;
        r->socket.Close();
    } else {
        r = &s.readers.emplace_back();
        r->address = ip;
        r->port = static_cast<uint16_t>(port);
    }
    if (!r->socket.Connect(r->address, r->port, kConnectTimeoutMs)) return kConnectFailed;
    if (r->socket.Write(kConnectionQuery, sizeof kConnectionQuery, kStreamTimeoutMs) ==
        static_cast<int>(sizeof kConnectionQuery)) {
        DiscardQueryReply(*r);
    }
    const std::optional<int> id = ReaderIdFromAddress(r->address);
    if (!id) return kConnectFailed;
    r->readerId = id;
    return *id;
}

int TCPIPDisConnectByIP(const char* ip) {
    if (ip == nullptr) return kLinkFailure;
    auto it = FindByAddress(ip);
    if (it == State().readers.end()) return kLinkFailure;
    Release(it);
    return 1;
}

int TCPIPDisConnectByReaderID(int readerId) {
    std::list<IPDATA>& list = State().readers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->readerId && *it->readerId == readerId) {
            Release(it);
            return 1;
        }
    }
    return kLinkFailure;
}

int TCPIPDisConnetAllReader() {
    Link().mode = LinkNone;
    TcpLinkState& s = State();
    if (!s.listed) return 2;
    s.readers.clear();
    s.listed = false;
    return 1;
}

int TcpWrite(int readerId, const uint8_t* bytes, int count) {
    IPDATA* r = FindById(readerId);
    if (!r) return kNoRecord;
    if (!r->socket.Connected() || count < 0) return kLinkFailure;
    // Bytes still waiting are late answers to an earlier command: never this command's reply.
    if (!r->socket.DiscardInput()) return kLinkFailure;
    const int n = r->socket.Write(bytes, static_cast<size_t>(count), kStreamTimeoutMs);
    return n < 0 ? kLinkFailure : n;
}

// The first read of a reply (waitMs 0) waits up to 5000 ms for data, whatever the command's
// timeout; the receive loop then gives the rest of the frame the command's own time.
int TcpRead(int readerId, uint8_t* buf, int cap, int waitMs) {
    IPDATA* r = FindById(readerId);
    if (!r || !r->socket.Connected()) return kReadClosed;
    using W = platform::TcpSocket::WaitResult;
    const W w = r->socket.WaitReadable(waitMs > 0 ? waitMs : kFirstDataWaitMs);
    if (w == W::Timeout) return 0;
    if (w == W::Closed) return kReadClosed;
    if (cap <= 0) {
        // The buffer is full and more is coming: the reply cannot fit.
        uint8_t extra;
        const int n = r->socket.Read(&extra, 1);
        return n > 0 ? kReadOverrun : n < 0 ? kReadClosed : 0;
    }
    const int n = r->socket.Read(buf, static_cast<size_t>(cap));
    return n < 0 ? kReadClosed : n;
}

}  // namespace kr
