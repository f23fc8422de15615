// SPDX-License-Identifier: MIT
// Finding a card in the field, and telling whether the powered one is still there.
#include <algorithm>

#include "cards/Untiso14443.h"
#include "cards/Untiso14443b.h"
#include "device.h"
#include "device_internal.h"
#include "kreader.h"
#include "link/Untfunction.h"
#include "reader/Untreader.h"

namespace kr::pcsc {

bool Device::SearchMode(int mode) {
    if (searchMode_ == mode) return true;
    const int r = SearchCardMode(readerId_, mode);
    if (r < 0) comm_ = true;
    if (r != kOk) return false;
    searchMode_ = mode;
    return true;
}

bool Device::ActivateA(Bytes& uid, uint8_t& sak) {
    if (!SearchMode(KR_SEARCH_TYPE_A)) return false;
    uint16_t atqa = 0;
    int r = RequestCard(readerId_, KR_WUPA, &atqa);
    if (r < 0) comm_ = true;
    if (r != kOk) return false;
    uint8_t length = 0, bytes[10];
    r = AntiCollideAndSelect(readerId_, KR_WUPA, &sak, &length, bytes);
    if (r < 0) comm_ = true;
    if (r <= 0) return false;
    uid.assign(bytes, bytes + length);
    return true;
}

bool Device::ReselectA() {
    Bytes uid;
    uint8_t sak = 0;
    return ActivateA(uid, sak) && uid == card_.uid;
}

// Type B: REQB, whose ATQB gives the PUPI and the historical bytes. The field goes back to Type A
// afterwards, where the next poll begins.
bool Device::PollB() {
    if (!SearchMode(KR_SEARCH_TYPE_B)) return false;
    int length = 0;
    uint8_t answer[64];
    const int r = TypeBReset(readerId_, KR_REQB, &length, answer);
    if (r < 0) comm_ = true;
    SearchMode(KR_SEARCH_TYPE_A);
    // ATQB: 0x50, PUPI, four bytes of application data, three of protocol information; then
    // the ATTRIB answer's first byte.
    if (r != kOk || length < 12 || answer[0] != 0x50) return false;
    card_.kind = Kind::Iso4B;
    card_.uid.assign(answer + 1, answer + 5);
    card_.historical.assign(answer + 5, answer + 12);
    card_.historical.push_back(length > 12 ? static_cast<uint8_t>(answer[12] & 0xF0) : 0x00);
    return true;
}

// Type A first, then Type B; the first card found is the slot's.
bool Device::Poll() {
    Forget();
    Bytes uid;
    uint8_t sak = 0;
    if (ActivateA(uid, sak)) {
        card_.uid = uid;
        card_.sak = sak;
        if (sak & 0x20) {
            card_.kind = Kind::Iso4A;
        } else if (sak == 0x08 || sak == 0x88) {
            card_.kind = Kind::Classic1K;
        } else if (sak == 0x18) {
            card_.kind = Kind::Classic4K;
        } else if (sak == 0x09) {
            card_.kind = Kind::ClassicMini;
        } else if (sak == 0x00) {
            card_.kind = Kind::Ultralight;  // told apart from the C at power-up
        } else {
            card_.kind = Kind::OtherA;
        }
        return true;
    }
    if (comm_) return false;
    return PollB();
}

// Whether the powered card is still in the field, asked without losing what the client built up
// with it: a read of the authenticated block (MIFARE Classic) or of page 0 (Ultralight), a new
// selection where nothing is to lose. An ISO 14443-4 card is taken to be there until an APDU
// finds it gone: every probe the reader offers would break its session.
bool Device::StillThere() {
    uint8_t data[16];
    if (IsClassic() && card_.authBlock >= 0) {
        const int r = ReadaBlock(readerId_, card_.authBlock, 16, data);
        if (r < 0) comm_ = true;
        return r == kOk || (r > 0 && r != kNoCardStatus);
    }
    if (IsUltralight()) {
        const int r = ReadaBlock(readerId_, 0, 16, data);
        if (r < 0) comm_ = true;
        return r == kOk || (r > 0 && r != kNoCardStatus);
    }
    if (IsIso4()) return true;
    return ReselectA();
}

}  // namespace kr::pcsc
