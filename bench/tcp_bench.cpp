// One command's round trip over TCP loopback against the simulator, next to a raw TCP echo of the
// same request bytes: what the library and the simulated reader add to the network's own cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kreader.h"
#include "transport.h"

namespace {

// KR_GetReaderVersion's request on this link, as sent.
const uint8_t kRequest[] = {0x02, 0x00, 0x06, 0x00, 0x01, 0x04, 0x10, 0x03, 0x03};

void BM_TcpCommandRoundTrip(benchmark::State& state) {
    kr::sim::Reader reader;
    reader.AnswerAnyAddress(true);
    kr::sim::TcpTransport tcp(reader);
    if (!tcp.Start("127.0.0.1")) {
        state.SkipWithError("cannot listen");
        return;
    }
    const int id = KR_TCPIPConnectReader("127.0.0.1", tcp.Port());
    if (id < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (auto _ : state) {
        const int v = KR_GetReaderVersion(id);
        if (v < 0) {
            state.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(v);
    }
    KR_TCPIPDisConnetAllReader();
}
BENCHMARK(BM_TcpCommandRoundTrip)->UseRealTime();

int Listen(sockaddr_in& a) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_RawTcpEcho(benchmark::State& state) {
    sockaddr_in a;
    const int lfd = Listen(a);
    if (lfd < 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread echo([lfd] {
        const int c = accept(lfd, nullptr, nullptr);
        if (c < 0) return;
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0 || ::write(c, buf, static_cast<size_t>(n)) != n) break;
        }
        ::close(c);
    });
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("cannot connect");
    } else {
        uint8_t buf[sizeof kRequest];
        for (auto _ : state) {
            if (::write(fd, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest)) {
                state.SkipWithError("write failed");
                break;
            }
            size_t have = 0;
            while (have < sizeof buf) {
                // Wait the way the library does: poll for readability, then read.
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 1000);
                const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
            }
            benchmark::DoNotOptimize(buf);
        }
    }
    ::close(fd);
    echo.join();
    ::close(lfd);
}
BENCHMARK(BM_RawTcpEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
