// SPDX-License-Identifier: MIT
// Command APDUs that carry PINs or keys in their data field. A raw APDU an application hands to
// the card or SAM exchange gets that field masked in the frame trace, as the dedicated exports
// mask their own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/payload.h"

namespace kr {

// Where the data field of a command APDU starts when its instruction carries a secret; 0 when it
// carries none. The instructions: VERIFY (20, 21), CHANGE REFERENCE DATA (24, which the FM COS PIN
// unblock shares), RESET RETRY COUNTER (2C), and FM COS WRITE KEY (D4) and PIN change and reload
// (5E). A short APDU's data follow Lc at byte 4, an extended one's the three bytes from byte 4.
inline size_t ApduSecretStart(const uint8_t* apdu, size_t n) {
    if (apdu == nullptr || n < 6) return 0;
    switch (apdu[1]) {
        case 0x20:
        case 0x21:
        case 0x24:
        case 0x2C:
        case 0xD4:
        case 0x5E:
            break;
        default:
            return 0;
    }
    const size_t at = apdu[4] == 0x00 && n > 7 ? 7 : 5;
    return n > at ? at : 0;
}

// Appends a command APDU to a payload, its secret data field marked for the trace.
template <size_t N>
void AppendApdu(Payload<N>& p, const uint8_t* apdu, size_t n) {
    const size_t at = ApduSecretStart(apdu, n);
    if (at == 0) {
        p.bytes(apdu, n);
    } else {
        p.bytes(apdu, at).secret(apdu + at, n - at);
    }
}

}  // namespace kr
