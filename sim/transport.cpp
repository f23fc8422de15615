#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>

namespace kr::sim {
namespace {

void Sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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

}  // namespace

bool WriteResponse(int fd, const Response& r) {
    if (r.hangUp) return false;
    Sleep(r.delayMs);
    for (size_t i = 0; i < r.chunks.size(); ++i) {
        if (i) Sleep(r.gapMs);
        if (!WriteAll(fd, r.chunks[i].data(), r.chunks[i].size())) return false;
    }
    return true;
}

bool PtyTransport::Start() {
    Stop();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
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
        parser.Feed(buf, static_cast<size_t>(n));
        bool alive = true;
        while (auto frame = parser.Next()) {
            const Response r = reader_.Process(Family::Stream, *frame);
            if (r.hangUp) {
                alive = false;
                break;
            }
            WriteResponse(master_, r);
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
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || !IsLoopback(a.sin_addr)) return false;
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return false;
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || !MakeWake(wake_)) {
        CloseFd(listen_);
        return false;
    }
    port_ = ntohs(a.sin_port);
    host_ = host;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void TcpTransport::Stop() {
    Wake(wake_);
    if (thread_.joinable()) thread_.join();
    CloseFd(listen_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

void TcpTransport::Serve() {
    std::map<int, StreamParser> clients;
    uint8_t buf[4096];
    for (;;) {
        std::vector<pollfd> p{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (auto& [fd, _] : clients) p.push_back({fd, POLLIN, 0});
        if (poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents) break;
        if (p[1].revents & POLLIN) {
            const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                const int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients[c];
            }
        }
        for (size_t i = 2; i < p.size(); ++i) {
            if (!p[i].revents) continue;
            const int fd = p[i].fd;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            bool drop = n <= 0;
            if (!drop) {
                StreamParser& parser = clients[fd];
                parser.Feed(buf, static_cast<size_t>(n));
                while (auto frame = parser.Next()) {
                    if (!WriteResponse(fd, reader_.Process(Family::Stream, *frame))) {
                        drop = true;
                        break;
                    }
                }
            }
            if (drop) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (auto& [fd, _] : clients) ::close(fd);
}

}  // namespace kr::sim
