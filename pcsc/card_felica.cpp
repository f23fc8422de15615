// SPDX-License-Identifier: MIT
// FeliCa cards: the storage-card ATR (standard byte 11, card name 00 3B), the IDm, and the blocks
// of one service behind Read Binary and Update Binary, P1 P2 the block number and the data whole
// blocks of 16 bytes. The service is the NFC Type 3 Tag's unless Select File (FF A4 00 01 02,
// the service code low byte first as FeliCa sends it) chose another: reads go through 000B
// (read only), writes through 0009 (read/write), both over the same blocks.
#include "cards/Untfelica.h"
#include "device.h"
#include "device_internal.h"
#include "link/Untfunction.h"

namespace kr::pcsc {
namespace {

constexpr uint8_t kStandardFelica = 0x11;
constexpr uint16_t kNameFelica = 0x003B;
constexpr uint16_t kType3ReadService = 0x000B;
constexpr uint16_t kType3WriteService = 0x0009;
constexpr uint16_t kNoKeyVersion = 0xFFFF;  // Request Service: the card has no such node
constexpr uint8_t kFlagBlockNumber = 0xA8;  // status flag 2: no such block
// One request of the read carries at most 5 blocks, one of the write 4 (the command's limits).
constexpr int kMaxReadBlocks = 5;
constexpr int kMaxWriteBlocks = 4;

// The block list of `count` blocks from `block` on, all of service 0 of the list: two-byte
// elements up to block 255, three-byte ones beyond.
Bytes BlockList(int block, int count) {
    Bytes list;
    for (int b = block; b < block + count; ++b) {
        if (b <= 0xFF) {
            list.push_back(0x80);
            list.push_back(static_cast<uint8_t>(b));
        } else {
            list.push_back(0x00);
            list.push_back(static_cast<uint8_t>(b));
            list.push_back(static_cast<uint8_t>(b >> 8));
        }
    }
    return list;
}

uint16_t FlagsSw(uint8_t flag1, uint8_t flag2) {
    if (flag1 == 0 && flag2 == 0) return kSwOk;
    return flag2 == kFlagBlockNumber ? kSwNoSuchBlock : kSwFailed;
}

}  // namespace

Result Device::PowerUpFelica(bool fresh) {
    if (!fresh && !FelicaStillThere()) return comm_ ? Result::CommFailed : Result::PowerFailed;
    card_.atr = StorageAtr(kNameFelica, kStandardFelica);
    return Result::Ok;
}

bool Device::FelicaStillThere() {
    uint8_t mode = 0;
    const int r = FelicaRequestResponse(readerId_, card_.uid.data(), &mode);
    if (r == kLinkFailure) comm_ = true;
    return r == kOk;
}

// The answer to an APDU whose FeliCa command did not succeed: nothing (the transmit fails) when the
// link failed or no card answered (0: the card is forgotten), else the failure status word.
Bytes Device::FelicaFailure(int result) {
    if (result == kLinkFailure) {
        comm_ = true;
        return {};
    }
    if (result == 0) {
        Forget();
        return {};
    }
    return Sw(kSwFailed);
}

Bytes Device::FelicaSelect(const uint8_t* apdu, size_t length) {
    if (length != 7 || apdu[4] != 2) return Sw(kSwWrongLength);
    if (apdu[2] != 0x00 || apdu[3] != 0x01) return Sw(kSwNotSupported);
    uint8_t versions[2] = {0xFF, 0xFF};
    const int r = FelicaRequestService(readerId_, card_.uid.data(), 1, apdu + 5, versions);
    if (r != kOk) return FelicaFailure(r);
    if ((versions[0] | versions[1] << 8) == kNoKeyVersion) return Sw(kSwNoSuchBlock);
    card_.service = static_cast<uint16_t>(apdu[5] | apdu[6] << 8);
    return Sw(kSwOk);
}

Bytes Device::FelicaReadBlocks(int block, size_t le) {
    if (le == 0) le = kFelicaBlockSize;
    const int count = static_cast<int>((le + kFelicaBlockSize - 1) / kFelicaBlockSize);
    if (count > kMaxReadBlocks) return Sw(kSwWrongLength);
    if (block + count > 0x10000) return Sw(kSwNoSuchBlock);
    const uint16_t service = card_.service ? card_.service : kType3ReadService;
    const uint8_t code[2] = {static_cast<uint8_t>(service), static_cast<uint8_t>(service >> 8)};
    const Bytes list = BlockList(block, count);
    uint8_t flag1 = 0xFF, flag2 = 0xFF;
    uint8_t data[kMaxReadBlocks * kFelicaBlockSize];
    const int r = FelicaReadWithoutEncryption(readerId_, card_.uid.data(), 1, code, count,
                                              static_cast<int>(list.size()), list.data(), &flag1,
                                              &flag2, data);
    if (r != kOk) return FelicaFailure(r);
    const uint16_t sw = FlagsSw(flag1, flag2);
    if (sw != kSwOk) return Sw(sw);
    return WithSw(Bytes(data, data + le), kSwOk);
}

Bytes Device::FelicaUpdateBlocks(int block, const uint8_t* data, size_t length) {
    if (length == 0 || length % kFelicaBlockSize != 0) return Sw(kSwWrongLength);
    const int count = static_cast<int>(length / kFelicaBlockSize);
    if (count > kMaxWriteBlocks) return Sw(kSwWrongLength);
    if (block + count > 0x10000) return Sw(kSwNoSuchBlock);
    const uint16_t service = card_.service ? card_.service : kType3WriteService;
    const uint8_t code[2] = {static_cast<uint8_t>(service), static_cast<uint8_t>(service >> 8)};
    const Bytes list = BlockList(block, count);
    uint8_t flag1 = 0xFF, flag2 = 0xFF;
    const int r = FelicaWriteWithoutEncryption(readerId_, card_.uid.data(), 1, code, count,
                                               static_cast<int>(list.size()), list.data(), data,
                                               &flag1, &flag2);
    if (r != kOk) return FelicaFailure(r);
    return Sw(FlagsSw(flag1, flag2));
}

}  // namespace kr::pcsc
