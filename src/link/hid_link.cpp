// SPDX-License-Identifier: MIT
#include "link/hid_link.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "link/Pccomm.h"
#include "link/errors.h"
#include "platform/clock.h"

namespace kr {
namespace {

constexpr size_t kReportSize = 65;  // report number, count byte, 63 frame bytes
constexpr int kReportData = 63;     // frame bytes one report carries
constexpr size_t kMaxReportLength = 4096;
constexpr int kMinOutputReportLength = 64;
constexpr int kReportWaitMs = 1000;  // longest wait for one input report
constexpr int kMaxStaleReports = 64;

// The reader's address is asked once at listing, with a command to address 0.
constexpr int kAddressQueryTimeout = 2;  // x 100 ms

// Serialises opening and closing the list (never held by a command).
Mutex& HidOpening() {
    static Mutex m;
    return m;
}

// The reader's address from its answer to the address query: -1 without a valid reply, 0 on a
// refusal.
int AddressFrom(const Exchange& x) {
    if (x.outcome == Exchange::Outcome::Refused) return 0;
    if (!x.ok() || x.length < 2) return -1;
    return Be16(x.data);
}

int QueryAddress(HidReader& r) {
    MutexLock hold(r.ExchangeLock());
    return AddressFrom(CommandExchangeOn(r, kGetAddress, 0x0000, nullptr, 0, kAddressQueryTimeout));
}

// Every reader's address, asked of all at once from this thread (each request goes out before
// any reply is awaited), so that opening costs one query's time however many readers there are.
// The replies are awaited in list order within the one report wait they share: a reader that
// does not answer costs that wait once, and the replies of those after it are in by then. The
// analysis cannot follow locks taken in a loop.
void QueryAddresses(const std::vector<std::shared_ptr<HidReader>>& list)
    KR_NO_THREAD_SAFETY_ANALYSIS {
    std::vector<Transport*> transports;
    const uint64_t waitsEnd = platform::NowMs() + kReportWaitMs;
    for (const auto& r : list) {
        r->ExchangeLock().lock();
        r->waitsEndMs = waitsEnd;
        transports.push_back(r.get());
    }
    const std::vector<int> ids(list.size(), 0x0000);
    std::vector<Exchange> replies(list.size());
    CommandExchangesOn(transports.data(), ids.data(), list.size(), kGetAddress,
                       kAddressQueryTimeout, replies.data());
    for (size_t i = 0; i < list.size(); ++i) {
        list[i]->readerId = AddressFrom(replies[i]);
        list[i]->waitsEndMs = 0;
        list[i]->ExchangeLock().unlock();
    }
}

bool FreeList() KR_REQUIRES(HidOpening()) {
    std::vector<std::shared_ptr<HidReader>> old;
    LinkState& link = Link();
    {
        MutexLock g(link.lists);
        old.swap(link.hid);
    }
    // Each device closes once a command still running on it has ended.
    return !old.empty();
}

// A reader for a listed device of this vendor and product whose output reports can carry a
// frame, with the device opened (null when it did not open); null for any other device.
std::shared_ptr<HidReader> OpenReader(platform::HidLayer& layer,
                                      const platform::HidDeviceInfo& info, int vendor,
                                      int product) {
    if (info.vendor != vendor || info.product != product) return nullptr;
    if (info.outputReportLength < kMinOutputReportLength) return nullptr;
    auto r = std::make_shared<HidReader>();
    r->path = info.path;
    r->vendor = info.vendor;
    r->product = info.product;
    r->device = layer.Open(info);
    r->inputReportLength = info.inputReportLength;
    r->outputReportLength = info.outputReportLength;
    return r;
}

int Open(int vendor, int product) {
    MutexLock opening(HidOpening());
    FreeList();
    platform::HidLayer& layer = platform::CurrentHidLayer();
    std::vector<std::shared_ptr<HidReader>> list;
    for (const platform::HidDeviceInfo& info : layer.Enumerate()) {
        // A device that does not open is listed all the same: its reports fail.
        if (auto r = OpenReader(layer, info, vendor, product)) list.push_back(std::move(r));
    }
    QueryAddresses(list);
    if (list.empty()) {
        SetError(ErrorKind::NotSent, "no USB HID reader with vendor 0x%04X and product 0x%04X",
                 static_cast<unsigned>(vendor) & 0xFFFF, static_cast<unsigned>(product));
        return -1;
    }
    // The report lengths of the device opened last serve every reader.
    for (auto& r : list) {
        r->inputReportLength = list.back()->inputReportLength;
        r->outputReportLength = list.back()->outputReportLength;
    }
    {
        LinkState& link = Link();
        MutexLock g(link.lists);
        link.hid = std::move(list);
    }
    SetLinkMode(LinkUsbHid);
    ClearError();
    return 1;
}

}  // namespace

IoResult HidReader::DiscardStale() {
    if (!device) return {Io::Failed, 0, 0};
    uint8_t report[kMaxReportLength];
    for (int i = 0; i < kMaxStaleReports && device->Read(report, sizeof report, 0) > 0; ++i) {
    }
    return {};
}

IoResult HidReader::Write(const uint8_t* bytes, size_t count) {
    if (!device) return {Io::Failed, 0, 0};
    // A device declaring longer reports gets them zero-padded from a buffer that long.
    const size_t length = std::min(static_cast<size_t>(outputReportLength), kMaxReportLength);
    uint8_t report[kMaxReportLength];
    const size_t reports = count / kReportData + 1;
    for (size_t i = 0; i < reports; ++i) {
        const size_t c = i + 1 < reports ? kReportData : count - kReportData * (reports - 1);
        std::memset(report, 0, std::max(length, kReportSize));
        report[0] = 0x00;
        report[1] = static_cast<uint8_t>(c);
        if (c > 0) std::memcpy(report + 2, bytes + kReportData * i, c);
        if (device->Write(report, length) < 0) return {Io::Failed, 0, 0};
    }
    return {Io::Ok, count, 0};
}

IoResult HidReader::Read(uint8_t* buf, size_t cap, const Deadline& deadline) {
    if (!device) return {Io::Failed, 0, 0};
    const size_t length = inputReportLength > 0
                              ? std::min(static_cast<size_t>(inputReportLength), kMaxReportLength)
                              : kReportSize;
    uint8_t report[kMaxReportLength];
    size_t total = 0;
    for (;;) {
        int wait = kReportWaitMs;
        if (waitsEndMs != 0) {
            const uint64_t now = platform::NowMs();
            wait =
                now < waitsEndMs ? static_cast<int>(std::min<uint64_t>(waitsEndMs - now, wait)) : 0;
        }
        const int n = device->Read(report, length, wait);
        if (n < 0) return {Io::Closed, total, 0};  // the device failed: nothing more will come
        if (n >= 2) {
            const int c = report[1];
            // A count beyond the report, or bytes beyond the receive buffer: the frame is lost.
            if (c > kReportData || c > n - 2) return {Io::Overrun, 0, 0};
            if (total + static_cast<size_t>(c) > cap) return {Io::Overrun, 0, 0};
            std::memcpy(buf + total, report + 2, static_cast<size_t>(c));
            total += static_cast<size_t>(c);
            if (c < kReportData) break;
            continue;
        }
        // Past the shared wait's end a read only looks.
        if (deadline.Passed() || (waitsEndMs != 0 && wait == 0)) break;
    }
    return {Io::Ok, total, 0};
}

std::shared_ptr<Transport> HidTransportFor(int readerId) {
    LinkState& link = Link();
    MutexLock g(link.lists);
    if (link.hid.size() == 1) return link.hid[0];
    for (const auto& r : link.hid)
        if (r->readerId == readerId) return r;
    return nullptr;
}

std::shared_ptr<HidReader> OpenHidReaderAlone(int product, const std::vector<std::string>& taken) {
    platform::HidLayer& layer = platform::CurrentHidLayer();
    for (const platform::HidDeviceInfo& info : layer.Enumerate()) {
        if (std::find(taken.begin(), taken.end(), info.path) != taken.end()) continue;
        auto r = OpenReader(layer, info, kDefaultHidVendor, product);
        if (!r || !r->device) continue;
        r->readerId = QueryAddress(*r);
        return r;
    }
    SetError(ErrorKind::NotSent, "no USB HID reader with vendor 0x%04X and product 0x%04X opens",
             static_cast<unsigned>(kDefaultHidVendor), static_cast<unsigned>(product) & 0xFFFF);
    return nullptr;
}

int USBHIDInitialEx(int product) { return Open(kDefaultHidVendor, product); }
int USBHIDInitial() { return Open(kDefaultHidVendor, kDefaultHidProduct); }
int USBHIDInitialEx2(int) { return USBHIDInitial(); }

int USBHIDFree() {
    MutexLock opening(HidOpening());
    SetLinkMode(LinkNone);
    return FreeList() ? 1 : 2;
}

int USBHIDListReaders(int* ids, int max) {
    LinkState& link = Link();
    MutexLock g(link.lists);
    for (size_t i = 0; ids && i < link.hid.size() && static_cast<int>(i) < max; ++i)
        ids[i] = link.hid[i]->readerId;
    return static_cast<int>(link.hid.size());
}

}  // namespace kr
