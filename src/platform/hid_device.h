// SPDX-License-Identifier: MIT
// USB HID access behind a small interface, so that tests can put fake devices in place of the
// operating system's (there is no virtual HID device to be had on a build machine).
//
// Reports cross this interface in one layout whatever the device: byte 0 is the report number
// (0 for a device without numbered reports), the report's data follows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr::platform {

struct HidDeviceInfo {
    std::string path;  // what Open takes
    uint16_t vendor = 0;
    uint16_t product = 0;
    // Longest input and output report in bytes, the report number byte included.
    int inputReportLength = 0;
    int outputReportLength = 0;
    // Whether reports carry a number, when the listing read the device's report descriptor
    // (described); opening from the listing then need not read it again.
    bool described = false;
    bool numberedReports = false;
};

class HidDevice {
  public:
    virtual ~HidDevice() = default;
    // Writes one report; bytes written, or -1 when the device failed.
    virtual int Write(const uint8_t* report, size_t length) = 0;
    // Waits at most timeoutMs for one input report and copies at most cap bytes of it to buf.
    // Bytes copied; 0 when no report came in time; -1 when the device failed or is gone.
    virtual int Read(uint8_t* buf, size_t cap, int timeoutMs) = 0;
};

class HidLayer {
  public:
    virtual ~HidLayer() = default;
    // The present HID devices, in a stable order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // Opens a device for reading and writing; null when that fails.
    virtual std::unique_ptr<HidDevice> Open(const std::string& path) = 0;
    // Opens a device as Enumerate listed it, with what the listing learnt of it.
    virtual std::unique_ptr<HidDevice> Open(const HidDeviceInfo& info) { return Open(info.path); }
};

// The layer the USB HID link uses: the system's, unless one was installed.
HidLayer& CurrentHidLayer();
// Installs a layer (null: back to the system's). The caller keeps it alive while installed.
void SetHidLayer(HidLayer* layer);

}  // namespace kr::platform
