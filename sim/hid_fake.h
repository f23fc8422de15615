// SPDX-License-Identifier: MIT
// A fake USB HID layer for the library's HID seam: each device is a simulated reader that takes
// output reports, gathers the HID frame they carry and answers in input reports of the same
// layout (report number, count byte, up to 63 frame bytes).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../src/platform/hid_device.h"
#include "reader.h"

namespace kr::sim {

struct FakeHidOptions {
    uint16_t vendor = 0x0471;
    uint16_t product = 0x114A;
    int inputReportLength = 65;
    int outputReportLength = 65;
    bool failOpen = false;  // listed, but opening it fails
};

class FakeHidLayer : public platform::HidLayer {
  public:
    // Adds a device at the end of the listing, served by reader (null: nobody answers). The
    // reader must outlive the layer's use. Returns the device's index.
    size_t Add(Reader* reader, FakeHidOptions options = {});

    std::vector<platform::HidDeviceInfo> Enumerate() override;
    using platform::HidLayer::Open;
    std::unique_ptr<platform::HidDevice> Open(const std::string& path) override;

    // Output reports written to device i, each as long as it was written.
    std::vector<Bytes> OutputReports(size_t i) const;
    void ClearReports();
    // Queues an input report (byte 0 the report number) on device i, ahead of any reply.
    void QueueInput(size_t i, Bytes report);
    // Handles to device i that are open now, and opened in all.
    int OpenHandles(size_t i) const;
    int Opens(size_t i) const;

    struct Device;

  private:
    std::vector<std::shared_ptr<Device>> devices_;
};

struct FakeHidLayer::Device {
    mutable std::mutex mu;
    platform::HidDeviceInfo info;
    FakeHidOptions options;
    Reader* reader = nullptr;
    Bytes frame;  // frame bytes gathered from output reports
    struct Pending {
        uint64_t readyAtMs;
        Bytes report;
    };
    std::deque<Pending> input;
    std::vector<Bytes> outputs;
    bool gone = false;  // the reader hung up: every report fails from now on
    int openHandles = 0;
    int opens = 0;
};

}  // namespace kr::sim
