// The serial link on a pseudo-terminal: one command's round trip against the simulator beside a
// raw echo of the same bytes, and the processor time spent while a slow reader is awaited.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "kreader.h"
#include "link/Untfunction.h"
#include "transport.h"

namespace {

void BM_PtyCommandRoundTrip(benchmark::State& state) {
    kr::sim::Reader reader;
    kr::sim::PtyTransport pty(reader);
    if (!pty.Start() || KR_ComInitialByName(pty.SlavePath().c_str(), 115200) != 1) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    for (auto _ : state) {
        if (KR_GetReaderVersion(0) != 0x0107) state.SkipWithError("command failed");
    }
    KR_ComFree();
}
BENCHMARK(BM_PtyCommandRoundTrip)->UseRealTime();

// The same request and reply sizes (9 bytes out, 12 back) echoed by a bare thread on the master.
void BM_PtyRawEcho(benchmark::State& state) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        unsigned char buf[64];
        const unsigned char reply[12] = {2, 0, 9, 0, 0, 4, 0, 1, 7, 0x0B, 3, 0};
        size_t got = 0;
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) continue;
            got += static_cast<size_t>(n);
            if (got >= 9) {
                got = 0;
                [[maybe_unused]] ssize_t w = write(master, reply, sizeof reply);
            }
        }
    });
    const unsigned char request[9] = {2, 0, 6, 0, 0, 4, 0x10, 2, 3};
    unsigned char in[64];
    for (auto _ : state) {
        [[maybe_unused]] ssize_t w = write(slave, request, sizeof request);
        size_t have = 0;
        while (have < 12) {
            pollfd p{slave, POLLIN, 0};
            poll(&p, 1, 1000);
            const ssize_t n = read(slave, in + have, sizeof in - have);
            if (n > 0) have += static_cast<size_t>(n);
        }
    }
    stop = true;
    echo.join();
    close(slave);
    close(master);
}
BENCHMARK(BM_PtyRawEcho)->UseRealTime();

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A reader that answers after 200 ms: the caller's thread should sleep, not spin, meanwhile.
void BM_PtyWaitForSlowReader(benchmark::State& state) {
    kr::sim::Reader reader;
    kr::sim::PtyTransport pty(reader);
    if (!pty.Start() || KR_ComInitialByName(pty.SlavePath().c_str(), 115200) != 1) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    reader.InjectFault({kr::sim::Fault::Kind::Delay, 200}, -1);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        if (!kr::CommandExchange(0x04, 0, /*timeout*/ 10).ok()) state.SkipWithError("failed");
        cpu += ThreadCpuMs() - before;
    }
    state.counters["cpu_ms_per_command"] = benchmark::Counter(cpu / state.iterations());
    KR_ComFree();
}
BENCHMARK(BM_PtyWaitForSlowReader)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
