// SPDX-License-Identifier: MIT
#include "cards/Untiso14443.h"

#include <cstring>

#include "cards/apdu_secrets.h"
#include "link/Untfunction.h"
#include "link/errors.h"

namespace kr {
namespace {

namespace cmd {
constexpr uint8_t kRequest = 0x22;
constexpr uint8_t kAntiCollide = 0x23;
constexpr uint8_t kAntiCollideAndSelect = 0x24;
constexpr uint8_t kSelect = 0x25;
constexpr uint8_t kHalt = 0x26;
constexpr uint8_t kAuthStoredKey = 0x27;
constexpr uint8_t kAuthKey = 0x28;
constexpr uint8_t kRead = 0x29;
constexpr uint8_t kWrite = 0x2A;
constexpr uint8_t kValueInit = 0x2B;
constexpr uint8_t kValueRead = 0x2C;
constexpr uint8_t kDecrement = 0x2D;
constexpr uint8_t kIncrement = 0x2E;
constexpr uint8_t kRestore = 0x2F;
constexpr uint8_t kTransfer = 0x30;
constexpr uint8_t kTypeAReset = 0x31;
constexpr uint8_t kApdu = 0x32;
// Carries single-page, multi-page, key and protection writes alike; they differ in the start page
// and in how many bytes follow it.
constexpr uint8_t kPageWrite = 0x34;
constexpr uint8_t kMultiRead = 0x35;
constexpr uint8_t kMultiWrite = 0x36;
constexpr uint8_t kLoadKey = 0x37;
constexpr uint8_t kRequestAntiSelect = 0x38;
constexpr uint8_t kAntiCollideLevel = 0x39;
constexpr uint8_t kSelectLevel = 0x3A;
constexpr uint8_t kUltralightCAuth = 0x3C;
constexpr uint8_t kWriteBlock0 = 0x3F;
}  // namespace cmd

constexpr int kShortTimeout = 1;  // x 100 ms
constexpr int kAuthTimeout = 5;
// One second; UltraLightRead gets it too, because it goes through ReadaBlock.
constexpr int kReadTimeout = 10;
constexpr int kIso4Timeout = 4;
constexpr int kMifareKeySize = 6;
constexpr int kUltralightKeySize = 16;
// One Ultralight read returns four 4-byte pages, starting at the page asked for.
constexpr int kUltralightReadSize = 16;
constexpr int kPageSize = 4;

// A Type A UID has at most 10 bytes; a longer one in a reply is malformed, so that a faulty reader
// cannot write past the caller's UID buffer.
constexpr int kMaxUid = 10;

// The protection settings fill pages 0x2A and 0x2B, and the key fills the four pages from 0x2C to
// 0x2F.
constexpr uint8_t kUlcAuth0Page = 0x2A;
constexpr uint8_t kUlcKeyPage = 0x2C;
constexpr int kUlcKeyHalf = 8;

using Cmd = Payload<kIso14443PayloadSize>;

// Commands whose reply carries nothing the caller wants: the common result rule alone.
int CommonResult(uint8_t command, int readerId, const Cmd& p, int timeout = kShortTimeout) {
    // The payload remembers that an argument did not fit, so callers can chain appends without
    // testing each one; this check stops such a command before it is sent.
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    return CommandExchange(command, readerId, p, timeout).result;
}

// The key commands report silence as -2 instead of -1.
int KeyCommand(uint8_t command, int readerId, const Cmd& p, int timeout) {
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    const Exchange x = CommandExchange(command, readerId, p, timeout);
    // This must be tested before x.result is returned, since silence would otherwise come back as
    // an ordinary link failure.
    if (x.outcome == Exchange::Outcome::NoReply) return kNoReply;
    return x.result;
}

// A one-byte payload. AntiCollideLevel and SelectCardLevel also use it, with the level in place of
// the block.
Cmd BlockOnly(int block) {
    Cmd p;
    p.u8(block);
    return p;
}

// The block, then the amount as four bytes, low byte first: 100 goes out as 64 00 00 00 and -1 as
// FF FF FF FF. PurseRead decodes the same layout.
Cmd BlockAndAmount(int block, int value) {
    Cmd p;
    p.u8(block).le32(static_cast<uint32_t>(value));
    return p;
}

}  // namespace

// The two reply bytes are joined with the first as the high byte, so 04 00 gives 0x0400.
// RequestAntiandSelect instead hands them out as separate bytes in reply order.
int RequestCard(int readerId, int mode, uint16_t* atqa) {
    if (NullOutput(atqa)) return kLinkFailure;
    Cmd p;
    p.u8(mode);
    const Exchange x = CommandExchange(cmd::kRequest, readerId, p, kShortTimeout);
    if (!x.ok()) return x.result;
    ReplyReader d = x.reader();
    if (!d.need(2)) return kLinkFailure;
    *atqa = d.be16();
    return kOk;
}

int AntiCollide(int readerId, uint8_t* uidLength, Out uid) {
    if (NullOutput(uidLength, uid)) return kLinkFailure;
    const Exchange x = CommandExchange(cmd::kAntiCollide, readerId, kShortTimeout);
    if (!x.ok()) return x.result;
    if (x.length > kMaxUid) return kLinkFailure;
    if (!uid.Put(x.data, static_cast<size_t>(x.length))) return kLinkFailure;
    *uidLength = Lo8(x.length);
    return kOk;
}

int AntiCollideAndSelectStatus(int readerId, int mode, uint8_t* sak, uint8_t* uidLength, Out uid) {
    if (NullOutput(sak, uidLength, uid)) return kLinkFailure;
    Cmd p;
    p.u8(mode);
    const Exchange x = CommandExchange(cmd::kAntiCollideAndSelect, readerId, p, kShortTimeout);
    // A refusal with status 1 would read as success: it is reported as a link failure instead.
    if (!x.ok()) return x.result == kOk ? kLinkFailure : x.result;
    if (x.length < 1 || x.length - 1 > kMaxUid) return kLinkFailure;
    const int n = x.length - 1;
    if (!uid.Put(x.data + 1, static_cast<size_t>(n))) return kLinkFailure;
    *sak = x.data[0];
    *uidLength = Lo8(n);
    return kOk;
}

int AntiCollideAndSelect(int readerId, int mode, uint8_t* sak, uint8_t* uidLength, Out uid) {
    if (NullOutput(sak, uidLength, uid)) return kLinkFailure;
    Cmd p;
    p.u8(mode);
    const Exchange x = CommandExchange(cmd::kAntiCollideAndSelect, readerId, p, kShortTimeout);
    if (!x.ok()) return x.result;
    if (x.length < 1 || x.length - 1 > kMaxUid) return kLinkFailure;
    const int n = x.length - 1;
    if (!uid.Put(x.data + 1, static_cast<size_t>(n))) return kLinkFailure;
    *sak = x.data[0];
    *uidLength = Lo8(n);
    return n;
}

int CardSelect(int readerId, int uidLength, const uint8_t* uid) {
    Cmd p;
    p.bytes(uid, Lo8(uidLength));
    return CommonResult(cmd::kSelect, readerId, p);
}

int CardHalt(int readerId) { return CommonResult(cmd::kHalt, readerId, Cmd{}); }

// The payload names the key by its index instead of carrying it; DownLoadKey is the call that
// sends a key to the reader for an index.
int KeyDownAuthorization(int readerId, int keyType, int block, int keyIndex) {
    Cmd p;
    p.u8(keyType).u8(block).u8(keyIndex);
    return KeyCommand(cmd::kAuthStoredKey, readerId, p, kAuthTimeout);
}

int KeyAuthorization(int readerId, int keyType, int block, const uint8_t* key) {
    Cmd p;
    p.u8(keyType).u8(block).secret(key, kMifareKeySize);
    return KeyCommand(cmd::kAuthKey, readerId, p, kAuthTimeout);
}

int ReadaBlock(int readerId, int block, int length, Out data) {
    if (length < 0 || (length > 0 && !data.data())) return kLinkFailure;
    const Exchange x = CommandExchange(cmd::kRead, readerId, BlockOnly(block), kReadTimeout);
    if (!x.ok()) return x.result;
    // The caller's length is copied; a reply shorter than that is malformed.
    if (x.length < length) return kLinkFailure;
    if (!data.Put(x.data, static_cast<size_t>(length))) return kLinkFailure;
    return kOk;
}

int WriteaBlock(int readerId, int block, int length, const uint8_t* data) {
    // A negative length must be stopped here, because the cast to size_t below would turn it into
    // a huge count.
    if (length < 0) return kLinkFailure;
    Cmd p;
    p.u8(block).bytes(data, static_cast<size_t>(length));
    return CommonResult(cmd::kWrite, readerId, p);
}

int PurseInitial(int readerId, int block, int value) {
    return CommonResult(cmd::kValueInit, readerId, BlockAndAmount(block, value));
}

int PurseRead(int readerId, int block, int* value) {
    if (NullOutput(value)) return kLinkFailure;
    const Exchange x = CommandExchange(cmd::kValueRead, readerId, BlockOnly(block), kShortTimeout);
    if (!x.ok()) return x.result;
    ReplyReader d = x.reader();
    // Four bytes are needed, low byte first. They are read back as a signed number, so FF FF FF FF
    // gives -1, matching what BlockAndAmount sends.
    if (!d.need(4)) return kLinkFailure;
    *value = static_cast<int32_t>(d.le32());
    return kOk;
}

int PurseDecrease(int readerId, int block, int value) {
    return CommonResult(cmd::kDecrement, readerId, BlockAndAmount(block, value));
}

int PurseCharge(int readerId, int block, int value) {
    return CommonResult(cmd::kIncrement, readerId, BlockAndAmount(block, value));
}

// In the MIFARE Classic value model a restore loads the card's internal buffer, and a transfer
// writes that buffer to a block, so the two belong together in that order.
int Restore(int readerId, int block) {
    return CommonResult(cmd::kRestore, readerId, BlockOnly(block));
}

int Transfer(int readerId, int block) {
    return CommonResult(cmd::kTransfer, readerId, BlockOnly(block));
}

int ReadM1MultiBlock(int readerId, int firstBlock, int count, int* dataLength, Out data) {
    if (NullOutput(dataLength, data)) return kLinkFailure;
    Cmd p;
    p.u8(firstBlock).u8(count);
    // 100 ms per block for the reader to answer.
    const Exchange x = CommandExchange(cmd::kMultiRead, readerId, p, Lo8(count));
    if (!x.ok()) return x.result;
    if (x.length < 1) return kLinkFailure;
    const int n = x.length - 1;
    if (!data.Put(x.data + 1, static_cast<size_t>(n))) return kLinkFailure;
    *dataLength = n;
    return x.data[0];
}

int WriteM1MultiBlock(int readerId, int firstBlock, int count, int dataLength,
                      const uint8_t* data) {
    if (dataLength < 0) return kLinkFailure;
    Cmd p;
    p.u8(firstBlock).u8(count).bytes(data, static_cast<size_t>(dataLength));
    const Exchange x = CommandExchange(cmd::kMultiWrite, readerId, p, Lo8(count));
    if (!x.ok()) return x.result;
    if (x.length < 1) return kLinkFailure;
    // As in ReadM1MultiBlock, the reply's first byte becomes the return value once the exchange
    // itself has succeeded.
    return x.data[0];
}

namespace {
constexpr int kBlockSize = 16;

// A refusal keeps its status unless that reads as success.
int NotAllBlocks(const Exchange& x) { return x.ok() || x.result == 1 ? kLinkFailure : x.result; }
}  // namespace

int ReadM1Blocks(int readerId, int firstBlock, int count, Out data) {
    if (NullOutput(data)) return kLinkFailure;
    Cmd p;
    p.u8(firstBlock).u8(count);
    const Exchange x = CommandExchange(cmd::kMultiRead, readerId, p, Lo8(count));
    if (!x.ok() || x.length != 1 + count * kBlockSize || x.data[0] != count) return NotAllBlocks(x);
    return data.Put(x.data + 1, static_cast<size_t>(count * kBlockSize)) ? 1 : kLinkFailure;
}

int WriteM1Blocks(int readerId, int firstBlock, int count, const uint8_t* data) {
    Cmd p;
    p.u8(firstBlock).u8(count).bytes(data, static_cast<size_t>(count * kBlockSize));
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    const Exchange x = CommandExchange(cmd::kMultiWrite, readerId, p, Lo8(count));
    if (!x.ok() || x.length < 1 || x.data[0] != count) return NotAllBlocks(x);
    return 1;
}

int DownLoadKey(int readerId, int keyIndex, const uint8_t* key) {
    Cmd p;
    p.u8(keyIndex).secret(key, kMifareKeySize);
    return KeyCommand(cmd::kLoadKey, readerId, p, kShortTimeout);
}

int RequestAntiandSelect(int readerId, int mode1, int mode2, Out atqa, uint8_t* sak,
                         int /*reserved*/, Out uid) {
    if (NullOutput(atqa, sak, uid)) return kLinkFailure;
    Cmd p;
    p.u8(mode1).u8(mode2);
    const Exchange x = CommandExchange(cmd::kRequestAntiSelect, readerId, p, kShortTimeout);
    if (!x.ok()) return x.result;
    if (x.length < 3 || x.length - 3 > kMaxUid) return kLinkFailure;
    if (!atqa.Put(x.data, 2) || !uid.Put(x.data + 3, static_cast<size_t>(x.length - 3)))
        return kLinkFailure;
    *sak = x.data[2];
    return kOk;
}

int AntiCollideLevel(int readerId, int level, uint8_t* length, Out data) {
    if (NullOutput(length, data)) return kLinkFailure;
    const Exchange x =
        CommandExchange(cmd::kAntiCollideLevel, readerId, BlockOnly(level), kShortTimeout);
    return TakeReply(x, data, length);
}

int SelectCardLevel(int readerId, int level, uint8_t* sak) {
    if (NullOutput(sak)) return kLinkFailure;
    const Exchange x =
        CommandExchange(cmd::kSelectLevel, readerId, BlockOnly(level), kShortTimeout);
    if (!x.ok()) return x.result;
    if (x.length < 1) return kLinkFailure;
    *sak = x.data[0];
    return kOk;
}

int WriteaBlock0(int readerId, int block, int length, const uint8_t* data) {
    if (length < 0) return kLinkFailure;
    Cmd p;
    p.u8(block).bytes(data, static_cast<size_t>(length));
    // CommonResult would catch this as well, but only after the halt; testing here keeps a call
    // that cannot be sent from halting the card.
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    // The block-0 command reaches a halted card; a refused halt (no card selected) is no obstacle.
    const int halt = CardHalt(readerId);
    // Only a negative result ends the call; zero and positive ones go on to the write.
    if (halt < 0) return halt;
    return CommonResult(cmd::kWriteBlock0, readerId, p);
}

int UltraLightRead(int readerId, int page, Out data) {
    return ReadaBlock(readerId, page, kUltralightReadSize, data);
}

int UltraLightWrite(int readerId, int page, const uint8_t* data) {
    Cmd p;
    p.u8(page).bytes(data, kPageSize);
    return CommonResult(cmd::kPageWrite, readerId, p);
}

// The length counts bytes, not pages, so two pages take 8.
int UltraLightWriteMultiBlock(int readerId, int page, int length, const uint8_t* data) {
    if (length < 0) return kLinkFailure;
    Cmd p;
    p.u8(page).bytes(data, static_cast<size_t>(length));
    return CommonResult(cmd::kPageWrite, readerId, p);
}

// The 16 key bytes go out in the order given, without the reversal that UltraLightCWriteKey
// applies.
int UltraLightCAuth(int readerId, const uint8_t* key) {
    Cmd p;
    p.secret(key, kUltralightKeySize);
    return CommonResult(cmd::kUltralightCAuth, readerId, p);
}

int UltraLightCWriteKey(int readerId, const uint8_t* key) {
    // The key is indexed directly in the loop below, so a null pointer has to be refused before
    // that.
    if (!key) return RefuseCall("no key given");
    // Each 8-byte half of the key is stored in reverse byte order, first half first.
    for (int half = 0; half < 2; ++half) {
        Cmd p;
        // Each half fills two 4-byte pages, hence the step of 2: the first starts at page 0x2C,
        // the second at 0x2E.
        p.u8(kUlcKeyPage + 2 * half);
        uint8_t reversed[kUlcKeyHalf];
        // For the second half the source index runs from 15 down to 8, as 1 * 8 + 8 - 1 - 0 = 15
        // for i = 0.
        for (int i = 0; i < kUlcKeyHalf; ++i)
            reversed[i] = key[half * kUlcKeyHalf + kUlcKeyHalf - 1 - i];
        p.secret(reversed, kUlcKeyHalf);
        const int r = CommonResult(cmd::kPageWrite, readerId, p);
        // A failed first half ends the call before the second is sent. If the second fails, the
        // first has already been written, so the whole key must be written again.
        if (r != kOk || half == 1) return r;
    }
    return kOk;
}

int UltraLightCConfigAuthProtection(int readerId, int auth0, int auth1) {
    Cmd p;
    // Eight bytes cover two pages, with each setting in the first byte of its page and zeros after
    // it: auth0 = 3 and auth1 = 0 send 03 00 00 00 00 00 00 00 to page 0x2A onward.
    p.u8(kUlcAuth0Page).u8(auth0).fill(3, 0).u8(auth1).fill(3, 0);
    return CommonResult(cmd::kPageWrite, readerId, p);
}

int TypeAReset(int readerId, int mode, int mode2, int* atsLength, Out ats) {
    if (NullOutput(atsLength, ats)) return kLinkFailure;
    Cmd p;
    p.u8(mode).u8(mode2);
    return TakeReply(CommandExchange(cmd::kTypeAReset, readerId, p, kIso4Timeout), ats, atsLength);
}

int TypeACos(int readerId, int apduLength, const uint8_t* apdu, int* responseLength, Out response) {
    if (apduLength < 0 || !responseLength || !response.data()) return kLinkFailure;
    Payload<kApduPayloadSize> p;
    AppendApdu(p, apdu, static_cast<size_t>(apduLength));
    return TakeReply(CommandExchange(cmd::kApdu, readerId, p, kIso4Timeout), response,
                     responseLength);
}

int TypeACos(int readerId, const Payload<kApduPayloadSize>& apdu, int* responseLength,
             Out response) {
    if (!responseLength || !response.data()) return kLinkFailure;
    return TakeReply(CommandExchange(cmd::kApdu, readerId, apdu, kIso4Timeout), response,
                     responseLength);
}

}  // namespace kr
