#include "link/hid_link.h"

#include <algorithm>
#include <cstring>

#include "link/Pccomm.h"
#include "platform/clock.h"

namespace kr {
namespace {

constexpr size_t kReportSize = 65;  // report number, count byte, 63 frame bytes
constexpr int kReportData = 63;     // frame bytes one report carries
constexpr size_t kMaxReportLength = 4096;
constexpr int kMinOutputReportLength = 64;
constexpr int kReportWaitMs = 1000;  // longest wait for one input report
constexpr int kNoReader = -3;
constexpr int kMaxStaleReports = 64;

constexpr uint8_t kGetAddress = 0x03;
constexpr int kAddressQueryTimeout = 2;  // x 100 ms
constexpr int kAddressQueryFirstDelayMs = 100;

HidReader* Choose(int readerId) {
    std::vector<HidReader>& list = Link().hid.readers;
    if (list.size() == 1) return &list[0];
    for (HidReader& r : list)
        if (r.readerId == readerId) return &r;
    return nullptr;
}

// The frame in reports of up to 63 bytes; the last one always carries fewer, so a frame whose
// length is a multiple of 63 ends with a report of count 0.
int WriteFrame(HidReader& r, const uint8_t* bytes, int count) {
    if (!r.device) return kLinkFailure;
    if (count < 0 || (count > 0 && bytes == nullptr)) return kLinkFailure;
    const HidLinkState& hid = Link().hid;
    // A device declaring longer reports gets them zero-padded from a buffer that long.
    const size_t length = std::min(static_cast<size_t>(hid.outputReportLength), kMaxReportLength);
    uint8_t report[kMaxReportLength];
    // Input reports still queued are what is left of an earlier reply (late, or cut off by a
    // failure): never this frame's reply.
    for (int i = 0; i < kMaxStaleReports && r.device->Read(report, sizeof report, 0) > 0; ++i) {
    }
    const int reports = count / kReportData + 1;
    for (int i = 0; i < reports; ++i) {
        const int c = i + 1 < reports ? kReportData : count - kReportData * (reports - 1);
        std::memset(report, 0, std::max(length, kReportSize));
        report[0] = 0x00;
        report[1] = static_cast<uint8_t>(c);
        if (c > 0) std::memcpy(report + 2, bytes + kReportData * i, static_cast<size_t>(c));
        if (r.device->Write(report, length) < 0) return kLinkFailure;
    }
    return 1;
}

// Input reports until one carries fewer than 63 bytes. After a full report the next is always
// awaited; otherwise reading goes on while the time since the start is below timeout x 100 ms.
int ReadFrame(HidReader& r, uint8_t* buf, int timeout, int firstDelayMs) {
    if (!r.device) return kLinkFailure;
    const HidLinkState& hid = Link().hid;
    const size_t length =
        hid.inputReportLength > 0
            ? std::min(static_cast<size_t>(hid.inputReportLength), kMaxReportLength)
            : kReportSize;
    const uint64_t limit = timeout > 0 ? static_cast<uint64_t>(timeout) * 100u : 0;
    const uint64_t start = platform::NowMs();
    platform::SleepMs(firstDelayMs);
    uint8_t report[kMaxReportLength];
    size_t total = 0;
    for (;;) {
        const int n = r.device->Read(report, length, kReportWaitMs);
        if (n < 0) break;  // the device failed: nothing more will come
        if (n >= 2) {
            const int c = report[1];
            // A count beyond the report, or bytes beyond the receive buffer: the frame is lost.
            if (c > kReportData || c > n - 2) return kReadOverrun;
            if (total + static_cast<size_t>(c) > kReplyBufferSize) return kReadOverrun;
            std::memcpy(buf + total, report + 2, static_cast<size_t>(c));
            total += static_cast<size_t>(c);
            if (c < kReportData) break;
            continue;
        }
        if (platform::NowMs() - start >= limit) break;
    }
    return static_cast<int>(total);
}

// The reader's address by command 0x03 to address 0: -1 without a valid reply, 0 on a refusal.
int QueryAddress(HidReader& r) {
    uint8_t frame[8];
    const size_t len = BuildHidFrame(kGetAddress, 0x0000, nullptr, 0, frame, sizeof frame);
    if (WriteFrame(r, frame, static_cast<int>(len)) != 1) return -1;
    uint8_t buf[kReplyBufferSize];
    const int n = ReadFrame(r, buf, kAddressQueryTimeout, kAddressQueryFirstDelayMs);
    if (n <= 0) return -1;
    ParsedReply reply;
    uint8_t data[kReplyBufferSize];
    const int m = ParseReplyAs(FrameFamily::Hid, buf, n, &reply, data);
    if (m < 0) return -1;
    if (reply.status != kStatusOk) return 0;
    if (m < 2) return -1;
    return Be16(data);
}

void FreeList() { Link().hid.readers.clear(); }

int Open(int vendor, int product) {
    FreeList();
    HidLinkState& hid = Link().hid;
    platform::HidLayer& layer = platform::CurrentHidLayer();
    for (const platform::HidDeviceInfo& info : layer.Enumerate()) {
        if (info.vendor != vendor || info.product != product) continue;
        if (info.outputReportLength < kMinOutputReportLength) continue;
        HidReader r;
        r.path = info.path;
        r.vendor = info.vendor;
        r.product = info.product;
        // A device that does not open is listed all the same: its reports fail.
        r.device = layer.Open(info.path);
        hid.inputReportLength = info.inputReportLength;
        hid.outputReportLength = info.outputReportLength;
        r.readerId = QueryAddress(r);
        hid.readers.push_back(std::move(r));
    }
    if (hid.readers.empty()) return -1;
    Link().mode = LinkUsbHid;
    return 1;
}

}  // namespace

int HidWrite(int readerId, const uint8_t* bytes, int count) {
    HidReader* r = Choose(readerId);
    if (!r) return kNoReader;
    return WriteFrame(*r, bytes, count);
}

int HidRead(int readerId, uint8_t* buf, int timeout, int firstDelayMs) {
    HidReader* r = Choose(readerId);
    if (!r) return kNoReader;
    return ReadFrame(*r, buf, timeout, firstDelayMs);
}

int USBHIDInitialEx(int product) { return Open(kDefaultHidVendor, product); }
int USBHIDInitial() { return Open(kDefaultHidVendor, kDefaultHidProduct); }
int USBHIDInitialEx2(int) { return USBHIDInitial(); }

int USBHIDFree() {
    Link().mode = LinkNone;
    if (Link().hid.readers.empty()) return 2;
    FreeList();
    return 1;
}

int USBHIDListReaders(int* ids, int max) {
    const std::vector<HidReader>& list = Link().hid.readers;
    for (size_t i = 0; ids && i < list.size() && static_cast<int>(i) < max; ++i)
        ids[i] = list[i].readerId;
    return static_cast<int>(list.size());
}

}  // namespace kr
