// SPDX-License-Identifier: MIT
#include "hid_fake.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kr::sim {
namespace {

// Plays HID devices in memory, each optionally backed by a Reader. Open gives out a Handle that
// shares the Device. Its Write gathers output reports into a frame, has the Reader process it at
// once and queues the reply as input reports with a ready time, which Read waits for. Each
// device's mutex guards its queues, counters and gone flag.
constexpr size_t kReportData = 63;

// The steady clock keeps ready times and deadlines valid when the system time is changed.
uint64_t Now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void Sleep(uint64_t ms) {
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class Handle : public platform::HidDevice {
  public:
    // Sharing ownership keeps the Device alive while a handle is open. openHandles falls again in
    // the destructor; opens only grows.
    explicit Handle(std::shared_ptr<FakeHidLayer::Device> d) : d_(std::move(d)) {
        std::lock_guard<std::mutex> g(d_->mu);
        ++d_->openHandles;
        ++d_->opens;
    }
    ~Handle() override {
        std::lock_guard<std::mutex> g(d_->mu);
        --d_->openHandles;
    }

    int Write(const uint8_t* report, size_t length) override {
        std::lock_guard<std::mutex> g(d_->mu);
        if (d_->gone) return -1;
        d_->outputs.emplace_back(report, report + length);
        if (length < 2) return static_cast<int>(length);
        // Byte 1 is the number of data bytes, capped at what the caller really passed.
        const size_t c = std::min<size_t>(report[1], length - 2);
        d_->frame.insert(d_->frame.end(), report + 2, report + 2 + c);
        // A full report means more follows: 70 bytes come as 63 and 7, and exactly 63 need an
        // empty report after them.
        if (report[1] >= kReportData) return static_cast<int>(length);
        // A report that is not full ends the frame.
        Bytes frame;
        // Empties the gathered frame before any return below, so the next Write starts afresh.
        frame.swap(d_->frame);
        if (!d_->reader) return static_cast<int>(length);
        // Runs with the device's mutex held, so a Read on another thread waits until the reply is
        // queued.
        const Response r = d_->reader->Process(Family::Hid, frame);
        if (r.hangUp) {
            // This Write still succeeds; the next Write or Read returns -1.
            d_->gone = true;
            return static_cast<int>(length);
        }
        if (r.chunks.empty() && r.ahead.empty()) return static_cast<int>(length);
        // Every frame ends with a report that is not full.
        std::vector<Bytes> frames = r.ahead;
        if (!r.chunks.empty()) {
            // The chunks of a reply are joined into one frame, while those in ahead stay frames of
            // their own.
            Bytes& bytes = frames.emplace_back();
            for (const Bytes& chunk : r.chunks)
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        const uint64_t ready = Now() + static_cast<uint64_t>(std::max(r.delayMs, 0));
        // At least 65: byte 0, the count and 63 data bytes. The unused rest stays zero.
        const size_t reportLength =
            std::max<size_t>(static_cast<size_t>(std::max(d_->info.inputReportLength, 0)), 65);
        for (const Bytes& bytes : frames) {
            // Runs until a report is not full, so 63 bytes produce a second report with count 0
            // and an empty frame one such report.
            for (size_t off = 0;; off += kReportData) {
                const size_t n = std::min(kReportData, bytes.size() - off);
                Bytes in(reportLength, 0);
                in[1] = static_cast<uint8_t>(n);
                if (n) std::memcpy(in.data() + 2, bytes.data() + off, n);
                d_->input.push_back({ready, std::move(in)});
                if (n < kReportData) break;
            }
        }
        return static_cast<int>(length);
    }

    int Read(uint8_t* buf, size_t cap, int timeoutMs) override {
        // A negative timeout counts as 0, which makes a single check without waiting.
        const uint64_t deadline = Now() + static_cast<uint64_t>(std::max(timeoutMs, 0));
        for (;;) {
            uint64_t wakeAt = deadline;
            {
                std::lock_guard<std::mutex> g(d_->mu);
                if (d_->gone) return -1;
                const uint64_t now = Now();
                if (!d_->input.empty()) {
                    // Only the front is examined, so reports keep their order even if a later one
                    // is ready sooner.
                    if (d_->input.front().readyAtMs <= now) {
                        const Bytes report = std::move(d_->input.front().report);
                        d_->input.pop_front();
                        // A report longer than cap is cut, and the rest is gone with it.
                        const size_t n = std::min(cap, report.size());
                        std::memcpy(buf, report.data(), n);
                        return static_cast<int>(n);
                    }
                    wakeAt = std::min(wakeAt, d_->input.front().readyAtMs);
                }
                if (now >= deadline) return 0;
                if (wakeAt <= now) continue;
                wakeAt -= now;
            }
            // Sleeps until the front report is ready or the deadline comes, whichever is first,
            // with the mutex released so that Write can go on.
            Sleep(wakeAt);
        }
    }

  private:
    std::shared_ptr<FakeHidLayer::Device> d_;
};

}  // namespace

size_t FakeHidLayer::Add(Reader* reader, FakeHidOptions options) {
    auto d = std::make_shared<Device>();
    d->reader = reader;
    d->options = options;
    // The index makes the path unique, starting with "fake-hid/0"; the same index is returned for
    // the calls below.
    d->info.path = "fake-hid/" + std::to_string(devices_.size());
    d->info.vendor = options.vendor;
    d->info.product = options.product;
    d->info.inputReportLength = options.inputReportLength;
    d->info.outputReportLength = options.outputReportLength;
    devices_.push_back(std::move(d));
    return devices_.size() - 1;
}

std::vector<platform::HidDeviceInfo> FakeHidLayer::Enumerate() {
    std::vector<platform::HidDeviceInfo> out;
    for (const auto& d : devices_) out.push_back(d->info);
    return out;
}

std::unique_ptr<platform::HidDevice> FakeHidLayer::Open(const std::string& path) {
    for (const auto& d : devices_) {
        if (d->info.path != path) continue;
        if (d->options.failOpen) return nullptr;
        return std::make_unique<Handle>(d);
    }
    return nullptr;
}

std::vector<Bytes> FakeHidLayer::OutputReports(size_t i) const {
    // at() throws on a bad index before anything is locked, which makes the plain [] after it
    // valid.
    std::lock_guard<std::mutex> g(devices_.at(i)->mu);
    return devices_[i]->outputs;
}

void FakeHidLayer::ClearReports() {
    for (const auto& d : devices_) {
        std::lock_guard<std::mutex> g(d->mu);
        d->outputs.clear();
    }
}

void FakeHidLayer::QueueInput(size_t i, Bytes report) {
    std::lock_guard<std::mutex> g(devices_.at(i)->mu);
    // Ready time 0 has already passed, so the report can be read as soon as it reaches the front.
    devices_[i]->input.push_back({0, std::move(report)});
}

int FakeHidLayer::OpenHandles(size_t i) const {
    std::lock_guard<std::mutex> g(devices_.at(i)->mu);
    return devices_[i]->openHandles;
}

int FakeHidLayer::Opens(size_t i) const {
    std::lock_guard<std::mutex> g(devices_.at(i)->mu);
    return devices_[i]->opens;
}

}  // namespace kr::sim
