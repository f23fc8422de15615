// SPDX-License-Identifier: MIT
// The simulator's transports on Windows: the TCP listener over Winsock. Windows has no
// pseudo-terminals, so the serial side is served only from a POSIX system (where Wine's COM
// ports can lead to it). Sockets are kept in the header's int fields: Windows socket handles
// fit in 32 bits.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "control.h"
#include "transport.h"

namespace kr::sim {
namespace {

// The serving thread looks at its stop flag and at new listeners this often.
constexpr int kServeTickMs = 50;

bool StartWinsock() {
    // The static runs WSAStartup once, even with several threads calling, and keeps the result; a
    // failure is not retried.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Going through unsigned keeps a handle with its top bit set from being sign-extended in a 64-bit
// SOCKET.
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

}  // namespace

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const int w = send(S(fd), reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
        // send may take only part of the data, so the loop goes on with the rest.
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(S(fd), &set);
            timeval tv{1, 0};
            // Waits up to a second for room, anew each time the socket is full; a timeout counts
            // as failure. Winsock ignores the first argument.
            if (select(0, nullptr, &set, nullptr, &tv) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) closesocket(S(fd));
    // The -1 makes a second close of the same variable do nothing.
    fd = -1;
}

}  // namespace

// With Start refusing, no thread or descriptor exists, so the empty Stop is enough for the
// destructor.
bool PtyTransport::Start() { return false; }
void PtyTransport::Stop() {}
void PtyTransport::Serve() {}

bool TcpTransport::Start(const std::string& host, int port) {
    // Ends an earlier run first: assigning to a thread_ that is still joinable would terminate the
    // program.
    Stop();
    if (!StartWinsock() || !Listen(host, port)) return false;
    // Stop has just set the flag; left set, Serve would return at once.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

bool TcpTransport::Listen(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    if (!StartWinsock() || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        return false;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    int fd = static_cast<int>(s);
    int len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        CloseFd(fd);
        return false;
    }
    std::lock_guard<std::mutex> g(mu_);
    // A running Serve copies the list on each pass, so it starts watching this socket after its
    // current select ends.
    listeners_.push_back({fd, host, ntohs(a.sin_port)});
    return true;
}

void TcpTransport::Stop() {
    stop_ = true;
    // An idle Serve notices the flag when its 50 ms select runs out. It must be joined before the
    // sockets close under it, and before mu_ is locked, since it takes mu_ too.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(mu_);
    for (Listener& l : listeners_) CloseFd(l.fd);
    listeners_.clear();
    for (int& fd : clients_) CloseFd(fd);
    clients_.clear();
}

void TcpTransport::Serve() {
    std::map<int, StreamParser> parsers;
    uint8_t buf[4096];
    while (!stop_) {
        // Rebuilt on every pass, because select leaves only the ready sockets in the set.
        fd_set set;
        FD_ZERO(&set);
        std::vector<int> listening, clients;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (const Listener& l : listeners_) listening.push_back(l.fd);
            // Working on copies keeps mu_ free during select and lets the loop below erase from
            // clients_ while iterating.
            clients = clients_;
        }
        for (int fd : listening) FD_SET(S(fd), &set);
        for (int fd : clients) FD_SET(S(fd), &set);
        timeval tv{0, kServeTickMs * 1000};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        for (int fd : listening) {
            if (!FD_ISSET(S(fd), &set)) continue;
            const SOCKET c = accept(S(fd), nullptr, nullptr);
            if (c == INVALID_SOCKET) continue;
            const BOOL one = TRUE;
            // Sends small chunks at once instead of letting TCP gather them, which would blur the
            // gaps between them.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);
            std::lock_guard<std::mutex> g(mu_);
            clients_.push_back(static_cast<int>(c));
            // The new client is not in this pass's copy, so its first bytes are read on the next
            // one.
            parsers[static_cast<int>(c)];
            ++accepted_;
        }
        for (int fd : clients) {
            if (!FD_ISSET(S(fd), &set)) continue;
            const int n = recv(S(fd), reinterpret_cast<char*>(buf), sizeof buf, 0);
            // 0 means the client closed its side, a negative value an error.
            bool drop = n <= 0;
            if (!drop) drop = !Take(fd, parsers[fd], buf, static_cast<size_t>(n));
            if (drop) {
                std::lock_guard<std::mutex> g(mu_);
                // CloseFd resets its argument to -1, and fd is still needed to find the entries to
                // erase. The parser goes too, so a reused handle does not inherit half a frame.
                int closing = fd;
                CloseFd(closing);
                clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
                parsers.erase(fd);
            }
        }
    }
}

// There are no Unix sockets to serve the control channel on here: --control is refused.
bool ControlChannel::Start(const std::string&, std::string* why) {
    if (why) *why = "the control channel needs a Unix socket, which this system lacks";
    return false;
}
// Start never succeeds here, so there is nothing to end.
void ControlChannel::Stop() {}

}  // namespace kr::sim
