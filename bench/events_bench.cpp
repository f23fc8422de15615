// SPDX-License-Identifier: MIT
// Card events: from a card placed in the simulator's field to KR_WaitForCard returning, over 200
// arrivals at the default poll interval on TCP and on a pty (median and 99th percentile, beside
// one exchange's round trip on the same link, back to back and after half an interval of quiet as
// a poll runs it); and the processor time that waits on an empty field cost, 10 readers at once,
// each waiting in its own thread, beside a bare loop of one exchange per interval. (50 readers
// watched from one process, 1,000 arrivals, none doubled or missed, is measured with the tool's
// watch command.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kreader.h"
#include "transport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kArrivals = 200;
constexpr int kReaders = 10;
constexpr int kEmptyWaitMs = 3000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Each arrival: a wait starts, the card comes in a little later at a point of the poll interval,
// and the time from its placing to the wait's return is taken; the card then leaves before the
// next arrival. The points are spread evenly over the interval (in a shuffled order), so that the
// figures show the wait's cost rather than the luck of random phases: for a uniform arrival the
// next round is half an interval away on the median.
void Arrivals(benchmark::State& state, kr::sim::Reader& reader, int id) {
    std::vector<int> phaseUs;
    for (int i = 0; i < kArrivals; ++i)
        phaseUs.push_back(
            static_cast<int>((i + 0.5) * KR_POLL_INTERVAL_DEFAULT * 1000 / kArrivals));
    std::shuffle(phaseUs.begin(), phaseUs.end(), std::mt19937(12345));
    std::vector<double> latency, exchange, idleExchange;
    for (auto _ : state) {
        for (int i = 0; i < kArrivals; ++i) {
            KR_CardInfo card{};
            card.size = sizeof card;
            std::atomic<int> result{0};
            Clock::time_point returned;
            std::thread waiter([&] {
                result = KR_WaitForCard(id, KR_TECH_TYPE_A, 5000, &card);
                returned = Clock::now();
            });
            std::this_thread::sleep_for(
                std::chrono::microseconds(20000 + phaseUs[static_cast<size_t>(i)]));
            const Clock::time_point placed = Clock::now();
            reader.AddCard(kr::sim::MakeCard("mfc1k", ""));
            waiter.join();
            reader.RemoveCards();
            if (result != 1) {
                state.SkipWithError("a wait did not see its card");
                return;
            }
            latency.push_back(Ms(returned - placed));
            // One exchange on the same link, for the targets' "one exchange".
            const Clock::time_point a = Clock::now();
            if (KR_GetReaderVersion(id) < 0) {
                state.SkipWithError("the reader does not answer");
                return;
            }
            exchange.push_back(Ms(Clock::now() - a));
        }
        // The same exchange after half an interval of quiet, as a poll that finds a card runs it:
        // both ends have slept since the last one.
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(KR_POLL_INTERVAL_DEFAULT / 2));
            const Clock::time_point a = Clock::now();
            if (KR_GetReaderVersion(id) < 0) {
                state.SkipWithError("the reader does not answer");
                return;
            }
            idleExchange.push_back(Ms(Clock::now() - a));
        }
    }
    state.counters["median_ms"] = Percentile(latency, 0.5);
    state.counters["p99_ms"] = Percentile(latency, 0.99);
    state.counters["max_ms"] = Percentile(latency, 1.0);
    state.counters["exchange_ms"] = Percentile(exchange, 0.5);
    state.counters["idle_exchange_ms"] = Percentile(idleExchange, 0.5);
    state.counters["interval_ms"] = KR_POLL_INTERVAL_DEFAULT;
}

void BM_ArrivalTcp(benchmark::State& state) {
    kr::sim::Reader reader;
    reader.AnswerAnyAddress(true);
    kr::sim::TcpTransport tcp(reader);
    const int id = tcp.Start("127.0.20.1") ? KR_TCPIPConnectReader("127.0.20.1", tcp.Port()) : -1;
    if (id < 0) {
        state.SkipWithError("cannot reach the simulated reader");
        return;
    }
    Arrivals(state, reader, id);
    KR_TCPIPDisConnetAllReader();
}
BENCHMARK(BM_ArrivalTcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ArrivalPty(benchmark::State& state) {
    kr::sim::Reader reader;
    kr::sim::PtyTransport pty(reader);
    if (!pty.Start() || KR_ComInitialByName(pty.SlavePath().c_str(), 19200) != 1) {
        state.SkipWithError("cannot open the simulated reader's pseudo-terminal");
        return;
    }
    Arrivals(state, reader, 0);
    KR_ComFree();
}
BENCHMARK(BM_ArrivalPty)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// 10 TCP readers with empty fields, a wait of 3 s on each in its own thread: the waiting
// threads' processor time (the library's share; the in-process simulator's is shown apart).
void BM_EmptyFieldCpu(benchmark::State& state) {
    kr::sim::Reader reader;
    reader.AnswerAnyAddress(true);
    kr::sim::TcpTransport tcp(reader);
    std::vector<int> ids;
    for (int n = 0; n < kReaders; ++n) {
        const std::string host = "127.0.21." + std::to_string(n + 1);
        const bool ok = n == 0 ? tcp.Start(host) : tcp.Listen(host);
        const int id =
            ok ? KR_TCPIPConnectReader(host.c_str(), tcp.Port(static_cast<size_t>(n))) : -1;
        if (id < 0) {
            state.SkipWithError("cannot reach the simulated readers");
            KR_TCPIPDisConnetAllReader();
            return;
        }
        ids.push_back(id);
    }
    double libraryMs = 0, processMs = 0, wallMs = 0, bareMs = 0, bareWallMs = 0;
    for (auto _ : state) {
        // The floor: a loop of its own in each thread that sleeps to the same grid and sends one
        // exchange per interval (a search-mode command), with nothing of the wait around it.
        {
            std::vector<double> cpu(ids.size());
            std::vector<std::thread> threads;
            const Clock::time_point start = Clock::now();
            for (size_t i = 0; i < ids.size(); ++i) {
                threads.emplace_back([&, i] {
                    const double before = ThreadCpuMs();
                    Clock::time_point next = Clock::now();
                    for (int k = 0; k < kEmptyWaitMs / KR_POLL_INTERVAL_DEFAULT; ++k) {
                        KR_SearchCardMode(ids[i], KR_SEARCH_TYPE_A);
                        next += std::chrono::milliseconds(KR_POLL_INTERVAL_DEFAULT);
                        std::this_thread::sleep_until(next);
                    }
                    cpu[i] = ThreadCpuMs() - before;
                });
            }
            for (auto& t : threads) t.join();
            bareWallMs = Ms(Clock::now() - start);
            for (double c : cpu) bareMs += c;
        }
        std::vector<double> cpu(ids.size());
        std::vector<std::thread> threads;
        timespec p0{}, p1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p0);
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < ids.size(); ++i) {
            threads.emplace_back([&, i] {
                KR_CardInfo card{};
                card.size = sizeof card;
                const double before = ThreadCpuMs();
                if (KR_WaitForCard(ids[i], KR_TECH_TYPE_A, kEmptyWaitMs, &card) != 0)
                    cpu[i] = -1;
                else
                    cpu[i] = ThreadCpuMs() - before;
            });
        }
        for (auto& t : threads) t.join();
        wallMs = Ms(Clock::now() - start);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p1);
        processMs = (static_cast<double>(p1.tv_sec - p0.tv_sec) * 1e3 +
                     static_cast<double>(p1.tv_nsec - p0.tv_nsec) / 1e6);
        for (double c : cpu) {
            if (c < 0) state.SkipWithError("a wait on an empty field did not time out");
            libraryMs += c;
        }
    }
    // Percent of one core: per reader, and the 10 readers' waits together.
    state.counters["cpu_percent_per_reader"] = 100.0 * libraryMs / kReaders / wallMs;
    state.counters["cpu_percent_10_readers"] = 100.0 * libraryMs / wallMs;
    state.counters["process_cpu_percent_with_simulator"] = 100.0 * processMs / wallMs;
    state.counters["bare_loop_cpu_percent_10_readers"] = 100.0 * bareMs / bareWallMs;
    state.counters["polls_per_reader"] = kEmptyWaitMs / KR_POLL_INTERVAL_DEFAULT;
    KR_TCPIPDisConnetAllReader();
}
BENCHMARK(BM_EmptyFieldCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
