// SPDX-License-Identifier: MIT
// Windows USB HID: devices listed through SetupDi and the HID class functions, reports through
// overlapped I/O on the device path so that each wait is bounded.
#include <windows.h>
// After windows.h: the setup and HID headers rely on its types. MinGW's HID header declares C
// functions without saying so.
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/hid_device.h"

namespace kr::platform {
namespace {

constexpr DWORD kWriteWaitMs = 1000;

class WinHidDevice : public HidDevice {
  public:
    WinHidDevice(HANDLE h, HANDLE event) : h_(h), event_(event) {}
    ~WinHidDevice() override {
        CancelIo(h_);
        CloseHandle(h_);
        CloseHandle(event_);
    }
    WinHidDevice(const WinHidDevice&) = delete;
    WinHidDevice& operator=(const WinHidDevice&) = delete;

    int Write(const uint8_t* report, size_t length) override {
        DWORD n = 0;
        const long r = Transfer(true, const_cast<uint8_t*>(report), length, kWriteWaitMs, &n);
        return r < 0 ? -1 : static_cast<int>(n);
    }

    int Read(uint8_t* buf, size_t cap, int timeoutMs) override {
        // The system hands over a report whole and only into a buffer of its full length.
        std::vector<uint8_t> report(std::max<size_t>(cap, 1) + 4096);
        DWORD n = 0;
        const long r = Transfer(false, report.data(), report.size(),
                                static_cast<DWORD>(std::max(timeoutMs, 0)), &n);
        if (r < 0) return -1;
        if (r == 0) return 0;
        const size_t c = std::min<size_t>(n, cap);
        std::memcpy(buf, report.data(), c);
        return static_cast<int>(c);
    }

  private:
    // 1 done (*n bytes), 0 not within ms (cancelled), -1 failed.
    long Transfer(bool write, uint8_t* data, size_t length, DWORD ms, DWORD* n) {
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ResetEvent(event_);
        const BOOL ok = write ? WriteFile(h_, data, static_cast<DWORD>(length), n, &ov)
                              : ReadFile(h_, data, static_cast<DWORD>(length), n, &ov);
        if (ok) return 1;
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        if (WaitForSingleObject(event_, ms) == WAIT_OBJECT_0) {
            return GetOverlappedResult(h_, &ov, n, FALSE) ? 1 : -1;
        }
        CancelIo(h_);
        // A report that completed while being cancelled is kept.
        if (GetOverlappedResult(h_, &ov, n, TRUE)) return 1;
        return GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
    }

    HANDLE h_;
    HANDLE event_;  // manual reset
};

// Vendor, product and report lengths through a handle opened without access rights.
bool ReadAttributes(const char* path, HidDeviceInfo& info) {
    HANDLE q = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (q == INVALID_HANDLE_VALUE) return false;
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    bool ok = HidD_GetAttributes(q, &a);
    if (ok) {
        info.vendor = a.VendorID;
        info.product = a.ProductID;
        PHIDP_PREPARSED_DATA pre = nullptr;
        if (HidD_GetPreparsedData(q, &pre)) {
            HIDP_CAPS caps{};
            if (HidP_GetCaps(pre, &caps) == HIDP_STATUS_SUCCESS) {
                info.inputReportLength = caps.InputReportByteLength;
                info.outputReportLength = caps.OutputReportByteLength;
            }
            HidD_FreePreparsedData(pre);
        }
    }
    CloseHandle(q);
    return ok;
}

class WinHidLayer : public HidLayer {
  public:
    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> out;
        GUID guid;
        HidD_GetHidGuid(&guid);
        HDEVINFO set =
            SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return out;
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA iface{};
            iface.cbSize = sizeof iface;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &iface)) break;
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &size, nullptr);
            if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) break;
            std::vector<uint8_t> storage(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            // Without a device path the listing stops; what was found so far stays.
            if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, size, nullptr, nullptr)) {
                break;
            }
            HidDeviceInfo info;
            info.path = detail->DevicePath;
            if (ReadAttributes(detail->DevicePath, info)) out.push_back(std::move(info));
        }
        SetupDiDestroyDeviceInfoList(set);
        return out;
    }

    using HidLayer::Open;
    std::unique_ptr<HidDevice> Open(const std::string& path) override {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!event) {
            CloseHandle(h);
            return nullptr;
        }
        return std::make_unique<WinHidDevice>(h, event);
    }
};

HidLayer*& InstalledLayer() {
    static HidLayer* layer = nullptr;
    return layer;
}

}  // namespace

HidLayer& CurrentHidLayer() {
    static WinHidLayer system;
    HidLayer* l = InstalledLayer();
    return l ? *l : system;
}

void SetHidLayer(HidLayer* layer) { InstalledLayer() = layer; }

}  // namespace kr::platform
