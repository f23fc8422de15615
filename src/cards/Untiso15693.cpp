// SPDX-License-Identifier: MIT
#include "cards/Untiso15693.h"

#include <algorithm>
#include <cstring>

#include "link/Untfunction.h"
#include "link/errors.h"

namespace kr {
namespace {

namespace cmd {
// Reader command codes, distinct from the tag command bytes that an ST25DV request carries in its
// own payload.
constexpr uint8_t kInventory = 0x70;
constexpr uint8_t kStayQuiet = 0x71;
constexpr uint8_t kSelect = 0x72;
constexpr uint8_t kResetToReady = 0x73;
constexpr uint8_t kRead = 0x74;
constexpr uint8_t kWrite = 0x75;
constexpr uint8_t kLockBlock = 0x76;
constexpr uint8_t kWriteAfi = 0x77;
constexpr uint8_t kLockAfi = 0x78;
constexpr uint8_t kWriteDsfid = 0x79;
constexpr uint8_t kLockDsfid = 0x7A;
constexpr uint8_t kSystemInformation = 0x7B;
constexpr uint8_t kBlockSecurity = 0x7C;
constexpr uint8_t kMultiInventory = 0x7D;
constexpr uint8_t kMultiWrite = 0x7E;
constexpr uint8_t kSt25dvTransfer = 0x8F;
}  // namespace cmd

constexpr int kShortTimeout = 1;  // x 100 ms
constexpr int kWriteTimeout = 4;
// A block read waits 20 s for every block asked.
constexpr int kReadTimeoutPerBlock = 200;

// ST25DV password commands: the 8 password bytes follow the password number; the frame trace
// must not show them even though the transfer carries the request unread.
constexpr uint8_t kStWritePassword = 0xB1;
constexpr uint8_t kStPresentPassword = 0xB3;
constexpr uint8_t kStManufacturer = 0x02;
// In ISO 15693 request flags, 0x20 announces a UID only while the inventory flag 0x04 is clear;
// with 0x04 set the same bit has another meaning. St25dvTransfer therefore tests both.
constexpr uint8_t kAddressFlag = 0x20;
constexpr uint8_t kInventoryFlag = 0x04;

using Cmd = Payload<kIso15693PayloadSize>;
using LongCmd = Payload<kIso15693LongPayloadSize>;

// Common head of the addressed commands, 1 + 8 = 9 bytes; callers append block numbers or values
// after it. The UID is added whatever the flags say.
Cmd FlagsAndUid(int flags, const uint8_t* uid) {
    Cmd p;
    p.u8(flags).bytes(uid, kIso15693UidSize);
    return p;
}

// A template because the payload may be the 100-byte Cmd or the 1024-byte LongCmd.
template <size_t N>
int NoOutput(uint8_t command, int readerId, const Payload<N>& p, int timeout = kShortTimeout) {
    return CommandExchange(command, readerId, p, timeout).result;
}

// Byte-wide length arguments: a value outside 0..max is refused, never cut to its low byte.
bool BadLength(int length, int max) {
    // Cutting to the low byte would turn 256 into 0 and send an empty write without any error.
    // Negative values are caught before they are cast to size_t.
    if (length >= 0 && length <= max) return false;
    RefuseCall(kArgumentsDoNotFit);
    return true;
}

}  // namespace

int Iso15693Inventory(int readerId, Out data, uint8_t* length) {
    if (NullOutput(data, length)) return kLinkFailure;
    return TakeReply(CommandExchange(cmd::kInventory, readerId, kShortTimeout), data, length);
}

int Iso15693StayQuiet(int readerId, const uint8_t* uid) {
    Cmd p;
    p.bytes(uid, kIso15693UidSize);
    return NoOutput(cmd::kStayQuiet, readerId, p);
}

int Iso15693Select(int readerId, int /*flags: the reader addresses the tag by its UID*/,
                   const uint8_t* uid) {
    Cmd p;
    p.bytes(uid, kIso15693UidSize);
    return NoOutput(cmd::kSelect, readerId, p);
}

int Iso15693ResetToReady(int readerId, int flags, const uint8_t* uid) {
    return NoOutput(cmd::kResetToReady, readerId, FlagsAndUid(flags, uid));
}

int Iso15693Read(int readerId, int flags, const uint8_t* uid, int firstBlock, int count, Out data,
                 uint8_t* length) {
    if (NullOutput(data, length)) return kLinkFailure;
    Cmd p = FlagsAndUid(flags, uid);
    p.u8(firstBlock).u8(count);
    return TakeReply(CommandExchange(cmd::kRead, readerId, p, kReadTimeoutPerBlock * Lo8(count)),
                     data, length);
}

int Iso15693Write(int readerId, int flags, const uint8_t* uid, int block, int dataLength,
                  const uint8_t* data) {
    // The limit is 90 bytes: flags, UID and block number use 10 of the 100 in the buffer.
    if (BadLength(dataLength, kIso15693MaxWriteData)) return kLinkFailure;
    Cmd p = FlagsAndUid(flags, uid);
    // No length byte is sent; the data simply run to the end of the payload.
    p.u8(block).bytes(data, static_cast<size_t>(dataLength));
    return NoOutput(cmd::kWrite, readerId, p, kWriteTimeout);
}

int Iso15693LockBlock(int readerId, int flags, const uint8_t* uid, int block) {
    Cmd p = FlagsAndUid(flags, uid);
    p.u8(block);
    return NoOutput(cmd::kLockBlock, readerId, p);
}

int Iso15693WriteAfi(int readerId, int flags, const uint8_t* uid, int afi) {
    Cmd p = FlagsAndUid(flags, uid);
    p.u8(afi);
    return NoOutput(cmd::kWriteAfi, readerId, p);
}

int Iso15693LockAfi(int readerId, int flags, const uint8_t* uid) {
    return NoOutput(cmd::kLockAfi, readerId, FlagsAndUid(flags, uid));
}

int Iso15693WriteDsfid(int readerId, int flags, const uint8_t* uid, int dsfid) {
    Cmd p = FlagsAndUid(flags, uid);
    p.u8(dsfid);
    return NoOutput(cmd::kWriteDsfid, readerId, p);
}

int Iso15693LockDsfid(int readerId, int flags, const uint8_t* uid) {
    return NoOutput(cmd::kLockDsfid, readerId, FlagsAndUid(flags, uid));
}

int Iso15693GetSystemInformation(int readerId, int flags, const uint8_t* uid, Out info,
                                 uint8_t* length) {
    if (NullOutput(info, length)) return kLinkFailure;
    return TakeReply(
        CommandExchange(cmd::kSystemInformation, readerId, FlagsAndUid(flags, uid), kShortTimeout),
        info, length);
}

int Iso15693GetBlockSecurity(int readerId, int flags, const uint8_t* uid, int firstBlock, int count,
                             Out status, uint8_t* length) {
    if (NullOutput(status, length)) return kLinkFailure;
    Cmd p = FlagsAndUid(flags, uid);
    p.u8(firstBlock).u8(count);
    return TakeReply(CommandExchange(cmd::kBlockSecurity, readerId, p, kShortTimeout), status,
                     length);
}

int Iso15693MultiInventory(int readerId, int first, int second, Out data, uint8_t* length) {
    if (NullOutput(data, length)) return kLinkFailure;
    Cmd p;
    p.u8(first).u8(second);
    return TakeReply(CommandExchange(cmd::kMultiInventory, readerId, p, kShortTimeout), data,
                     length);
}

int Iso15693MultiWrite(int readerId, int flags, const uint8_t* uid, int firstBlock, int count,
                       int dataLength, const uint8_t* data) {
    // Up to 255 data bytes after an 11-byte head make 266, more than Cmd holds, hence LongCmd. The
    // length is not checked against count.
    if (BadLength(dataLength, kIso15693MaxLongData)) return kLinkFailure;
    LongCmd p;
    p.u8(flags).bytes(uid, kIso15693UidSize).u8(firstBlock).u8(count);
    p.bytes(data, static_cast<size_t>(dataLength));
    return NoOutput(cmd::kMultiWrite, readerId, p, kWriteTimeout);
}

int St25dvTransfer(int readerId, const uint8_t* request, int requestLength, Out response,
                   uint8_t* responseLength) {
    if (NullOutput(response, responseLength)) return kLinkFailure;
    if (BadLength(requestLength, kIso15693MaxLongData)) return kLinkFailure;
    const size_t n = static_cast<size_t>(requestLength);
    // The bytes before a password stay readable in the trace: flags, command, manufacturer code,
    // the UID when addressed, the password number.
    size_t clear = n;
    if (request && n >= 3 && (request[1] == kStWritePassword || request[1] == kStPresentPassword) &&
        request[2] == kStManufacturer) {
        const bool addressed = (request[0] & kAddressFlag) && !(request[0] & kInventoryFlag);
        clear = std::min(n, size_t{3} + (addressed ? kIso15693UidSize : 0) + 1);
    }
    LongCmd p;
    p.bytes(request, clear).secret(request ? request + clear : nullptr, n - clear);
    const Exchange x = CommandExchange(cmd::kSt25dvTransfer, readerId, p, kWriteTimeout);
    if (x.outcome == Exchange::Outcome::Refused) return -static_cast<int>(x.status);
    return TakeReply(x, response, responseLength);
}

}  // namespace kr
