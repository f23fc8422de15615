// SPDX-License-Identifier: MIT
#include "cards/Untiso14443b.h"

#include <cstring>

#include "kreader.h"
#include "link/Untfunction.h"
#include "link/errors.h"

namespace kr {
namespace {

namespace cmd {
// Reader command codes, sent apart from the payload. SR512LockStatus has no code of its own: it
// reuses kSr512Read on a special block.
constexpr uint8_t kTypeBReset = 0x40;
constexpr uint8_t kTypeBHalt = 0x41;
constexpr uint8_t kAt88Check = 0x42;
constexpr uint8_t kAt88Read = 0x43;
constexpr uint8_t kAt88Write = 0x44;
constexpr uint8_t kAt88Lock = 0x45;
constexpr uint8_t kAt88Count = 0x46;
constexpr uint8_t kAt88DeSel = 0x47;
constexpr uint8_t kAt88ReadMulti = 0x48;
constexpr uint8_t kAt88WriteMulti = 0x49;
constexpr uint8_t kStActive = 0x4B;
constexpr uint8_t kStDeActive = 0x4C;
constexpr uint8_t kSr176Read = 0x4D;
constexpr uint8_t kSr176Write = 0x4E;
constexpr uint8_t kSr176Lock = 0x4F;
constexpr uint8_t kSr176LockStatus = 0x50;
constexpr uint8_t kSr176ReadMulti = 0x51;
constexpr uint8_t kSr176WriteMulti = 0x52;
constexpr uint8_t kSr512Read = 0x53;
constexpr uint8_t kSr512Write = 0x54;
constexpr uint8_t kSrix4kCheck = 0x55;
constexpr uint8_t kSr512GetUid = 0x56;
constexpr uint8_t kSr512Lock = 0x57;
constexpr uint8_t kSr512ReadMulti = 0x58;
constexpr uint8_t kSr512WriteMulti = 0x59;
constexpr uint8_t kTypeBRequest = 0x5F;
}  // namespace cmd

constexpr int kShortTimeout = 1;  // x 100 ms
// Type B reset and request wait 4 x 100 = 400 ms, against 100 ms for ordinary commands.
constexpr int kActivationTimeout = 4;
constexpr int kAt88CheckTimeout = 3;

constexpr int kPupiSize = 4;
constexpr int kTypeBParameterSize = 4;
constexpr int kAt88PasswordSize = 8;
constexpr int kAt88LockSize = 4;
constexpr int kAt88CountSize = 6;
constexpr int kSrix4kChallengeSize = 6;
// Block number that SR512LockStatus reads to obtain the lock bytes.
constexpr uint8_t kSr512SystemBlock = 0xFF;
constexpr int kSr176UidBlocks = 4;
constexpr int kLockStatusSize = 2;

using Cmd = Payload<kTypeBPayloadSize>;

// For commands whose reply data, if any, is of no interest: only the result of the exchange is
// kept.
int CommonResult(uint8_t command, int readerId, const Cmd& p, int timeout = kShortTimeout) {
    return CommandExchange(command, readerId, p, timeout).result;
}

// Payload of a single byte, for commands that take just a mode, a block or page number, or a lock
// byte.
Cmd Byte(int v) {
    Cmd p;
    p.u8(v);
    return p;
}

// A read without a length output: the n reply bytes, at most `limit` (the most the tag gives).
// Returns the result; *copied gets n on success.
int CopyBounded(const Exchange& x, int limit, const Out& out, int* copied = nullptr) {
    if (!x.ok()) return x.result;
    if (x.length > limit) {
        SetError(ErrorKind::Malformed,
                 "malformed reply: %d data bytes where the tag gives at most %d", x.length, limit);
        return kLinkFailure;
    }
    if (!out.Put(x.data, static_cast<size_t>(x.length))) return kLinkFailure;
    if (copied) *copied = x.length;
    return kOk;
}

// One-byte answers (chip ID, lock byte): a reply without that byte is malformed.
int FirstByte(const Exchange& x, uint8_t* out) {
    if (!x.ok()) return x.result;
    // An empty reply would leave nothing to read at data[0]. Bytes after the first are ignored.
    if (!x.reader().need(1)) return kLinkFailure;
    *out = x.data[0];
    return kOk;
}

// The multi-block and multi-page commands: first block and count lead the payload, and the count
// is also the reply wait (100 ms per block). The first reply byte is the result.
int MultiRead(uint8_t command, int readerId, int first, int count, int* dataLength,
              const Out& data) {
    if (NullOutput(dataLength, data)) return kLinkFailure;
    Cmd p;
    p.u8(first).u8(count);
    const Exchange x = CommandExchange(command, readerId, p, Lo8(count));
    if (!x.ok()) return x.result;
    if (!x.reader().need(1)) return kLinkFailure;
    const int n = x.length - 1;
    if (!data.Put(x.data + 1, static_cast<size_t>(n))) return kLinkFailure;
    *dataLength = n;
    return x.data[0];
}

int MultiWrite(uint8_t command, int readerId, int first, int count, int dataLength,
               const uint8_t* data) {
    // First block and count take 2 of the 100 payload bytes, which leaves 98. A negative length
    // must stop here too, since the cast to size_t below would make it huge. The length is not
    // compared with count.
    if (dataLength < 0 || dataLength > kMultiWriteMaxData)
        return RefuseCall("a multi-block write carries 0 to 98 data bytes");
    Cmd p;
    p.u8(first).u8(count).bytes(data, static_cast<size_t>(dataLength));
    const Exchange x = CommandExchange(command, readerId, p, Lo8(count));
    if (!x.ok()) return x.result;
    if (!x.reader().need(1)) return kLinkFailure;
    // As in MultiRead, the outcome is the first reply byte, not merely the success of the
    // exchange.
    return x.data[0];
}

}  // namespace

int TypeBReset(int readerId, int mode, int* answerLength, Out answer) {
    if (NullOutput(answerLength, answer)) return kLinkFailure;
    const Cmd p = Byte(Lo8(mode) == KR_TYPEB_RESET_WUPB ? 0x01 : 0x00);
    return TakeReply(CommandExchange(cmd::kTypeBReset, readerId, p, kActivationTimeout), answer,
                     answerLength);
}

int TypeBRequest(int readerId, int mode, const uint8_t* parameters, int* answerLength, Out answer) {
    if (NullOutput(answerLength, answer)) return kLinkFailure;
    Cmd p;
    p.u8(mode).bytes(parameters, kTypeBParameterSize);
    return TakeReply(CommandExchange(cmd::kTypeBRequest, readerId, p, kActivationTimeout), answer,
                     answerLength);
}

int TypeBHalt(int readerId, const uint8_t* pupi) {
    Cmd p;
    // The 4-byte PUPI names the card to halt; it has to come from the caller, as no activation
    // answer is stored here.
    p.bytes(pupi, kPupiSize);
    return CommonResult(cmd::kTypeBHalt, readerId, p);
}

int AT88RF020Check(int readerId, const uint8_t* password) {
    Cmd p;
    // Added with secret rather than bytes, so that the trace masks the password. This command also
    // waits longer, 300 ms.
    p.secret(password, kAt88PasswordSize);
    return CommonResult(cmd::kAt88Check, readerId, p, kAt88CheckTimeout);
}

int AT88RF020Read(int readerId, int page, Out data) {
    if (NullOutput(data)) return kLinkFailure;
    return CopyBounded(CommandExchange(cmd::kAt88Read, readerId, Byte(page), kShortTimeout),
                       kAt88PageSize, data);
}

int AT88RF020Write(int readerId, int page, const uint8_t* data) {
    Cmd p;
    // The payload is always the page number and a full 8-byte page; a partial page cannot be
    // written.
    p.u8(page).bytes(data, kAt88PageSize);
    return CommonResult(cmd::kAt88Write, readerId, p);
}

int AT88RF020Lock(int readerId, const uint8_t* lockData) {
    Cmd p;
    p.bytes(lockData, kAt88LockSize);
    return CommonResult(cmd::kAt88Lock, readerId, p);
}

int AT88RF020Count(int readerId, const uint8_t* countData) {
    Cmd p;
    p.bytes(countData, kAt88CountSize);
    return CommonResult(cmd::kAt88Count, readerId, p);
}

int AT88RF020DeSel(int readerId) { return CommonResult(cmd::kAt88DeSel, readerId, Cmd{}); }

int AT88RF020ReadMulti(int readerId, int firstPage, int count, int* dataLength, Out data) {
    return MultiRead(cmd::kAt88ReadMulti, readerId, firstPage, count, dataLength, data);
}

int AT88RF020WriteMulti(int readerId, int firstPage, int count, int dataLength,
                        const uint8_t* data) {
    return MultiWrite(cmd::kAt88WriteMulti, readerId, firstPage, count, dataLength, data);
}

int STActive(int readerId, uint8_t* chipId) {
    if (NullOutput(chipId)) return kLinkFailure;
    // The command needs no payload; the chip ID is the first byte of the reply.
    return FirstByte(CommandExchange(cmd::kStActive, readerId, Cmd{}, kShortTimeout), chipId);
}

int STDeActive(int readerId) { return CommonResult(cmd::kStDeActive, readerId, Cmd{}); }

int SR176GetUID(int readerId, Out uid) {
    if (NullOutput(uid)) return kLinkFailure;
    // Blocks 3, 2, 1, 0 in that order; a positive status does not stop the sequence, so the
    // result is that of the last read performed. The blocks are gathered over the caller's bytes
    // (a refused block keeps them) and handed over only when no read failed, so that a failure
    // part way leaves uid as it was.
    uint8_t gathered[kSr176UidBlocks * kSr176BlockSize];
    if (uid.size() < sizeof gathered) return RefuseCall("the UID buffer is too small");
    std::memcpy(gathered, uid.data(), sizeof gathered);
    int r = kLinkFailure;
    for (int i = 0; i < kSr176UidBlocks; ++i) {
        r = SR176Read(readerId, kSr176UidBlocks - 1 - i,
                      Out(gathered).After(kSr176BlockSize * static_cast<size_t>(i)));
        if (r < 0) return r;
    }
    std::memcpy(uid.data(), gathered, sizeof gathered);
    return r;
}

int SR176Read(int readerId, int block, Out data) {
    if (NullOutput(data)) return kLinkFailure;
    return CopyBounded(CommandExchange(cmd::kSr176Read, readerId, Byte(block), kShortTimeout),
                       kSr176BlockSize, data);
}

int SR176Write(int readerId, int block, const uint8_t* data) {
    Cmd p;
    // Block number and one 2-byte block, 3 payload bytes in all.
    p.u8(block).bytes(data, kSr176BlockSize);
    return CommonResult(cmd::kSr176Write, readerId, p);
}

int SR176Lock(int readerId, int lockByte) {
    return CommonResult(cmd::kSr176Lock, readerId, Byte(lockByte));
}

int SR176LockStatus(int readerId, uint8_t* lockStatus) {
    if (NullOutput(lockStatus)) return kLinkFailure;
    return FirstByte(CommandExchange(cmd::kSr176LockStatus, readerId, Cmd{}, kShortTimeout),
                     lockStatus);
}

int SR176ReadMulti(int readerId, int firstBlock, int count, int* dataLength, Out data) {
    return MultiRead(cmd::kSr176ReadMulti, readerId, firstBlock, count, dataLength, data);
}

int SR176WriteMulti(int readerId, int firstBlock, int count, int dataLength, const uint8_t* data) {
    return MultiWrite(cmd::kSr176WriteMulti, readerId, firstBlock, count, dataLength, data);
}

int SR512Read(int readerId, int block, Out data) {
    if (NullOutput(data)) return kLinkFailure;
    return CopyBounded(CommandExchange(cmd::kSr512Read, readerId, Byte(block), kShortTimeout),
                       kSr512BlockSize, data);
}

int SR512Write(int readerId, int block, const uint8_t* data) {
    // The sixth byte carries no data; the reader expects the payload at that length.
    Cmd p;
    p.u8(block).bytes(data, kSr512BlockSize).u8(0x00);
    return CommonResult(cmd::kSr512Write, readerId, p);
}

int SRIX4KCheck(int readerId, const uint8_t* challenge, Out answer) {
    if (NullOutput(answer)) return kLinkFailure;
    Cmd p;
    p.bytes(challenge, kSrix4kChallengeSize);
    return CopyBounded(CommandExchange(cmd::kSrix4kCheck, readerId, p, kShortTimeout),
                       kSrix4kSignatureSize, answer);
}

int SR512GetUID(int readerId, Out uid) {
    if (NullOutput(uid)) return kLinkFailure;
    return CopyBounded(CommandExchange(cmd::kSr512GetUid, readerId, Cmd{}, kShortTimeout),
                       kSr512UidSize, uid);
}

int SR512Lock(int readerId, int lockValue) {
    Cmd p;
    p.u8((lockValue & 0xFF00) != 0 ? 0x01 : 0x00).u8((lockValue & 0xFFFF) != 0 ? 0x01 : 0x00);
    return CommonResult(cmd::kSr512Lock, readerId, p);
}

int SR512LockStatus(int readerId, Out lockStatus) {
    if (NullOutput(lockStatus)) return kLinkFailure;
    uint8_t block[kSr512BlockSize];
    int n = 0;
    const int r = CopyBounded(
        CommandExchange(cmd::kSr512Read, readerId, Byte(kSr512SystemBlock), kShortTimeout),
        kSr512BlockSize, block, &n);
    if (r != kOk) return r;
    if (n < kLockStatusSize) {
        ReplyTooShort(static_cast<size_t>(n), kLockStatusSize);
        return kLinkFailure;
    }
    return lockStatus.Put(block, kLockStatusSize) ? kOk : kLinkFailure;
}

int SR512ReadMulti(int readerId, int firstBlock, int count, int* dataLength, Out data) {
    return MultiRead(cmd::kSr512ReadMulti, readerId, firstBlock, count, dataLength, data);
}

int SR512WriteMulti(int readerId, int firstBlock, int count, int dataLength, const uint8_t* data) {
    return MultiWrite(cmd::kSr512WriteMulti, readerId, firstBlock, count, dataLength, data);
}

}  // namespace kr
