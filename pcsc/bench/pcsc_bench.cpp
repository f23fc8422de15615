// SPDX-License-Identifier: MIT
// The PC/SC handler's presence poll, which pcscd calls every 400 ms per slot: an empty field (every
// technology asked in turn) and a powered MIFARE Classic card, against a simulated reader on a
// pseudo-terminal at 19200 bit/s (the serial default) and at an unbounded rate.
#include <benchmark/benchmark.h>

extern "C" {
#include <ifdhandler.h>
}

#include <string>

#include "reader.h"
#include "transport.h"

namespace {

constexpr DWORD kLun = 0x00010000;

void Poll(benchmark::State& state, bool card) {
    kr::sim::Reader reader;
    if (card) reader.AddCard(kr::sim::MakeCard("mfc1k", ""));
    kr::sim::PtyTransport pty(reader);
    if (!pty.Start()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    pty.SetLineRate(static_cast<int>(state.range(0)));
    std::string name = "serial:" + pty.SlavePath();
    if (IFDHCreateChannelByName(kLun, name.data()) != IFD_SUCCESS) {
        state.SkipWithError("the handler did not open the reader");
        return;
    }
    if (card) {
        UCHAR atr[MAX_ATR_SIZE];
        DWORD n = sizeof atr;
        IFDHICCPresence(kLun);
        if (IFDHPowerICC(kLun, IFD_POWER_UP, atr, &n) != IFD_SUCCESS) {
            state.SkipWithError("no power-up");
        }
    }
    const RESPONSECODE want = card ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
    reader.ClearRequests();
    for (auto _ : state) {
        if (IFDHICCPresence(kLun) != want) state.SkipWithError("wrong presence");
    }
    state.counters["commands_per_poll"] = benchmark::Counter(
        static_cast<double>(reader.Requests().size()) / static_cast<double>(state.iterations()));
    IFDHCloseChannel(kLun);
    pty.Stop();
}

void BM_PresenceEmptyField(benchmark::State& state) { Poll(state, false); }
void BM_PresencePoweredClassic(benchmark::State& state) { Poll(state, true); }
BENCHMARK(BM_PresenceEmptyField)->Arg(19200)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresencePoweredClassic)
    ->Arg(19200)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
