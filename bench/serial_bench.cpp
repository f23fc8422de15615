// SPDX-License-Identifier: MIT
// The serial link on a pseudo-terminal: one command's round trip beside a raw client's round trip
// of the same bytes, both against a minimal responder, and the processor time spent while a slow
// (simulated) reader is awaited.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <thread>

#include "kreader.h"
#include "link/Untfunction.h"
#include "paired.h"
#include "responder.h"
#include "transport.h"

namespace {

// A pseudo-terminal pair in raw mode.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        // Held open so that the line stays up between the library's openings.
        keep_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(keep_, &t);
        cfmakeraw(&t);
        tcsetattr(keep_, TCSANOW, &t);
    }
    ~Pty() {
        if (keep_ >= 0) close(keep_);
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return keep_ >= 0; }
    const std::string& path() const { return path_; }
    int slave() const { return keep_; }
    int master() const { return master_; }

  private:
    int master_ = -1, keep_ = -1;
    std::string path_;
};

// The raw client: the request written, then polled for and read until the reply is in.
bool RawRoundTrip(int fd) {
    const size_t size = sizeof bench::kSerialVersionRequest;
    if (write(fd, bench::kSerialVersionRequest, size) != static_cast<ssize_t>(size)) return false;
    unsigned char in[sizeof bench::kVersionReply];
    size_t have = 0;
    while (have < sizeof in) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        const ssize_t n = read(fd, in + have, sizeof in - have);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

// KR_GetReaderVersion over the serial link on one pty beside the raw round trip of its bytes on
// a second one, both answered by one minimal responder thread.
void BM_PtyRoundTrip(benchmark::State& state) {
    Pty ours, raw;
    if (!ours.ok() || !raw.ok() || KR_ComInitialByName(ours.path().c_str(), 115200) != 1) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    bench::StreamResponder answer({ours.master(), raw.master()});
    const int fd = raw.slave();
    bench::Paired(
        state, [] { return KR_GetReaderVersion(0) == 0x0107; }, [fd] { return RawRoundTrip(fd); });
    KR_ComFree();
}
BENCHMARK(BM_PtyRoundTrip)->UseRealTime();

// The library alone on a pty, for counting its system calls per command under strace.
void BM_PtyCommandRoundTrip(benchmark::State& state) {
    Pty pty;
    if (!pty.ok() || KR_ComInitialByName(pty.path().c_str(), 115200) != 1) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    bench::StreamResponder answer(pty.master());
    for (auto _ : state) {
        if (KR_GetReaderVersion(0) != 0x0107) state.SkipWithError("command failed");
    }
    KR_ComFree();
}
BENCHMARK(BM_PtyCommandRoundTrip)->UseRealTime();

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A reader that answers after 500 ms: the caller's thread should sleep, not spin, meanwhile.
void BM_PtyWaitForSlowReader(benchmark::State& state) {
    kr::sim::Reader reader;
    kr::sim::PtyTransport pty(reader);
    if (!pty.Start() || KR_ComInitialByName(pty.SlavePath().c_str(), 115200) != 1) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    reader.InjectFault({kr::sim::Fault::Kind::Delay, 500}, -1);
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
