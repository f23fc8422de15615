// SPDX-License-Identifier: MIT
#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>

#include "line_pacer.h"

namespace kr::sim {
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && (errno == EINTR)) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            if (poll(&pf, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool MakeWake(int (&w)[2]) { return pipe2(w, O_CLOEXEC | O_NONBLOCK) == 0; }

void Wake(int (&w)[2]) {
    if (w[1] >= 0) {
        const uint8_t b = 1;
        [[maybe_unused]] ssize_t n = ::write(w[1], &b, 1);
    }
}

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// Sleeps to an absolute time, so that the time spent in between (processing, a late wake-up)
// does not add up over many exchanges.
void SleepUntil(int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000LL);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Writes a response as the far end of the line sends it: the first chunk leaves once the
// request is in (`from`) and a fault's delay has passed, the others after their gaps; each is
// written when its last byte would have arrived, which is when the reader of the link sees it.
bool WritePaced(int fd, const Response& r, LinePacer& line, int64_t from) {
    if (r.hangUp) return false;
    int64_t at = from + static_cast<int64_t>(r.delayMs) * 1'000'000LL;
    for (size_t i = 0; i < r.chunks.size(); ++i) {
        if (i) at += static_cast<int64_t>(r.gapMs) * 1'000'000LL;
        at = line.Send(at, r.chunks[i].size());
        SleepUntil(at);
        if (!WriteAll(fd, r.chunks[i].data(), r.chunks[i].size())) return false;
    }
    return true;
}

}  // namespace

bool PtyTransport::Start() {
    Stop();
    // The multiplexer is opened by path, as posix_openpt() does on Linux, so that a thread
    // sanitizer sees the descriptor: a request written to the slave then orders the test's
    // writes before the simulator's reads, and a reply the simulator's writes before the test's
    // reads, as the terminal does.
    master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return false;
    char* name = nullptr;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || !(name = ptsname(master_))) {
        CloseFd(master_);
        return false;
    }
    slave_ = name;
    slaveKeep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep_ < 0) {
        CloseFd(master_);
        return false;
    }
    termios t{};
    tcgetattr(slaveKeep_, &t);
    cfmakeraw(&t);
    tcsetattr(slaveKeep_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!MakeWake(wake_)) {
        CloseFd(master_);
        CloseFd(slaveKeep_);
        return false;
    }
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void PtyTransport::Stop() {
    Wake(wake_);
    if (thread_.joinable()) thread_.join();
    running_ = false;
    CloseFd(master_);
    CloseFd(slaveKeep_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

void PtyTransport::Serve() {
    StreamParser parser;
    LinePacer line;
    uint8_t buf[4096];
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        if (const int rate = lineRate_; rate != line.Rate()) {
            line = LinePacer(rate);
#ifdef __linux__
            // A sleeping thread is woken up to 50 us late by default, on every reply: the
            // least slack keeps the pacing close to the line.
            if (rate) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        }
        if (line.Rate()) line.Received(MonotonicNs(), static_cast<size_t>(n));
        parser.Feed(buf, static_cast<size_t>(n));
        bool alive = true;
        while (auto frame = parser.Next()) {
            const Response r = reader_.Process(Family::Stream, *frame);
            if (r.hangUp) {
                alive = false;
                break;
            }
            if (line.Rate()) {
                // The frame ended where the bytes still in the parser begin.
                const uint64_t got = line.ReceivedCount();
                const uint64_t end = got - std::min<uint64_t>(got, parser.Buffered());
                WritePaced(master_, r, line, line.ArrivedAt(end));
            } else {
                WriteResponse(master_, r);
            }
        }
        if (!alive) {
            // The line goes dead: the library's side sees a hang-up.
            CloseFd(master_);
            CloseFd(slaveKeep_);
            break;
        }
    }
    running_ = false;
}

bool TcpTransport::Start(const std::string& host, int port) {
    Stop();
    if (!MakeWake(wake_)) return false;
    if (!Listen(host, port)) {
        CloseFd(wake_[0]);
        CloseFd(wake_[1]);
        return false;
    }
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

bool TcpTransport::Listen(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || !IsLoopback(a.sin_addr)) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        CloseFd(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        listeners_.push_back({fd, host, ntohs(a.sin_port)});
    }
    Wake(wake_);
    return true;
}

void TcpTransport::Stop() {
    stop_ = true;
    Wake(wake_);
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(mu_);
    for (Listener& l : listeners_) CloseFd(l.fd);
    listeners_.clear();
    for (int& fd : clients_) CloseFd(fd);
    clients_.clear();
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

void TcpTransport::Serve() {
    std::map<int, StreamParser> parsers;
    uint8_t buf[4096];
    while (!stop_) {
        std::vector<pollfd> p{{wake_[0], POLLIN, 0}};
        size_t listenCount = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (const Listener& l : listeners_) p.push_back({l.fd, POLLIN, 0});
            listenCount = listeners_.size();
            for (int fd : clients_) p.push_back({fd, POLLIN, 0});
        }
        if (poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents) {
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
            continue;  // stopping, or a new listener to watch
        }
        for (size_t i = 1; i <= listenCount; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            const int c = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> g(mu_);
            clients_.push_back(c);
            parsers[c];
            ++accepted_;
        }
        for (size_t i = 1 + listenCount; i < p.size(); ++i) {
            if (!p[i].revents) continue;
            const int fd = p[i].fd;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            bool drop = n <= 0;
            if (!drop) drop = !Take(fd, parsers[fd], buf, static_cast<size_t>(n));
            if (drop) {
                std::lock_guard<std::mutex> g(mu_);
                ::close(fd);
                clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
                parsers.erase(fd);
            }
        }
    }
}

}  // namespace kr::sim
