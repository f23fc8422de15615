// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/tcp_socket.h"

namespace kr::platform {
namespace {

// Milliseconds left of a budget that began at start, never negative: with timeoutMs 2000, 1500 ms
// elapsed gives 500 and 2500 ms gives 0. A negative timeout counts as 0.
int Remaining(uint64_t start, int timeoutMs) {
    const uint64_t elapsed = NowMs() - start;
    return elapsed < static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0)
               ? timeoutMs - static_cast<int>(elapsed)
               : 0;
}

// Connects one non-blocking socket to one address within the time left; the fd, or -1 with the
// reason in *err.
int ConnectOne(const addrinfo* a, uint64_t start, int timeoutMs, int* err) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            *err = errno;
            ::close(fd);
            return -1;
        }
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int r = poll(&p, 1, Remaining(start, timeoutMs));
            if (r < 0 && errno == EINTR) continue;
            // poll() also reports a socket writable when its connection failed, so only SO_ERROR
            // tells success from refusal.
            int soError = 0;
            socklen_t len = sizeof soError;
            if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
                *err = errno;
            } else if (r == 0) {
                *err = ETIMEDOUT;
            } else if (soError != 0) {
                *err = soError;
            } else {
                break;
            }
            ::close(fd);
            return -1;
        }
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

int TcpSocket::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    Close();
    if (host.empty() || port == 0) return EINVAL;
    const uint64_t start = NowMs();
    addrinfo hints{};  // any address family
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return EHOSTUNREACH;
    }
    int err = ETIMEDOUT;
    for (const addrinfo* a = list; a && handle_ < 0; a = a->ai_next) {
        if (Remaining(start, timeoutMs) == 0) break;
        handle_ = ConnectOne(a, start, timeoutMs, &err);
    }
    freeaddrinfo(list);
    return handle_ >= 0 ? 0 : err;
}

void TcpSocket::Close() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

int TcpSocket::Write(const uint8_t* bytes, size_t count, int timeoutMs) {
    if (handle_ < 0) return -1;
    const uint64_t start = NowMs();
    size_t done = 0;
    while (done < count) {
        const ssize_t w = ::send(handle_, bytes + done, count - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Close();
            return -1;
        }
        const int left = Remaining(start, timeoutMs);
        if (left == 0) break;
        pollfd p{handle_, POLLOUT, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR) break;
    }
    return static_cast<int>(done);
}

TcpSocket::WaitResult TcpSocket::WaitReadable(int ms) {
    if (handle_ < 0) return WaitResult::Closed;
    const uint64_t start = NowMs();
    for (;;) {
        pollfd p{handle_, POLLIN, 0};
        const int r = poll(&p, 1, Remaining(start, ms));
        if (r > 0) return WaitResult::Ready;  // data, or a hang-up that the next read reports
        if (r == 0) return WaitResult::Timeout;
        if (errno != EINTR) return WaitResult::Closed;
    }
}

int TcpSocket::Read(uint8_t* buf, size_t cap) {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(handle_, buf, cap, 0);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        Close();
        return -1;
    }
}

bool TcpSocket::DiscardInput() {
    uint8_t scratch[1024];
    for (;;) {
        if (handle_ < 0) return false;
        const int n = Read(scratch, sizeof scratch);
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

}  // namespace kr::platform
