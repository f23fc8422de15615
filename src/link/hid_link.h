// USB HID link: the HidReader list and its opening and closing entries.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid_device.h"

namespace kr {

// One opened reader. Where a separate attribute-only handle would be held on other systems, the
// attributes read at opening (path, vendor, product) are kept instead: nothing else needs it.
struct HidReader {
    std::string path;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::unique_ptr<platform::HidDevice> device;  // null: opening failed, reports fail
    int readerId = -1;  // the address it reported; 0 when it refused; -1 when it did not answer
};

struct HidLinkState {
    // The list exists while it holds a reader: one is created with the first reader listed.
    std::vector<HidReader> readers;
    // Report lengths of the device opened last; they serve every reader.
    int inputReportLength = 0;
    int outputReportLength = 0;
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

}  // namespace kr
