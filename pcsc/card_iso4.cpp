// SPDX-License-Identifier: MIT
// ISO 14443-4 cards of Type A and Type B: their ATR from the ATS or ATQB, and APDUs carried to
// them by the reader.
#include <algorithm>

#include "cards/Untiso14443.h"
#include "cards/Untiso14443b.h"
#include "device.h"
#include "device_internal.h"
#include "kreader.h"
#include "link/Untfunction.h"

namespace kr::pcsc {

Result Device::PowerUpIso4() {
    if (card_.kind == Kind::Iso4A) {
        int length = 0;
        uint8_t ats[256];
        const int r = TypeAReset(readerId_, KR_WUPA, 0, &length, ats);
        if (r < 0) return Result::CommFailed;
        if (r != kOk) return Result::PowerFailed;
        card_.historical = AtsHistoricalBytes(Bytes(ats, ats + length));
        card_.atr = Iso4Atr(card_.historical);
        return Result::Ok;
    }
    // Poll() left the card activated (ATTRIB done); the field stays on Type B while the card is
    // powered.
    if (!SearchMode(KR_SEARCH_TYPE_B)) return Result::CommFailed;
    int length = 0;
    uint8_t answer[64];
    const int r = TypeBReset(readerId_, KR_REQB, &length, answer);
    if (r < 0) return Result::CommFailed;
    if (r != kOk || length < 5 || !std::equal(answer + 1, answer + 5, card_.uid.begin())) {
        SearchMode(KR_SEARCH_TYPE_A);
        return Result::PowerFailed;
    }
    card_.atr = Iso4Atr(card_.historical);
    return Result::Ok;
}

Result Device::Iso4Apdu(const uint8_t* apdu, size_t length, Bytes& response) {
    int n = 0;
    uint8_t out[kMaxResponse];
    const int r = TypeACos(readerId_, static_cast<int>(length), apdu, &n, out);
    if (r > 0 && r != kOk) {
        // The reader found no card to take the APDU.
        Forget();
        return Result::Removed;
    }
    if (r != kOk) return Result::CommFailed;
    if (n < 2) return Result::CommFailed;  // a response always ends in SW1 SW2
    response.assign(out, out + n);
    return Result::Ok;
}

}  // namespace kr::pcsc
