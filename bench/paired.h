// SPDX-License-Identifier: MIT
// Measures two round trips side by side: each iteration times one of each, in alternating order,
// so that both see the same machine (its load, clock and power states drift over a run), and the
// medians of the two series are compared. Loopback and pty round trips are mostly scheduler
// wake-ups, whose cost moves by more between two separate runs than the library adds.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace bench {

inline double Median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The steady clock, or the calling thread's processor time in place of it.
struct WallClock {
    using time_point = std::chrono::steady_clock::time_point;
    static time_point now() { return std::chrono::steady_clock::now(); }
};
struct ThreadCpuClock {
    using time_point = std::chrono::nanoseconds;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
};

// ours() and raw() each run one round trip and return false on failure. Counters: ours_us and
// raw_us (medians) and ratio (ours over raw). The benchmark's own time is that of both.
template <class Clock = WallClock, class Ours, class Raw>
void Paired(benchmark::State& state, Ours ours, Raw raw) {
    std::vector<double> a, b;
    a.reserve(1 << 16);
    b.reserve(1 << 16);
    bool oursFirst = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok1 = oursFirst ? ours() : raw();
        const auto t1 = Clock::now();
        const bool ok2 = oursFirst ? raw() : ours();
        const auto t2 = Clock::now();
        if (!ok1 || !ok2) {
            state.SkipWithError("round trip failed");
            return;
        }
        const double first = std::chrono::duration<double, std::micro>(t1 - t0).count();
        const double second = std::chrono::duration<double, std::micro>(t2 - t1).count();
        a.push_back(oursFirst ? first : second);
        b.push_back(oursFirst ? second : first);
        oursFirst = !oursFirst;
    }
    const double mo = Median(a), mr = Median(b);
    state.counters["ours_us"] = mo;
    state.counters["raw_us"] = mr;
    state.counters["ratio"] = mr > 0 ? mo / mr : 0;
}

}  // namespace bench
