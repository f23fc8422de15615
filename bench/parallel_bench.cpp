// SPDX-License-Identifier: MIT
// Commands to several readers from several threads: with each simulated TCP reader answering
// after a fixed 2 ms, four threads on four readers should reach close to four times the command
// rate of one thread, since commands to different readers do not wait for each other.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kreader.h"
#include "transport.h"

namespace {

constexpr int kReaders = 4;
constexpr int kAnswerDelayMs = 2;

struct SlowReader {
    explicit SlowReader(int n) : host("127.0." + std::to_string(n) + ".5") {
        reader.AnswerAnyAddress(true);
        reader.InjectFault({kr::sim::Fault::Kind::Delay, kAnswerDelayMs}, -1);
    }
    std::string host;
    int readerId = -1;
    kr::sim::Reader reader;
    kr::sim::TcpTransport tcp{reader};
};

// Four readers on their own loopback addresses, connected once for every run.
std::vector<std::unique_ptr<SlowReader>>& Readers() {
    static std::vector<std::unique_ptr<SlowReader>> readers = [] {
        std::vector<std::unique_ptr<SlowReader>> r;
        for (int n = 1; n <= kReaders; ++n) {
            auto s = std::make_unique<SlowReader>(n);
            if (s->tcp.Start(s->host)) {
                s->readerId = KR_TCPIPConnectReader(s->host.c_str(), s->tcp.Port());
            }
            r.push_back(std::move(s));
        }
        return r;
    }();
    return readers;
}

void BM_ParallelReaders(benchmark::State& state) {
    const SlowReader& r = *Readers()[static_cast<size_t>(state.thread_index() % kReaders)];
    if (r.readerId < 0) {
        state.SkipWithError("cannot reach the simulated reader");
        return;
    }
    for (auto _ : state) {
        if (KR_GetReaderVersion(r.readerId) < 0) {
            state.SkipWithError("command failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParallelReaders)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
