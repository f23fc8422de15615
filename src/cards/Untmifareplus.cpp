// SPDX-License-Identifier: MIT
#include "cards/Untmifareplus.h"

#include <cstring>
#include <string>

#include "kreader.h"
#include "link/Untfunction.h"
#include "link/errors.h"

namespace kr {
namespace {

namespace cmd {
constexpr uint8_t kWritePerso = 0x90;
constexpr uint8_t kCommitPerso = 0x91;
constexpr uint8_t kSwitchLevel = 0x92;
constexpr uint8_t kL3Auth = 0x93;
constexpr uint8_t kL3Read = 0x94;
constexpr uint8_t kL3Write = 0x95;
constexpr uint8_t kValueInit = 0x96;
constexpr uint8_t kValueRead = 0x97;
constexpr uint8_t kIncrement = 0x98;
constexpr uint8_t kDecrement = 0x99;
constexpr uint8_t kBackup = 0x9A;
constexpr uint8_t kAuthFirst = 0x9B;
constexpr uint8_t kAuthFollow = 0x9C;
constexpr uint8_t kCommonRead = 0x9E;
constexpr uint8_t kCommonWrite = 0x9F;
}  // namespace cmd

constexpr int kMfpPayloadSize = 100;
constexpr int kShortTimeout = 1;  // x 100 ms
constexpr int kAuthTimeout = 5;
constexpr int kMaxReadBlocks = 255;

// Exclusive upper bound of the data block addresses, whereas kConfigLast below is inclusive.
constexpr int kDataBlocks = 0x100;  // 0x0000-0x00FF
constexpr int kConfigFirst = 0xB000;
constexpr int kConfigLast = 0xB0FF;

using Cmd = Payload<kMfpPayloadSize>;

int Send(uint8_t command, int readerId, const Cmd& p, int timeout) {
    // Builders append without checking each step; a payload that went wrong on the way is caught
    // here once.
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    return CommandExchange(command, readerId, p, timeout).result;
}

// The last block of a sector: sectors of 4 blocks below block 128, of 16 from there.
bool IsTrailer(int block) { return block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15; }

// Any block of count blocks from address holds a key.
bool RangeHoldsKey(int address, int count) {
    // One key block is enough to mask the whole write: 2 blocks from block 2 include trailer 3, so
    // block 2 is masked along with it.
    for (int i = 0; i < count; ++i)
        if (MfpAddressHoldsKey(address + i)) return true;
    return false;
}

// A write of count blocks: 1 to 6, so that the data fit the command buffer.
bool WriteCountRefused(int count) {
    // With MIFARE's 16-byte blocks, 6 blocks are 96 bytes; a 2-byte address and the count bring
    // that to 99 of the 100 available, and a seventh block would not fit.
    if (count >= 1 && count <= kMfpMaxWriteBlocks) return false;
    RefuseCall(("a write carries 1 to 6 blocks, not " + std::to_string(count)).c_str());
    return true;
}

// Reads copy the whole reply, which is block data only; more than the blocks asked for would
// overrun the caller's buffer, so such a reply is malformed.
int ReadBlocks(uint8_t command, int readerId, const Cmd& p, int count, int* dataLength,
               const Out& data) {
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    // The block count is also the time allowed, in units of 100 ms.
    const Exchange x = CommandExchange(command, readerId, p, count);
    if (!x.ok()) return x.result;
    const int most = count * kMfpBlockSize;
    if (x.length > most) {
        SetError(ErrorKind::Malformed,
                 "the reply carries %d data bytes, more than the %d of %d blocks", x.length, most,
                 count);
        return kLinkFailure;
    }
    if (!data.Put(x.data, static_cast<size_t>(x.length))) return kLinkFailure;
    *dataLength = x.length;
    return kOk;
}

bool ReadCountRefused(int count) {
    // The count travels as one byte, and it is also the waiting time, so zero is refused too.
    if (count >= 1 && count <= kMaxReadBlocks) return false;
    RefuseCall(("a read takes 1 to 255 blocks, not " + std::to_string(count)).c_str());
    return true;
}

int Amount(uint8_t command, int readerId, int block, int value) {
    Cmd p;
    // The cast keeps the bit pattern of a negative value: -1 goes out as 0xFFFFFFFF.
    p.u8(block).le32(static_cast<uint32_t>(value));
    return Send(command, readerId, p, kShortTimeout);
}

int KeyNumberAuth(uint8_t command, int readerId, int keyNumber, const uint8_t* key) {
    Cmd p;
    // The key number is sent in two bytes, unlike the single block byte of MfpL3Authorization.
    p.be16(keyNumber).secret(key, kMfpKeySize);
    return Send(command, readerId, p, kAuthTimeout);
}

}  // namespace

bool MfpAddressHoldsKey(int address) {
    // Only 16 bits of an address are sent, so the test looks at the same 16. It also wraps a range
    // that runs past 0xFFFF back to block 0.
    address &= 0xFFFF;
    if (address < kDataBlocks) return IsTrailer(address);
    // Whatever lies outside the data and configuration areas counts as a key, so an unknown
    // address is masked rather than shown: 0x4000 and 0xB100 give true, 0xB000 gives false.
    return address < kConfigFirst || address > kConfigLast;
}

int MfpL0WritePerso(int readerId, int address, const uint8_t* data) {
    Cmd p;
    p.be16(address);
    // Keys and plain data share this command, so the address alone tells which of the two is being
    // written. The bytes sent are the same either way; only the trace differs.
    if (MfpAddressHoldsKey(address))
        p.secret(data, kMfpBlockSize);
    else
        p.bytes(data, kMfpBlockSize);
    return Send(cmd::kWritePerso, readerId, p, kShortTimeout);
}

int MfpL0CommitPerso(int readerId) {
    return Send(cmd::kCommitPerso, readerId, Cmd{}, kShortTimeout);
}

int MfpSwitchToLevel(int readerId, int level, const uint8_t* key) {
    Cmd p;
    // The key is always masked here, whichever level is asked for.
    p.u8(level).secret(key, kMfpKeySize);
    return Send(cmd::kSwitchLevel, readerId, p, kShortTimeout);
}

int MfpL3Authorization(int readerId, int keyType, int block, const uint8_t* key) {
    Cmd p;
    p.u8(keyType == KR_KEY_B ? 0x01 : 0x00).u8(block).secret(key, kMfpKeySize);
    return Send(cmd::kL3Auth, readerId, p, kAuthTimeout);
}

int MfpL3Read(int readerId, int firstBlock, int count, int* dataLength, Out data) {
    if (NullOutput(dataLength, data) || ReadCountRefused(count)) return kLinkFailure;
    Cmd p;
    p.u8(firstBlock).u8(count);
    return ReadBlocks(cmd::kL3Read, readerId, p, count, dataLength, data);
}

int MfpL3Write(int readerId, int firstBlock, int count, const uint8_t* data) {
    // Must precede the size computation below, where a negative count would become a huge size_t.
    if (WriteCountRefused(count)) return kLinkFailure;
    Cmd p;
    p.u8(firstBlock).u8(count);
    const size_t n = static_cast<size_t>(count) * kMfpBlockSize;
    // Level-3 blocks are the data blocks: a sector trailer among them is kept out of the trace.
    if (RangeHoldsKey(firstBlock & 0xFF, count))
        p.secret(data, n);
    else
        p.bytes(data, n);
    // The count doubles as the wait: 6 blocks allow 600 ms.
    return Send(cmd::kL3Write, readerId, p, count);
}

int MfpL3PurseInitial(int readerId, int block, int value) {
    return Amount(cmd::kValueInit, readerId, block, value);
}

int MfpL3PurseRead(int readerId, int block, int* value) {
    if (NullOutput(value)) return kLinkFailure;
    Cmd p;
    p.u8(block);
    const Exchange x = CommandExchange(cmd::kValueRead, readerId, p, kShortTimeout);
    if (!x.ok()) return x.result;
    ReplyReader d = x.reader();
    // A reply under 4 bytes leaves *value unchanged. The 32 bits are then read back as signed,
    // reversing the cast in Amount.
    if (!d.need(4)) return kLinkFailure;
    *value = static_cast<int32_t>(d.le32());
    return kOk;
}

int MfpL3PurseCharge(int readerId, int block, int value) {
    return Amount(cmd::kIncrement, readerId, block, value);
}

int MfpL3PurseDecrease(int readerId, int block, int value) {
    return Amount(cmd::kDecrement, readerId, block, value);
}

int MfpL3PurseBackup(int readerId, int sourceBlock, int targetBlock) {
    Cmd p;
    // The source block goes first; swapping the two would reverse the direction of the copy.
    p.u8(sourceBlock).u8(targetBlock);
    return Send(cmd::kBackup, readerId, p, kShortTimeout);
}

int MfpAuthorizationFirst(int readerId, int keyNumber, const uint8_t* key) {
    // First and following authentication differ only in the command code; nothing here checks that
    // a first one took place.
    return KeyNumberAuth(cmd::kAuthFirst, readerId, keyNumber, key);
}

int MfpAuthorizationFollow(int readerId, int keyNumber, const uint8_t* key) {
    return KeyNumberAuth(cmd::kAuthFollow, readerId, keyNumber, key);
}

int MfpCommonRead(int readerId, int address, int count, int* dataLength, Out data) {
    if (NullOutput(dataLength, data) || ReadCountRefused(count)) return kLinkFailure;
    Cmd p;
    p.be16(address).u8(count);
    return ReadBlocks(cmd::kCommonRead, readerId, p, count, dataLength, data);
}

int MfpCommonWrite(int readerId, int address, int count, const uint8_t* data) {
    if (WriteCountRefused(count)) return kLinkFailure;
    Cmd p;
    p.be16(address).u8(count);
    const size_t n = static_cast<size_t>(count) * kMfpBlockSize;
    // Two blocks from 0xB0FF reach 0xB100, outside the configuration area, so both are masked; one
    // block at 0xB0FF is not.
    if (RangeHoldsKey(address & 0xFFFF, count))
        p.secret(data, n);
    else
        p.bytes(data, n);
    return Send(cmd::kCommonWrite, readerId, p, count);
}

}  // namespace kr
