// SPDX-License-Identifier: MIT
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/tcp_socket.h"
#include "platform/win_error.h"

namespace kr::platform {
namespace {

// Winsock is started once for the process and left running: the library never knows when the
// application's last use of it is.
bool StartWinsock() {
    // The static initializer runs once, even with several threads calling. A failed start is
    // remembered too, so each later Connect returns ENETUNREACH.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int Remaining(uint64_t start, int timeoutMs) {
    const uint64_t elapsed = NowMs() - start;
    return elapsed < static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0)
               ? timeoutMs - static_cast<int>(elapsed)
               : 0;
}

// 1 ready, 0 timed out, -1 failed. For connecting, a failed connection shows in exceptfds.
int Select(SOCKET s, bool write, int ms) {
    fd_set set, except;
    FD_ZERO(&set);
    FD_ZERO(&except);
    FD_SET(s, &set);
    FD_SET(s, &except);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &except, &tv);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // A socket in both sets counts as ready; only an exception without readiness is a failure.
    return FD_ISSET(s, &except) && !FD_ISSET(s, &set) ? -1 : 1;
}

SOCKET ConnectOne(const addrinfo* a, uint64_t start, int timeoutMs, int* err) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *err = ErrnoFromWin32(WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
        const int e = WSAGetLastError();
        // On a non-blocking socket WSAEWOULDBLOCK is the normal answer and means the connection is
        // under way; other codes end this attempt at once.
        if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS) {
            *err = ErrnoFromWin32(static_cast<unsigned long>(e));
            closesocket(s);
            return INVALID_SOCKET;
        }
        const int r = Select(s, true, Remaining(start, timeoutMs));
        int soError = 0;
        int len = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
        // Success needs both a ready socket and no pending socket error. A timeout gives
        // ETIMEDOUT; a failure for which SO_ERROR holds no code is reported as a refused
        // connection.
        if (r != 1 || soError != 0) {
            *err = r == 0 ? ETIMEDOUT
                          : ErrnoFromWin32(
                                static_cast<unsigned long>(soError ? soError : WSAECONNREFUSED));
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

}  // namespace

int TcpSocket::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    Close();
    if (host.empty() || port == 0) return EINVAL;
    if (!StartWinsock()) return ENETUNREACH;
    const uint64_t start = NowMs();
    addrinfo hints{};  // any address family
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return EHOSTUNREACH;
    }
    int err = ETIMEDOUT;
    for (const addrinfo* a = list; a && handle_ == kInvalid; a = a->ai_next) {
        if (Remaining(start, timeoutMs) == 0) break;
        const SOCKET s = ConnectOne(a, start, timeoutMs, &err);
        if (s != INVALID_SOCKET) handle_ = static_cast<uintptr_t>(s);
    }
    freeaddrinfo(list);
    return handle_ != kInvalid ? 0 : err;
}

void TcpSocket::Close() {
    if (handle_ != kInvalid) closesocket(static_cast<SOCKET>(handle_));
    handle_ = kInvalid;
}

int TcpSocket::Write(const uint8_t* bytes, size_t count, int timeoutMs) {
    if (handle_ == kInvalid) return -1;
    const SOCKET s = static_cast<SOCKET>(handle_);
    const uint64_t start = NowMs();
    size_t done = 0;
    while (done < count) {
        const int w =
            send(s, reinterpret_cast<const char*>(bytes + done), static_cast<int>(count - done), 0);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            errno = ErrnoFromWin32(static_cast<unsigned long>(WSAGetLastError()));
            Close();
            return -1;
        }
        const int left = Remaining(start, timeoutMs);
        if (left == 0 || Select(s, true, left) < 0) break;
    }
    return static_cast<int>(done);
}

TcpSocket::WaitResult TcpSocket::WaitReadable(int ms) {
    if (handle_ == kInvalid) return WaitResult::Closed;
    // Data, or a hang-up that the next read reports.
    const int r = Select(static_cast<SOCKET>(handle_), false, ms > 0 ? ms : 0);
    if (r > 0) return WaitResult::Ready;
    if (r == 0) return WaitResult::Timeout;
    return WaitResult::Closed;
}

int TcpSocket::Read(uint8_t* buf, size_t cap) {
    if (handle_ == kInvalid) return -1;
    const int n =
        recv(static_cast<SOCKET>(handle_), reinterpret_cast<char*>(buf), static_cast<int>(cap), 0);
    if (n > 0) return n;
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    Close();
    return -1;
}

bool TcpSocket::DiscardInput() {
    uint8_t scratch[1024];
    for (;;) {
        if (handle_ == kInvalid) return false;
        const int n = Read(scratch, sizeof scratch);
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

}  // namespace kr::platform
