// The USB HID link on the fake device: one command's round trip with the reader answering after
// 1 ms, beside a raw write of the same report and a read of the reply; and opening a list of
// readers, whose address queries run at once.
#include <benchmark/benchmark.h>

#include <ctime>
#include <deque>

#include "hid_fake.h"
#include "kreader.h"
#include "link/Untfunction.h"
#include "platform/hid_device.h"

namespace {

constexpr int kAnswerDelayMs = 1;

void BM_HidCommandRoundTrip(benchmark::State& state) {
    kr::sim::Reader reader;
    kr::sim::FakeHidLayer fake;
    fake.Add(&reader);
    kr::platform::SetHidLayer(&fake);
    if (KR_USBHIDInitial() != 1) state.SkipWithError("no fake reader");
    reader.InjectFault({kr::sim::Fault::Kind::Delay, kAnswerDelayMs}, -1);
    for (auto _ : state) {
        if (KR_GetReaderVersion(0) != 0x0107) state.SkipWithError("command failed");
    }
    KR_USBHIDFree();
    kr::platform::SetHidLayer(nullptr);
}
BENCHMARK(BM_HidCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The library's own request report, written and answered on a device handle of its own.
void BM_HidRawReport(benchmark::State& state) {
    kr::sim::Reader reader;
    kr::sim::FakeHidLayer fake;
    fake.Add(&reader);
    kr::platform::SetHidLayer(&fake);
    KR_USBHIDInitial();
    fake.ClearReports();
    KR_GetReaderVersion(0);
    const std::vector<kr::sim::Bytes> sent = fake.OutputReports(0);
    KR_USBHIDFree();
    kr::platform::SetHidLayer(nullptr);
    if (sent.size() != 1) {
        state.SkipWithError("no request report");
        return;
    }
    reader.InjectFault({kr::sim::Fault::Kind::Delay, kAnswerDelayMs}, -1);
    auto device = fake.Open(fake.Enumerate().at(0).path);
    uint8_t in[65];
    for (auto _ : state) {
        device->Write(sent[0].data(), sent[0].size());
        if (device->Read(in, sizeof in, 1000) <= 0) state.SkipWithError("no reply");
    }
}
BENCHMARK(BM_HidRawReport)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Opening n readers: one address query's time, not n.
void BM_HidOpen(benchmark::State& state) {
    std::deque<kr::sim::Reader> readers;
    kr::sim::FakeHidLayer fake;
    for (int i = 0; i < state.range(0); ++i) {
        readers.emplace_back(static_cast<uint16_t>(i + 1));
        readers.back().InjectFault({kr::sim::Fault::Kind::Delay, 20}, -1);
        fake.Add(&readers.back());
    }
    kr::platform::SetHidLayer(&fake);
    for (auto _ : state) {
        if (KR_USBHIDInitial() != 1) state.SkipWithError("open failed");
    }
    KR_USBHIDFree();
    kr::platform::SetHidLayer(nullptr);
}
BENCHMARK(BM_HidOpen)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A reply delayed 500 ms: the caller's thread sleeps in the report wait meanwhile.
void BM_HidWaitForSlowReader(benchmark::State& state) {
    kr::sim::Reader reader;
    kr::sim::FakeHidLayer fake;
    fake.Add(&reader);
    kr::platform::SetHidLayer(&fake);
    if (KR_USBHIDInitial() != 1) state.SkipWithError("no fake reader");
    reader.InjectFault({kr::sim::Fault::Kind::Delay, 500}, -1);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        if (!kr::CommandExchange(0x04, 0, nullptr, 0, /*timeout*/ 10).ok())
            state.SkipWithError("failed");
        cpu += ThreadCpuMs() - before;
    }
    state.counters["cpu_ms_per_command"] =
        benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    KR_USBHIDFree();
    kr::platform::SetHidLayer(nullptr);
}
BENCHMARK(BM_HidWaitForSlowReader)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
