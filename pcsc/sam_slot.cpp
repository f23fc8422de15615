// SPDX-License-Identifier: MIT
// The SAM slots: the SAM's own ATR, its presence (by a reset while it is not powered) and APDUs.
#include "cards/Untsam.h"
#include "device.h"
#include "device_internal.h"
#include "link/Untfunction.h"

namespace kr::pcsc {

Result Device::SamPresence(Sam& s) {
    // A reset would wipe the session of a powered SAM, so its removal goes unseen here until
    // SamApdu clears the flag.
    if (s.powered) return Result::Ok;
    int length = 0;
    uint8_t atr[kMaxResponse];
    const int r = SamReset(readerId_, s.slot, &length, atr);
    if (r < 0) return Result::CommFailed;
    return r == kOk ? Result::Ok : Result::NotPresent;
}

Result Device::SamPowerUp(Sam& s, Bytes& atr) {
    // Cleared before the reset, so that after any failure below SamApdu answers NotPresent and
    // SamPresence asks the reader again.
    s.powered = false;
    s.atr.clear();
    int length = 0;
    uint8_t answer[kMaxResponse];
    const int r = SamReset(readerId_, s.slot, &length, answer);
    if (r < 0) return Result::CommFailed;
    // An ATR has at least TS and T0, hence the minimum of two bytes.
    if (r != kOk || length < 2 || static_cast<size_t>(length) > kMaxAtr) {
        return Result::PowerFailed;
    }
    s.atr.assign(answer, answer + length);
    s.powered = true;
    atr = s.atr;
    return Result::Ok;
}

Result Device::SamApdu(Sam& s, const uint8_t* apdu, size_t length, Bytes& response) {
    if (!s.powered) return Result::NotPresent;
    if (length > static_cast<size_t>(kSamApduMax)) return Result::NotSupported;
    int n = 0;
    uint8_t out[kMaxResponse];
    const int r = SamCos(readerId_, s.slot, static_cast<int>(length), apdu, &n, out);
    if (r > 0 && r != kOk) {
        if (r == kSamAbsentStatus) {
            // With the flag down, the next SamPresence resets the slot instead of answering Ok
            // from memory, and so can report it empty.
            s.powered = false;
            return Result::Removed;
        }
        return Result::CommFailed;
    }
    // Only negative results get this far; powered stays set, as they do not tell whether the SAM
    // is gone.
    if (r != kOk) return Result::CommFailed;
    if (n < 2) return Result::CommFailed;  // a response always ends in SW1 SW2
    response.assign(out, out + n);
    return Result::Ok;
}

}  // namespace kr::pcsc
