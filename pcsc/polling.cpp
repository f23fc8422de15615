// SPDX-License-Identifier: MIT
// Finding a card in the field, and telling whether the powered one is still there.
#include <algorithm>

#include "cards/Untfelica.h"
#include "cards/Untiso14443.h"
#include "cards/Untiso14443b.h"
#include "cards/Untiso15693.h"
#include "device.h"
#include "device_internal.h"
#include "kreader.h"
#include "link/Untfunction.h"
#include "reader/Untreader.h"

namespace kr::pcsc {

bool Device::SearchMode(int mode, int parameter) {
    if (searchMode_ == mode && searchParameter_ == parameter) return true;
    const int r = parameter < 0 ? SearchCardMode(readerId_, mode)
                                : SearchCardModeEx(readerId_, mode, parameter);
    if (r < 0) comm_ = true;
    if (r != kOk) return false;
    searchMode_ = mode;
    searchParameter_ = parameter;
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

// Type B: REQB, whose ATQB gives the PUPI and the historical bytes.
bool Device::PollB() {
    if (!SearchMode(KR_SEARCH_TYPE_B)) return false;
    int length = 0;
    uint8_t answer[64];
    const int r = TypeBReset(readerId_, KR_REQB, &length, answer);
    if (r < 0) comm_ = true;
    // ATQB: 0x50, PUPI, four bytes of application data, three of protocol information; then
    // the ATTRIB answer's first byte.
    if (r != kOk || length < 12 || answer[0] != 0x50) return false;
    card_.kind = Kind::Iso4B;
    card_.uid.assign(answer + 1, answer + 5);
    card_.historical.assign(answer + 5, answer + 12);
    card_.historical.push_back(length > 12 ? static_cast<uint8_t>(answer[12] & 0xF0) : 0x00);
    return true;
}

// ISO 15693: an inventory, whose answer is the DSFID and the UID.
bool Device::PollIso15693() {
    if (!SearchMode(KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER)) return false;
    uint8_t data[kMaxResponse];
    uint8_t length = 0;
    const int r = Iso15693Inventory(readerId_, data, &length);
    if (r < 0) comm_ = true;
    if (r != kOk || length < 1 + kIso15693UidSize) return false;
    card_.kind = Kind::Iso15693;
    card_.uid.assign(data + 1, data + 1 + kIso15693UidSize);
    return true;
}

// FeliCa: Polling of any system code. The reader reaches FeliCa cards in any search mode.
bool Device::PollFelica() {
    uint8_t idm[kFelicaIdSize], pmm[8], request[2];
    const int r = FelicaPolling(readerId_, 0xFFFF, 0x00, 0x00, idm, pmm, request);
    if (r == kLinkFailure) comm_ = true;
    if (r != kOk) return false;
    card_.kind = Kind::Felica;
    card_.uid.assign(idm, idm + kFelicaIdSize);
    return true;
}

// Type A, Type B, ISO 15693, FeliCa, in that order; the first card found is the slot's.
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
    if (PollB() || comm_) return !comm_;
    if (PollIso15693() || comm_) return !comm_;
    return PollFelica();
}

// Whether the powered card is still in the field, asked without losing what the client built up
// with it: a read of the authenticated block (MIFARE Classic) or of page 0 (Ultralight), the
// system information (ISO 15693), Request Response (FeliCa), a new selection where nothing is to
// lose. An ISO 14443-4 card is taken to be there until an APDU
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
    if (IsIso15693()) return Iso15693StillThere();
    if (IsFelica()) return FelicaStillThere();
    return ReselectA();
}

}  // namespace kr::pcsc
