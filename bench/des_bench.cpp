// SPDX-License-Identifier: MIT
// Blocks per second of the cipher exports (each call derives its own key schedule), and of the
// block function alone with a prepared schedule.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "crypto/Des3.h"
#include "kreader.h"

namespace {

// The two 8-byte halves differ; with equal halves, two-key triple DES would reduce to single DES.
const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The cipher is a template argument, so one body serves both exports; the mode comes from the
// registered Arg.
template <int (*Fn)(int, const unsigned char*, const unsigned char*, unsigned char*)>
void BM_Export(benchmark::State& state) {
    unsigned char block[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Fn(mode, kKey, block, block);  // chained in place, so calls cannot be folded away
        benchmark::DoNotOptimize(block);
    }
    // One block per iteration, so the items rate reads as blocks per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_DES3_CBC(benchmark::State& state) {
    unsigned char block[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    for (auto _ : state) {
        // The same constant IV goes in each time, so only block carries over between calls.
        DES3_CBC(0, kKey, block, block, kIv);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_KeySchedule(benchmark::State& state) {
    kr::des::KeySchedule ks;
    for (auto _ : state) {
        kr::des::SetKey(ks, kKey);
        benchmark::DoNotOptimize(ks);
    }
    // Items here are key schedules, not blocks.
    state.SetItemsProcessed(state.iterations());
}

void BM_BlockOnly(benchmark::State& state) {
    kr::des::KeySchedule ks;
    // Prepared before the loop, which leaves only Encrypt in the timing.
    kr::des::SetKey(ks, kKey);
    // The same eight bytes as the block arrays above, with 0x4E as the most significant byte.
    uint64_t b = 0x4E6F772069732074;
    for (auto _ : state) {
        // Each input is the previous output, so successive encryptions cannot overlap.
        b = kr::des::Encrypt(ks, b);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Export<DES>)->Name("DES")->Arg(0)->Arg(1);
BENCHMARK(BM_Export<DES3>)->Name("DES3")->Arg(0)->Arg(1);
BENCHMARK(BM_DES3_CBC);
BENCHMARK(BM_KeySchedule);
BENCHMARK(BM_BlockOnly);

}  // namespace

BENCHMARK_MAIN();
