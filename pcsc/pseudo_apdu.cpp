// SPDX-License-Identifier: MIT
// Pseudo-APDUs of the PC/SC storage-card convention (class FF), answered by the handler: Get
// Data, Load Keys and General Authenticate, Read and Update Binary, which go to the blocks of the
// card's technology, and Select File, which picks a FeliCa service.
#include <cstring>

#include "device.h"
#include "device_internal.h"
#include "link/Untfunction.h"

namespace kr::pcsc {

Bytes Device::Pseudo(const uint8_t* apdu, size_t length) {
    const uint8_t ins = apdu[1];
    switch (ins) {
        case 0xCA:
            if (length != 5) return Sw(kSwWrongLength);
            if (apdu[3] != 0x00) return Sw(kSwNotSupported);
            return GetData(apdu[2], apdu[4]);
        case 0x82:
            return LoadKey(apdu, length);
        case 0x86:
            return Authenticate(apdu, length);
        case 0x88: {
            // The older form many applications still send: FF 88 00 BB TT NN, the same
            // authentication without the data object around it.
            if (length != 6) return Sw(kSwWrongLength);
            if (apdu[2] != 0x00) return Sw(kSwNotSupported);
            const uint8_t general[] = {0xFF, 0x86, 0x00,    0x00,    0x05,
                                       0x01, 0x00, apdu[3], apdu[4], apdu[5]};
            return Authenticate(general, sizeof general);
        }
        case 0xB0:
            return ReadBinary(apdu, length);
        case 0xD6:
            return UpdateBinary(apdu, length);
        case 0xA4:
            if (!IsFelica()) return Sw(kSwNotSupported);
            return FelicaSelect(apdu, length);
        default:
            return Sw(kSwNotSupported);
    }
}

Bytes Device::GetData(uint8_t p1, uint8_t le) {
    Bytes data;
    if (p1 == 0x00) {
        data = card_.uid;
    } else if (p1 == 0x01 && IsIso4()) {
        data = card_.historical;
    } else {
        return Sw(kSwNotSupported);
    }
    if (le != 0 && le < data.size()) {
        return {0x6C, static_cast<uint8_t>(data.size())};  // the right Le
    }
    // A longer Le gets the data as they are, with the warning that they ended before it: nothing
    // is padded onto a UID.
    return WithSw(data, le > data.size() ? kSwEndBeforeLe : kSwOk);
}

// FF 82 P1 NN 06 K0..K5: a card key, sent in plain, into the handler's volatile slot NN (0x00 to
// 0x1F). P1 names the key structure: bit 7 a reader key, bit 6 secured transmission, bit 5
// non-volatile memory; none of them is offered (the reader's own key store is never written).
Bytes Device::LoadKey(const uint8_t* apdu, size_t length) {
    if (length < 5 || length != 5u + apdu[4]) return Sw(kSwWrongLength);
    const uint8_t structure = apdu[2];
    if (structure & 0x80) return Sw(kSwReaderKeyUnsupported);
    if (structure & 0x40) return Sw(kSwSecuredUnsupported);
    if (structure & 0x20) return Sw(kSwNoNonVolatile);
    if (structure != 0x00) return Sw(kSwNotSupported);
    if (apdu[3] >= kKeySlots) return Sw(kSwKeyNumberInvalid);
    if (apdu[4] != 6) return Sw(kSwKeyLength);
    std::memcpy(keys_[apdu[3]].data(), apdu + 5, 6);
    keyLoaded_[apdu[3]] = true;
    return Sw(kSwOk);
}

bool Device::Lost(int result) {
    if (result < 0) {
        comm_ = true;
        return true;
    }
    if (result == kNoCardStatus) {
        Forget();
        return true;
    }
    return false;
}

// FF B0 P1 P2 Le: P1 P2 the block (or page) number; Le 00 reads one block.
Bytes Device::ReadBinary(const uint8_t* apdu, size_t length) {
    if (length != 5) return Sw(kSwWrongLength);
    const int block = apdu[2] << 8 | apdu[3];
    const size_t le = apdu[4];
    if (IsIso15693()) return Iso15693ReadBlocks(block, le);
    if (IsFelica()) return FelicaReadBlocks(block, le);
    if (!IsClassic() && !IsUltralight()) return Sw(kSwNotSupported);
    if (apdu[2] != 0x00) return Sw(kSwNotSupported);
    return MifareRead(apdu[3], le == 0 ? 16 : le);
}

// FF D6 P1 P2 Lc data.
Bytes Device::UpdateBinary(const uint8_t* apdu, size_t length) {
    if (length < 5 || length != 5u + apdu[4]) return Sw(kSwWrongLength);
    const int block = apdu[2] << 8 | apdu[3];
    if (IsIso15693()) return Iso15693UpdateBlocks(block, apdu + 5, apdu[4]);
    if (IsFelica()) return FelicaUpdateBlocks(block, apdu + 5, apdu[4]);
    if (!IsClassic() && !IsUltralight()) return Sw(kSwNotSupported);
    if (apdu[2] != 0x00) return Sw(kSwNotSupported);
    return MifareUpdate(apdu[3], apdu + 5, apdu[4]);
}

}  // namespace kr::pcsc
