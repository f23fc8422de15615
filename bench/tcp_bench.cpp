// SPDX-License-Identifier: MIT
// One command's round trip over TCP loopback beside a raw client's round trip of the same bytes,
// both against the same minimal responder: what the library adds to the network's own cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <vector>

#include "kreader.h"
#include "paired.h"
#include "responder.h"

namespace {

// A listener on a free loopback port.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr_;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_) != 0 ||
            listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Listener() {
        for (int fd : accepted_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int port() const { return ntohs(addr_.sin_port); }
    // The next connection, or -1 when none comes within 5 s.
    int Accept() {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, 5000) != 1) return -1;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return -1;
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        accepted_.push_back(c);
        return c;
    }
    // A raw client connected to this listener.
    int Connect() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

  private:
    int fd_ = -1;
    sockaddr_in addr_{};
    std::vector<int> accepted_;
};

// The library connects a reader on l: the connection query is answered by a responder of its own
// that stops once the library's connection is made. Returns the ReaderID and the accepted end.
int ConnectReader(Listener& l, int& peer) {
    auto id = std::async(std::launch::async,
                         [&l] { return KR_TCPIPConnectReader("127.0.0.1", l.port()); });
    peer = l.Accept();
    if (peer < 0) {
        id.get();  // the library gives up by itself
        return -1;
    }
    bench::StreamResponder answer(peer);
    return id.get();
}

// A raw client's round trip: the request written, then polled for and read until the reply is in,
// the way the library waits.
bool RawRoundTrip(int fd) {
    const size_t size = sizeof bench::kTcpVersionRequest;
    if (::write(fd, bench::kTcpVersionRequest, size) != static_cast<ssize_t>(size)) return false;
    uint8_t buf[sizeof bench::kVersionReply];
    size_t have = 0;
    while (have < sizeof buf) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1000);
        const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

// KR_GetReaderVersion on a connected reader beside the raw round trip of its bytes on a second
// connection, both answered by one minimal responder thread.
void BM_TcpRoundTrip(benchmark::State& state) {
    Listener ours, raw;
    int ourPeer = -1;
    const int id = ours.ok() ? ConnectReader(ours, ourPeer) : -1;
    const int fd = raw.ok() ? raw.Connect() : -1;
    const int rawPeer = fd >= 0 ? raw.Accept() : -1;
    if (id < 0 || rawPeer < 0) {
        state.SkipWithError("cannot connect");
    } else {
        bench::StreamResponder answer({ourPeer, rawPeer});
        bench::Paired(
            state, [id] { return KR_GetReaderVersion(id) == 0x0107; },
            [fd] { return RawRoundTrip(fd); });
    }
    if (fd >= 0) ::close(fd);
    KR_TCPIPDisConnetAllReader();
}
BENCHMARK(BM_TcpRoundTrip)->UseRealTime();

// The library alone on a connection, for counting its system calls per command under strace.
void BM_TcpCommandRoundTrip(benchmark::State& state) {
    Listener l;
    int peer = -1;
    const int id = l.ok() ? ConnectReader(l, peer) : -1;
    if (id < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    bench::StreamResponder answer(peer);
    for (auto _ : state) {
        if (KR_GetReaderVersion(id) != 0x0107) {
            state.SkipWithError("command failed");
            break;
        }
    }
    KR_TCPIPDisConnetAllReader();
}
BENCHMARK(BM_TcpCommandRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
