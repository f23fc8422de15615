// SPDX-License-Identifier: MIT
// Many TCP readers at once: 100 simulated readers, each bound to its own loopback address
// (127.0.10.M), connected together and driven round-robin, beside one reader alone; and the
// processor time the TCP link spends while a reply is delayed 500 ms.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "kreader.h"
#include "link/Untfunction.h"
#include "paired.h"
#include "transport.h"

namespace {

std::string Host(int n) { return "127.0.10." + std::to_string(1 + n); }

// n readers driven round-robin beside one more reader alone, a command on each per iteration
// (bench/paired.h). One simulated reader listens on all n + 1 addresses and answers them from one
// thread. What a command among n costs the host is compared in the calling thread's processor
// time: the wall time is mostly the far end's wake-ups, which differ from connection to
// connection by more than the library's work (with a simulator thread per address, a command
// also pays for waking a thread that slept through the other n - 1 commands).
template <class Clock>
void ManyReaders(benchmark::State& state) {
    kr::sim::Reader reader;
    reader.AnswerAnyAddress(true);
    kr::sim::TcpTransport tcp(reader);
    std::vector<int> ids;
    bool ok = tcp.Start(Host(0));
    for (int n = 0; ok && n <= state.range(0); ++n) {
        ok = n == 0 || tcp.Listen(Host(n));
        if (ok)
            ids.push_back(KR_TCPIPConnectReader(Host(n).c_str(), tcp.Port(static_cast<size_t>(n))));
        ok = ok && ids.back() >= 0;
    }
    if (!ok) {
        state.SkipWithError("cannot reach the simulated reader");
        KR_TCPIPDisConnetAllReader();
        return;
    }
    const int alone = ids.back();
    const size_t many = ids.size() - 1;
    size_t next = 0;
    bench::Paired<Clock>(
        state,
        [&] {
            const int id = ids[next];
            next = (next + 1) % many;
            return KR_GetReaderVersion(id) >= 0;
        },
        [alone] { return KR_GetReaderVersion(alone) >= 0; });
    KR_TCPIPDisConnetAllReader();
}

void BM_ManyReaders(benchmark::State& state) { ManyReaders<bench::ThreadCpuClock>(state); }
BENCHMARK(BM_ManyReaders)->Arg(100)->UseRealTime();
void BM_ManyReadersWallTime(benchmark::State& state) { ManyReaders<bench::WallClock>(state); }
BENCHMARK(BM_ManyReadersWallTime)->Arg(100)->UseRealTime();

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_TcpWaitForSlowReader(benchmark::State& state) {
    kr::sim::Reader reader;
    reader.AnswerAnyAddress(true);
    kr::sim::TcpTransport tcp(reader);
    const int id = tcp.Start(Host(0)) ? KR_TCPIPConnectReader(Host(0).c_str(), tcp.Port()) : -1;
    if (id < 0) {
        state.SkipWithError("cannot reach the simulated reader");
        return;
    }
    reader.InjectFault({kr::sim::Fault::Kind::Delay, 500}, -1);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        if (!kr::CommandExchange(0x04, id, nullptr, 0, /*timeout*/ 10).ok())
            state.SkipWithError("failed");
        cpu += ThreadCpuMs() - before;
    }
    state.counters["cpu_ms_per_command"] =
        benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    KR_TCPIPDisConnetAllReader();
}
BENCHMARK(BM_TcpWaitForSlowReader)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
