// SPDX-License-Identifier: MIT
// The IFD handler entry points that pcscd calls. A Lun is 0xRRRRSSSS: RRRR picks the reader
// (one device per reader.conf entry), SSSS the slot (0 the contactless slot, 1.. the SAM slots in
// the order of the device string's sam= list).
// pcsc-lite's headers declare the entry points without C linkage of their own.
extern "C" {
#include <debuglog.h>
#include <ifdhandler.h>
#include <reader.h>
}

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capabilities.h"
#include "control.h"
#include "device.h"
#include "link/thread_safety.h"

// pcscd's log, which pcscd exports to its drivers. Weak, so that a program that links the handler
// without pcscd (the fuzz target) needs none: there the handler logs nothing.
extern "C" __attribute__((weak)) void log_msg(const int priority, const char* fmt, ...);

namespace {

using kr::pcsc::Device;
using kr::pcsc::Result;

struct Entry {
    std::shared_ptr<Device> device;
    uint32_t openSlots = 0;  // bit per slot that pcscd opened; the device goes with the last
};

struct Registry {
    kr::Mutex mu;
    std::map<DWORD, Entry> devices KR_GUARDED_BY(mu);
};

Registry& Devices() {
    static Registry r;
    return r;
}

DWORD ReaderOf(DWORD lun) { return lun >> 16; }
int SlotOf(DWORD lun) { return static_cast<int>(lun & 0xFFFF); }

// The device of the Lun, when its slot exists.
std::shared_ptr<Device> Find(DWORD lun) {
    Registry& r = Devices();
    kr::MutexLock g(r.mu);
    const auto it = r.devices.find(ReaderOf(lun));
    if (it == r.devices.end() || SlotOf(lun) >= it->second.device->Slots()) return nullptr;
    return it->second.device;
}

RESPONSECODE Code(Result r) {
    switch (r) {
        case Result::Ok:
            return IFD_SUCCESS;
        case Result::NotPresent:
            return IFD_ICC_NOT_PRESENT;
        case Result::Removed:
            // Not IFD_ICC_NOT_PRESENT: pcscd takes that for an empty slot at once, and the
            // handles held on the card would never learn of its removal (each call
            // SCARD_E_NO_SMARTCARD). A failed exchange leaves that to the next presence poll,
            // which reports the slot empty: then every handle gets SCARD_W_REMOVED_CARD.
            return IFD_COMMUNICATION_ERROR;
        case Result::PowerFailed:
            return IFD_ERROR_POWER_ACTION;
        case Result::NoBuffer:
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        case Result::NotSupported:
            return IFD_NOT_SUPPORTED;
        case Result::CommFailed:
            break;
    }
    return IFD_COMMUNICATION_ERROR;
}

// The one place to say why a reader did not open: an error line in pcscd's log (its standard
// error in the foreground, syslog as a daemon), left out only when pcscd logs critical lines alone.
RESPONSECODE Refuse(const char* name, const std::string& why) {
    if (log_msg) log_msg(PCSC_LOG_ERROR, "libifdkreader: %s: %s", name, why.c_str());
    return IFD_COMMUNICATION_ERROR;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannelByName(DWORD Lun,
                                                                            LPSTR DeviceName) {
    if (DeviceName == nullptr) return IFD_COMMUNICATION_ERROR;
    std::string why;
    const auto name = kr::pcsc::ParseDeviceName(DeviceName, &why);
    if (!name) return Refuse(DeviceName, why);
    const int slot = SlotOf(Lun);
    Registry& r = Devices();
    if (slot != 0) {
        // pcscd opens each further slot of a reader it opened through slot 0 (see
        // TAG_IFD_SLOTS_NUMBER): the slot shares that reader's device.
        kr::MutexLock g(r.mu);
        const auto it = r.devices.find(ReaderOf(Lun));
        if (it == r.devices.end()) return Refuse(DeviceName, "slot 0 of the reader is not open");
        if (slot >= it->second.device->Slots()) return Refuse(DeviceName, "no such slot");
        it->second.openSlots |= 1u << slot;
        return IFD_SUCCESS;
    }
    std::vector<std::string> hidTaken;  // a USB HID reader is one not open yet
    {
        kr::MutexLock g(r.mu);
        if (r.devices.count(ReaderOf(Lun))) return Refuse(DeviceName, "the reader is open already");
        for (const auto& [reader, entry] : r.devices)
            if (!entry.device->HidPath().empty()) hidTaken.push_back(entry.device->HidPath());
    }
    std::shared_ptr<Device> d = Device::Open(*name, &why, hidTaken);
    if (!d) return Refuse(DeviceName, why);
    kr::MutexLock g(r.mu);
    if (!r.devices.emplace(ReaderOf(Lun), Entry{std::move(d), 1u}).second) {
        return Refuse(DeviceName, "the reader is open already");
    }
    return IFD_SUCCESS;
}

// Channel numbers name no device of this reader family: a reader.conf entry needs DEVICENAME.
__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannel(DWORD, DWORD) {
    return IFD_COMMUNICATION_ERROR;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    std::shared_ptr<Device> d;
    {
        Registry& r = Devices();
        kr::MutexLock g(r.mu);
        const auto it = r.devices.find(ReaderOf(Lun));
        if (it == r.devices.end() || SlotOf(Lun) >= it->second.device->Slots()) {
            return IFD_SUCCESS;
        }
        it->second.openSlots &= ~(1u << SlotOf(Lun));
        if (it->second.openSlots != 0) return IFD_SUCCESS;
        d = std::move(it->second.device);
        r.devices.erase(it);
    }
    // The transport closes once a call still running on another thread is done with it.
    return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag,
                                                                        PDWORD Length,
                                                                        PUCHAR Value) {
    if (Length == nullptr || Value == nullptr) return IFD_COMMUNICATION_ERROR;
    const std::shared_ptr<Device> d = Find(Lun);
    if (!d) return IFD_NO_SUCH_DEVICE;
    return kr::pcsc::Capability(*d, SlotOf(Lun), Tag, Length, Value);
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD, DWORD,
                                                                        PUCHAR) {
    return Find(Lun) ? IFD_ERROR_TAG : IFD_NO_SUCH_DEVICE;
}

// The reader runs the card's protocol itself: T=1 for contactless cards, what the SAM's ATR
// offers for a SAM. There is nothing to negotiate from here.
__attribute__((visibility("default"))) RESPONSECODE IFDHSetProtocolParameters(DWORD Lun,
                                                                              DWORD Protocol, UCHAR,
                                                                              UCHAR, UCHAR, UCHAR) {
    if (!Find(Lun)) return IFD_NO_SUCH_DEVICE;
    if (Protocol != SCARD_PROTOCOL_T0 && Protocol != SCARD_PROTOCOL_T1) {
        return IFD_PROTOCOL_NOT_SUPPORTED;
    }
    return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action,
                                                                 PUCHAR Atr, PDWORD AtrLength) {
    if (AtrLength == nullptr) return IFD_COMMUNICATION_ERROR;
    const DWORD room = *AtrLength;
    *AtrLength = 0;
    const std::shared_ptr<Device> d = Find(Lun);
    if (!d) return IFD_NO_SUCH_DEVICE;
    if (Action == IFD_POWER_DOWN) return Code(d->PowerDown(SlotOf(Lun)));
    if (Action != IFD_POWER_UP && Action != IFD_RESET) return IFD_NOT_SUPPORTED;
    if (Atr == nullptr) return IFD_ERROR_INSUFFICIENT_BUFFER;
    kr::pcsc::Bytes atr;
    const Result r = d->PowerUp(SlotOf(Lun), atr);
    if (r != Result::Ok) return Code(r);
    // An ATR that cannot be handed back: the card goes unpowered again, as the error says.
    if (room < atr.size()) {
        d->PowerDown(SlotOf(Lun));
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(Atr, atr.data(), atr.size());
    *AtrLength = static_cast<DWORD>(atr.size());
    return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHTransmitToICC(
    DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
    PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
    const DWORD room = *RxLength;
    *RxLength = 0;
    if (TxBuffer == nullptr || RxBuffer == nullptr) return IFD_COMMUNICATION_ERROR;
    const std::shared_ptr<Device> d = Find(Lun);
    if (!d) return IFD_NO_SUCH_DEVICE;
    kr::pcsc::Bytes response;
    const Result r = d->Transmit(SlotOf(Lun), TxBuffer, TxLength, response);
    if (r != Result::Ok) return Code(r);
    if (room < response.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(RxBuffer, response.data(), response.size());
    *RxLength = static_cast<DWORD>(response.size());
    if (RecvPci) RecvPci->Protocol = SendPci.Protocol;
    return IFD_SUCCESS;
}

// The feature list and the reader-control escape (control.h).
__attribute__((visibility("default"))) RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode,
                                                                PUCHAR TxBuffer, DWORD TxLength,
                                                                PUCHAR RxBuffer, DWORD RxLength,
                                                                LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned == nullptr) return IFD_COMMUNICATION_ERROR;
    *pdwBytesReturned = 0;
    const std::shared_ptr<Device> d = Find(Lun);
    if (!d) return IFD_NO_SUCH_DEVICE;
    return kr::pcsc::Control(*d, dwControlCode, TxBuffer, TxLength, RxBuffer, RxLength,
                             pdwBytesReturned);
}

__attribute__((visibility("default"))) RESPONSECODE IFDHICCPresence(DWORD Lun) {
    const std::shared_ptr<Device> d = Find(Lun);
    if (!d) return IFD_NO_SUCH_DEVICE;
    const Result r = d->Presence(SlotOf(Lun));
    return r == Result::Ok ? IFD_ICC_PRESENT : Code(r);
}

}  // extern "C"
