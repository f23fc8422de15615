// SPDX-License-Identifier: MIT
#include "capabilities.h"

extern "C" {
#include <reader.h>
}

#include <cstring>
#include <string>

#include "kreader.h"

namespace kr::pcsc {
namespace {

// The vendor name clients read, with its terminating NUL as C strings carry it.
constexpr char kVendorName[] = "kreader";

RESPONSECODE Put(PDWORD length, PUCHAR value, const void* data, size_t n) {
    if (*length < n) return IFD_ERROR_INSUFFICIENT_BUFFER;
    if (n) std::memcpy(value, data, n);
    *length = static_cast<DWORD>(n);
    return IFD_SUCCESS;
}

RESPONSECODE OneByte(PDWORD length, PUCHAR value, int v) {
    const UCHAR b = static_cast<UCHAR>(v);
    return Put(length, value, &b, 1);
}

// A DWORD attribute: four bytes in the host's order, as SCardGetAttrib hands them on.
RESPONSECODE Dword(PDWORD length, PUCHAR value, uint32_t v) {
    return Put(length, value, &v, sizeof v);
}

}  // namespace

RESPONSECODE Capability(Device& d, int slot, DWORD tag, PDWORD length, PUCHAR value) {
    switch (tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            const Bytes atr = d.Atr(slot);
            return Put(length, value, atr.data(), atr.size());
        }
        case TAG_IFD_SLOTS_NUMBER:
            return OneByte(length, value, d.Slots());
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return OneByte(length, value, kMaxReaders);
        case TAG_IFD_THREAD_SAFE:
            // Readers run in parallel: each has its own transport and lock.
            return OneByte(length, value, 1);
        case TAG_IFD_SLOT_THREAD_SAFE:
            // The slots of one reader share its link: one command at a time.
            return OneByte(length, value, 0);
        case SCARD_ATTR_VENDOR_NAME:
            return Put(length, value, kVendorName, sizeof kVendorName);
        case SCARD_ATTR_VENDOR_IFD_VERSION:
            // 0xMMmmbbbb: the library's major and minor version, its patch number as the build.
            return Dword(length, value,
                         static_cast<uint32_t>(KREADER_VERSION_MAJOR) << 24 |
                             static_cast<uint32_t>(KREADER_VERSION_MINOR) << 16 |
                             static_cast<uint32_t>(KREADER_VERSION_PATCH));
        case SCARD_ATTR_CHANNEL_ID:
            return Dword(length, value, d.ChannelId());
        case SCARD_ATTR_ICC_PRESENCE:
            // 0 no card, 2 a card present (this reader swallows none).
            return OneByte(length, value, d.Presence(slot) == Result::Ok ? 2 : 0);
        case SCARD_ATTR_ICC_INTERFACE_STATUS:
            return OneByte(length, value, d.Powered(slot) ? 1 : 0);
        case SCARD_ATTR_MAXINPUT:
            return Dword(length, value, static_cast<uint32_t>(d.MaxInput(slot)));
        default:
            return IFD_ERROR_TAG;
    }
}

}  // namespace kr::pcsc
