// SPDX-License-Identifier: MIT
// MIFARE Classic and Ultralight cards: their storage-card ATRs, the Classic authentication with
// the handler's keys, and their blocks (Classic) and pages (Ultralight) behind Read Binary and
// Update Binary.
#include "cards/Untiso14443.h"
#include "cards/Untntag.h"
#include "device.h"
#include "device_internal.h"
#include "kreader.h"
#include "link/Untfunction.h"

namespace kr::pcsc {
namespace {

// Card names of the storage-card ATR.
constexpr uint16_t kNameClassic1K = 0x0001;
constexpr uint16_t kNameClassic4K = 0x0002;
constexpr uint16_t kNameUltralight = 0x0003;
constexpr uint16_t kNameClassicMini = 0x0026;
constexpr uint16_t kNameUltralightC = 0x003A;
constexpr uint16_t kNameUnknown = 0x0000;

constexpr uint8_t kUlcProbePage = 0x2B;  // beyond an Ultralight's 16 pages, inside a C's 48

int SectorOf(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }

constexpr int kUltralightPages = 16;
constexpr int kUltralightCPages = 48;

// The pages of a tag of the Ultralight family from the storage-size byte of its GET_VERSION
// answer; 0 for a size not known here.
int PagesOf(uint8_t storageSize) {
    switch (storageSize) {
        case 0x0B:
            return 20;  // Ultralight EV1, 48 bytes
        case 0x0E:
            return 41;  // Ultralight EV1, 128 bytes
        case 0x0F:
            return 45;  // NTAG213
        case 0x11:
            return 135;  // NTAG215
        case 0x13:
            return 231;  // NTAG216
        default:
            return 0;
    }
}

}  // namespace

Device::Kind Device::ClassifyUltralight() {
    uint8_t version[8];
    if (NtagGetVersion(readerId_, version) == kOk) {
        card_.pages = PagesOf(version[6]);
        return Kind::Ultralight;  // NTAG and EV1: the same card name
    }
    card_.pages = kUltralightPages;
    if (!ReselectA()) return Kind::Ultralight;
    uint8_t data[16];
    if (ReadaBlock(readerId_, kUlcProbePage, 16, data) != kOk) return Kind::Ultralight;
    card_.pages = kUltralightCPages;
    return Kind::UltralightC;
}

Result Device::PowerUpMifare(bool fresh) {
    if (!fresh && !ReselectA()) return comm_ ? Result::CommFailed : Result::PowerFailed;
    switch (card_.kind) {
        case Kind::Ultralight:
        case Kind::UltralightC:
            card_.kind = ClassifyUltralight();
            if (!ReselectA()) return comm_ ? Result::CommFailed : Result::PowerFailed;
            card_.atr =
                StorageAtr(card_.kind == Kind::UltralightC ? kNameUltralightC : kNameUltralight);
            break;
        case Kind::Classic1K:
            card_.atr = StorageAtr(kNameClassic1K);
            break;
        case Kind::Classic4K:
            card_.atr = StorageAtr(kNameClassic4K);
            break;
        case Kind::ClassicMini:
            card_.atr = StorageAtr(kNameClassicMini);
            break;
        default:
            card_.atr = StorageAtr(kNameUnknown);
            break;
    }
    return Result::Ok;
}

// FF 86 00 00 05 01 00 BB TT NN: general authenticate of block BB with key type TT (60 or 61)
// from the volatile slot NN.
Bytes Device::Authenticate(const uint8_t* apdu, size_t length) {
    if (length < 5 || apdu[4] != 5 || length != 10) return Sw(kSwWrongLength);
    if (apdu[2] != 0 || apdu[3] != 0 || apdu[5] != 0x01 || apdu[6] != 0x00) {
        return Sw(kSwNotSupported);
    }
    if (!IsClassic()) return Sw(kSwNotSupported);
    const uint8_t block = apdu[7], type = apdu[8], slot = apdu[9];
    if (type != KR_KEY_A && type != KR_KEY_B) return Sw(kSwKeyTypeUnknown);
    if (slot >= kKeySlots) return Sw(kSwKeyNumberInvalid);
    if (!keyLoaded_[slot]) return Sw(kSwKeyNotUsable);
    card_.authSector = card_.authBlock = -1;
    const int r = KeyAuthorization(readerId_, type, block, keys_[slot].data());
    if (r == kOk) {
        card_.authSector = SectorOf(block);
        card_.authBlock = block;
        return Sw(kSwOk);
    }
    if (r < 0) {
        comm_ = true;
        return {};
    }
    // A failed authentication puts the card out of its activation: select it again so that the
    // client can try another key.
    if (!ReselectA()) {
        if (comm_) return {};
        Forget();
    }
    return Sw(kSwFailed);
}

Bytes Device::MifareRead(uint8_t block, size_t le) {
    if (le > 16) return Sw(kSwWrongLength);
    if (IsUltralight() && card_.pages > 0 && block >= card_.pages) return Sw(kSwNoSuchBlock);
    if (IsClassic() && card_.authSector != SectorOf(block)) return Sw(kSwNotAuthenticated);
    uint8_t data[16];
    const int r = ReadaBlock(readerId_, block, 16, data);
    if (Lost(r)) return {};
    if (r == kNotAuthenticatedStatus) return Sw(kSwNotAuthenticated);
    if (r != kOk) return Sw(kSwFailed);
    return WithSw(Bytes(data, data + le), kSwOk);
}

Bytes Device::MifareUpdate(uint8_t block, const uint8_t* data, size_t length) {
    int r;
    if (IsClassic()) {
        if (length != 16) return Sw(kSwWrongLength);
        if (card_.authSector != SectorOf(block)) return Sw(kSwNotAuthenticated);
        r = WriteaBlock(readerId_, block, 16, data);
    } else {
        if (length != 4) return Sw(kSwWrongLength);
        if (card_.pages > 0 && block >= card_.pages) return Sw(kSwNoSuchBlock);
        r = UltraLightWrite(readerId_, block, data);
    }
    if (Lost(r)) return {};
    if (r == kNotAuthenticatedStatus) return Sw(kSwNotAuthenticated);
    return Sw(r == kOk ? kSwOk : kSwFailed);
}

}  // namespace kr::pcsc
