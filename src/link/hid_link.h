// SPDX-License-Identifier: MIT
// USB HID link: each listed reader is a transport; the entries open and close the list.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/thread_safety.h"
#include "link/transport.h"
#include "platform/hid_device.h"

namespace kr {

// One opened reader. Where a separate attribute-only handle would be held on other systems, the
// attributes read at opening (path, vendor, product) are kept instead: nothing else needs it.
struct HidReader final : public Transport {
    std::string path;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::unique_ptr<platform::HidDevice> device;  // null: opening failed, reports fail
    int readerId = -1;  // the address it reported; 0 when it refused; -1 when it did not answer
    // Report lengths of the device opened last at listing time; they serve every reader.
    int inputReportLength = 0;
    int outputReportLength = 0;
    // While not 0: report waits end by this time (NowMs) instead of lasting up to 1000 ms each;
    // once it has passed a read only looks. Set, under the exchange lock, for the address queries
    // of several readers awaited one after another within one shared time.
    uint64_t waitsEndMs = 0;

    LinkMode mode() const override { return LinkUsbHid; }
    FrameFamily family() const override { return FrameFamily::Hid; }
    uint16_t FrameAddress(int id) const override { return static_cast<uint16_t>(id); }
    std::string Describe() const override { return path; }
    // Input reports still queued are what is left of an earlier reply (late, or cut off by a
    // failure): never this frame's reply.
    IoResult DiscardStale() override KR_REQUIRES(ExchangeLock());
    // The frame in reports of up to 63 bytes; the last one always carries fewer, so a frame whose
    // length is a multiple of 63 ends with a report of count 0.
    IoResult Write(const uint8_t* bytes, size_t count) override KR_REQUIRES(ExchangeLock());
    // Input reports until one carries fewer than 63 bytes. The first report is awaited at once
    // (no pause for the command's first delay), each wait up to 1000 ms; after a full report the
    // next is always awaited; otherwise reading goes on until the deadline.
    IoResult Read(uint8_t* buf, size_t cap, const Deadline& deadline) override
        KR_REQUIRES(ExchangeLock());
};

constexpr int kDefaultHidVendor = 0x0471;
constexpr int kDefaultHidProduct = 0x114A;

// Frees the list, then lists every reader with the default vendor and the product number:
// 1 when at least one is listed (the link is then USB HID), -1 otherwise.
int USBHIDInitialEx(int product);
int USBHIDInitial();
int USBHIDInitialEx2(int ignored);
// Selects no link and closes every listed reader: 1, or 2 when no list existed.
int USBHIDFree();
// Copies the ReaderIDs of the listed readers, in list order, to ids (at most max of them) and
// returns how many readers are listed.
int USBHIDListReaders(int* ids, int max);

// Opens the first reader with the default vendor and this product whose device path is not in
// `taken`, outside the list and the link mode (for a consumer that keeps its own transports, such
// as the PC/SC handler); null when none opens.
std::shared_ptr<HidReader> OpenHidReaderAlone(int product,
                                              const std::vector<std::string>& taken = {});

}  // namespace kr
