// SPDX-License-Identifier: MIT
// ISO 15693 tags: the storage-card ATR (standard byte 0B, ISO 15693 part 3), the UID, and the
// tag's blocks behind Read Binary and Update Binary: P1 P2 is the block number, the data are
// whole blocks of the size the tag's system information gives.
#include <algorithm>

#include "cards/Untiso15693.h"
#include "device.h"
#include "device_internal.h"
#include "kreader.h"
#include "link/Untfunction.h"

namespace kr::pcsc {
namespace {

constexpr uint8_t kStandardIso15693Part3 = 0x0B;
// Card names by the manufacturer code of the UID; the others have no name of their own.
constexpr uint16_t kNameIcodeSli = 0x0014;  // NXP
constexpr uint16_t kNameTagIt = 0x0012;     // Texas Instruments
constexpr uint16_t kNameUnknown = 0x0000;
constexpr uint8_t kManufacturerNxp = 0x04;
constexpr uint8_t kManufacturerTi = 0x07;

// Addressed requests at the high data rate: they reach the tag of the UID whatever its state.
constexpr int kAddressed = 0x22;
constexpr int kDefaultBlockSize = 4;

// The reader's block read (command 0x74: flags, UID, first block, count), waiting at most 1 s
// for the reader. The library's own read waits 20 s per block for a reader that stays silent;
// under pcscd a hung reader fails within a second, as every other call of the handler does.
constexpr uint8_t kReadCommand = 0x74;
constexpr int kReadTimeout = 10;  // x 100 ms
int ReadBlocksWithin(int readerId, const uint8_t* uid, int first, int count, Out data,
                     uint8_t* length) {
    Payload<kIso15693PayloadSize> p;
    p.u8(kAddressed)
        .bytes(uid, kIso15693UidSize)
        .u8(static_cast<uint8_t>(first))
        .u8(static_cast<uint8_t>(count));
    return TakeReply(CommandExchange(kReadCommand, readerId, p, kReadTimeout), data, length);
}

}  // namespace

Result Device::PowerUpIso15693() {
    if (!SearchMode(KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER)) {
        return comm_ ? Result::CommFailed : Result::PowerFailed;
    }
    uint8_t info[kMaxResponse];
    uint8_t length = 0;
    const int r =
        Iso15693GetSystemInformation(readerId_, kAddressed, card_.uid.data(), info, &length);
    if (r < 0) return Result::CommFailed;
    if (r != kOk) return Result::PowerFailed;
    // Information flags, UID, then DSFID, AFI, memory size and IC reference as the flags say.
    card_.blocks = 0;
    card_.blockSize = kDefaultBlockSize;
    size_t at = 1 + kIso15693UidSize;
    const uint8_t flags = length > 0 ? info[0] : 0;
    if (flags & 0x01) ++at;
    if (flags & 0x02) ++at;
    if ((flags & 0x04) && at + 2 <= length) {
        card_.blocks = info[at] + 1;
        card_.blockSize = (info[at + 1] & 0x1F) + 1;
    }
    // The UID as the air sends it: manufacturer code next to last, E0 last.
    const uint8_t maker = card_.uid[6];
    card_.atr = StorageAtr(maker == kManufacturerNxp  ? kNameIcodeSli
                           : maker == kManufacturerTi ? kNameTagIt
                                                      : kNameUnknown,
                           kStandardIso15693Part3);
    return Result::Ok;
}

bool Device::Iso15693StillThere() {
    if (!SearchMode(KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER)) return false;
    uint8_t info[kMaxResponse];
    uint8_t length = 0;
    const int r =
        Iso15693GetSystemInformation(readerId_, kAddressed, card_.uid.data(), info, &length);
    if (r < 0) comm_ = true;
    return r == kOk || (r > 0 && r != kNoCardStatus);
}

// Le bytes from the block on, in whole blocks (Le 00: one block).
Bytes Device::Iso15693ReadBlocks(int block, size_t le) {
    const size_t size = static_cast<size_t>(card_.blockSize);
    if (le == 0) le = size;
    const int count = static_cast<int>((le + size - 1) / size);
    if (block + count > (card_.blocks > 0 ? card_.blocks : 256)) return Sw(kSwNoSuchBlock);
    uint8_t data[kMaxResponse];
    uint8_t length = 0;
    const int r = ReadBlocksWithin(readerId_, card_.uid.data(), block, count, data, &length);
    if (Lost(r)) return {};
    if (r != kOk || length < le) return Sw(kSwFailed);
    return WithSw(Bytes(data, data + le), kSwOk);
}

// Whole blocks from the block on, written one by one: a refusal stops there, with the blocks
// before it written.
Bytes Device::Iso15693UpdateBlocks(int block, const uint8_t* data, size_t length) {
    const size_t size = static_cast<size_t>(card_.blockSize);
    if (length == 0 || length % size != 0) return Sw(kSwWrongLength);
    const int count = static_cast<int>(length / size);
    if (block + count > (card_.blocks > 0 ? card_.blocks : 256)) return Sw(kSwNoSuchBlock);
    for (int i = 0; i < count; ++i) {
        const int r = Iso15693Write(readerId_, kAddressed, card_.uid.data(), block + i,
                                    static_cast<int>(size), data + static_cast<size_t>(i) * size);
        if (Lost(r)) return {};
        if (r != kOk) return Sw(kSwFailed);
    }
    return Sw(kSwOk);
}

}  // namespace kr::pcsc
