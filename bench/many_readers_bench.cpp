// Many TCP readers at once: 100 simulated readers, each bound to its own loopback address
// (127.0.N.M), connected together and driven round-robin, beside one reader alone; and the
// processor time the TCP link spends while a reply is delayed 500 ms.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kreader.h"
#include "link/Untfunction.h"
#include "transport.h"

namespace {

struct Listed {
    explicit Listed(int n) : host("127.0." + std::to_string(10 + n / 200) + "." +
                                  std::to_string(1 + n % 200)) {
        reader.AnswerAnyAddress(true);
    }
    std::string host;
    int readerId = -1;
    kr::sim::Reader reader;
    kr::sim::TcpTransport tcp{reader};
};

void BM_ManyReaders(benchmark::State& state) {
    std::vector<std::unique_ptr<Listed>> readers;
    for (int n = 0; n < state.range(0); ++n) {
        auto r = std::make_unique<Listed>(n);
        if (!r->tcp.Start(r->host) ||
            (r->readerId = KR_TCPIPConnectReader(r->host.c_str(), r->tcp.Port())) < 0) {
            state.SkipWithError("cannot reach a simulated reader");
            KR_TCPIPDisConnetAllReader();
            return;
        }
        readers.push_back(std::move(r));
    }
    size_t next = 0;
    for (auto _ : state) {
        if (KR_GetReaderVersion(readers[next]->readerId) < 0) {
            state.SkipWithError("command failed");
            break;
        }
        next = (next + 1) % readers.size();
    }
    KR_TCPIPDisConnetAllReader();
}
BENCHMARK(BM_ManyReaders)->Arg(1)->Arg(100)->UseRealTime();

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_TcpWaitForSlowReader(benchmark::State& state) {
    Listed r(0);
    if (!r.tcp.Start(r.host) ||
        (r.readerId = KR_TCPIPConnectReader(r.host.c_str(), r.tcp.Port())) < 0) {
        state.SkipWithError("cannot reach the simulated reader");
        return;
    }
    r.reader.InjectFault({kr::sim::Fault::Kind::Delay, 500}, -1);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        if (!kr::CommandExchange(0x04, r.readerId, nullptr, 0, /*timeout*/ 10).ok())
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
