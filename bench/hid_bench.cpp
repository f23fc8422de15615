// SPDX-License-Identifier: MIT
// The USB HID link: one command's round trip with a minimal device answering after 1 ms, beside a
// raw write of the same report and a read of the reply; and, on the simulator's fake devices,
// opening a list of readers, whose address queries run at once, and the processor time while a
// reply is delayed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "hid_fake.h"
#include "kreader.h"
#include "link/Untfunction.h"
#include "platform/hid_device.h"

namespace {

constexpr int kAnswerDelayMs = 1;

// A minimal USB HID reader written for the comparison, apart from the simulator: it gathers the
// frame from output reports (count byte, up to 63 frame bytes; a report that is not full ends
// it) and, 1 ms later, has one input report ready with the fixed reply: its address 0x0001 to the
// address query, version 0x0107 to anything else.
class MinimalHid : public kr::platform::HidLayer {
  public:
    std::vector<kr::platform::HidDeviceInfo> Enumerate() override {
        return {{"minimal", 0x0471, 0x114A, 65, 65}};
    }
    using kr::platform::HidLayer::Open;
    std::unique_ptr<kr::platform::HidDevice> Open(const std::string&) override {
        return std::make_unique<Device>();
    }

  private:
    class Device : public kr::platform::HidDevice {
      public:
        int Write(const uint8_t* report, size_t length) override {
            if (length < 2) return -1;
            const size_t count = std::min<size_t>(report[1], length - 2);
            frame_.insert(frame_.end(), report + 2, report + 2 + count);
            if (report[1] >= 63) return static_cast<int>(length);
            const bool address = frame_.size() > 4 && frame_[4] == 0x03;
            // Length, address, command, status, two data bytes, check (all bytes XOR to 0).
            uint8_t reply[9] = {0x00,
                                0x09,
                                0x00,
                                0x00,
                                address ? uint8_t{0x03} : uint8_t{0x04},
                                0x00,
                                address ? uint8_t{0x00} : uint8_t{0x01},
                                address ? uint8_t{0x01} : uint8_t{0x07}};
            uint8_t check = 0;
            for (size_t i = 0; i < 8; ++i) check ^= reply[i];
            reply[8] = check;
            frame_.clear();
            std::lock_guard<std::mutex> g(mu_);
            input_.fill(0);
            input_[1] = sizeof reply;
            std::memcpy(input_.data() + 2, reply, sizeof reply);
            readyAt_ = Clock::now() + std::chrono::milliseconds(kAnswerDelayMs);
            pending_ = true;
            cv_.notify_all();
            return static_cast<int>(length);
        }
        int Read(uint8_t* buf, size_t cap, int timeoutMs) override {
            const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            std::unique_lock<std::mutex> g(mu_);
            // A look without waiting (the library's drop of stale reports) must not sleep: a
            // timed wait ending now would still be rounded up by the timer's slack.
            if (timeoutMs <= 0 && (!pending_ || readyAt_ > Clock::now())) return 0;
            if (!cv_.wait_until(g, deadline, [this] { return pending_; })) return 0;
            g.unlock();
            std::this_thread::sleep_until(std::min(readyAt_, deadline));
            if (readyAt_ > deadline) return 0;
            g.lock();
            pending_ = false;
            const size_t n = std::min(cap, input_.size());
            std::memcpy(buf, input_.data(), n);
            return static_cast<int>(n);
        }

      private:
        using Clock = std::chrono::steady_clock;
        std::vector<uint8_t> frame_;
        std::mutex mu_;
        std::condition_variable cv_;
        std::array<uint8_t, 65> input_{};
        Clock::time_point readyAt_;
        bool pending_ = false;
    };
};

void BM_HidCommandRoundTrip(benchmark::State& state) {
    MinimalHid device;
    kr::platform::SetHidLayer(&device);
    if (KR_USBHIDInitial() != 1) state.SkipWithError("no reader");
    for (auto _ : state) {
        if (KR_GetReaderVersion(0) != 0x0107) state.SkipWithError("command failed");
    }
    KR_USBHIDFree();
    kr::platform::SetHidLayer(nullptr);
}
BENCHMARK(BM_HidCommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request report (KR_GetReaderVersion to address 0x0001), written and answered on a
// device handle of its own.
void BM_HidRawReport(benchmark::State& state) {
    MinimalHid layer;
    auto device = layer.Open("minimal");
    uint8_t request[65] = {0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x04, 0x03};
    uint8_t in[65];
    for (auto _ : state) {
        device->Write(request, sizeof request);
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
