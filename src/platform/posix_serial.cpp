// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace kr::platform {

// Returns 0 or an errno value. The previous port is closed even if the new one then fails to open,
// and fd_ is set only after every step has succeeded.
int SerialPort::Open(const char* path, int baud) {
    Close();
    if (path == nullptr || *path == '\0') return ENOENT;
    // O_NONBLOCK: neither opening nor any read or write may block without bound; waits go
    // through poll().
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    if (!isatty(fd)) {
        err = ENOTTY;
    } else if (ioctl(fd, TIOCEXCL) != 0) {
        err = errno;
    } else if (!ConfigureRawLine(fd, baud)) {
        err = baud <= 0 ? EINVAL : errno;
    }
    if (err != 0) {
        ::close(fd);
        return err;
    }
    // Drops bytes queued before the line was configured.
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    return 0;
}

bool SerialPort::IsOpen() const { return fd_ >= 0; }

void SerialPort::Close() {
    if (fd_ < 0) return;
    // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted while the
    // descriptor is still open.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

void SerialPort::DiscardInput() {
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void SerialPort::DiscardOutput() {
    if (fd_ >= 0) tcflush(fd_, TCOFLUSH);
}

int SerialPort::Waiting() const {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0) return -1;
    return n;
}

// writeTimeoutMs covers the whole buffer, not each partial write. On -1 some bytes may already
// have been sent.
int SerialPort::Write(const uint8_t* bytes, size_t count, int writeTimeoutMs) {
    if (fd_ < 0) return -1;
    const uint64_t start = NowMs();
    size_t done = 0;
    while (done < count) {
        const ssize_t w = ::write(fd_, bytes + done, count - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return -1;
        const uint64_t elapsed = NowMs() - start;
        if (elapsed >= static_cast<uint64_t>(writeTimeoutMs)) return -1;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(writeTimeoutMs - elapsed)) < 0 && errno != EINTR) {
            return -1;
        }
    }
    return static_cast<int>(done);
}

int SerialPort::Read(uint8_t* buf, size_t n) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t r = ::read(fd_, buf, n);
        if (r >= 0) return static_cast<int>(r);
        if (errno == EINTR) continue;
        // Nothing waiting is reported as 0, not as a failure.
        return errno == EAGAIN ? 0 : -1;
    }
}

SerialPort::WaitResult SerialPort::WaitReadable(int ms) const {
    if (fd_ < 0) return WaitResult::Closed;
    pollfd p{fd_, POLLIN, 0};
    const uint64_t start = NowMs();
    for (;;) {
        const uint64_t elapsed = NowMs() - start;
        // Measured from start, so signals do not prolong the wait; with ms at 0 or below the state
        // is polled once.
        const int left =
            ms > 0 && elapsed < static_cast<uint64_t>(ms) ? ms - static_cast<int>(elapsed) : 0;
        const int r = poll(&p, 1, left);
        if (r > 0) {
            // A hang-up may still leave bytes to read; once they are gone it is the end.
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && Waiting() <= 0) {
                return WaitResult::Closed;
            }
            if (p.revents & POLLIN) return WaitResult::Ready;
            return WaitResult::Closed;
        }
        if (r == 0) return WaitResult::Timeout;
        if (errno != EINTR) return WaitResult::Closed;
    }
}

}  // namespace kr::platform
