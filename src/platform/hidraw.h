// SPDX-License-Identifier: MIT
// Linux hidraw: devices listed from sysfs, reports through /dev/hidrawN.
#pragma once
#include <string>

#include "platform/hid_device.h"

namespace kr::platform {

// Lengths found in a HID report descriptor, the report number byte included (the way the
// devices' report lengths are counted elsewhere), and whether reports carry a number.
struct ReportLengths {
    int input = 0;
    int output = 0;
    bool numbered = false;
};
ReportLengths ParseReportDescriptor(const uint8_t* desc, size_t size);

// Reports over an open hidraw descriptor (or anything that keeps message boundaries, such as a
// SOCK_SEQPACKET socket). Without numbered reports the kernel hands input reports over without
// their number: it is put back in front, so that byte 0 is always the report number.
class HidrawDevice : public HidDevice {
  public:
    HidrawDevice(int fd, bool numbered) : fd_(fd), numbered_(numbered) {}
    ~HidrawDevice() override;
    HidrawDevice(const HidrawDevice&) = delete;
    HidrawDevice& operator=(const HidrawDevice&) = delete;

    int Write(const uint8_t* report, size_t length) override;
    int Read(uint8_t* buf, size_t cap, int timeoutMs) override;

  private:
    int fd_;
    bool numbered_;
};

class HidrawLayer : public HidLayer {
  public:
    // sysfsRoot holds one folder per device (hidrawN/device/{uevent,report_descriptor}); the
    // device nodes are devDir/hidrawN.
    explicit HidrawLayer(std::string sysfsRoot = "/sys/class/hidraw", std::string devDir = "/dev")
        : sysfsRoot_(std::move(sysfsRoot)), devDir_(std::move(devDir)) {}

    // Devices by ascending hidraw number; one whose vendor and product cannot be read is left out.
    std::vector<HidDeviceInfo> Enumerate() override;
    // Reads the device's report descriptor for the numbering of its reports, unless the listing
    // did (the listing reads it for the report lengths).
    std::unique_ptr<HidDevice> Open(const std::string& path) override;
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& info) override;

  private:
    std::string sysfsRoot_, devDir_;
};

}  // namespace kr::platform
