// SPDX-License-Identifier: MIT
#include "cards/Unttopaz.h"

#include <cstring>
#include <initializer_list>

#include "link/errors.h"
#include "link/subcommand.h"

namespace kr {
namespace {

// Turns a Topaz call into an argument list, sends it through TopazExchange and checks the form of
// the reply before handing data out. The byte commands share ByteCommand and the eight-byte block
// commands share BlockCommand; UID, read-all and segment reads parse their own variable-length
// answers. Commands other than RID end with UID0-UID3, so a caller needs the tag's UID, which
// TopazReadUID delivers. Where an answer starts with an address echo, it must match the address
// sent.
constexpr uint8_t kTopazCommand = 0xC0;
constexpr uint8_t kTopazSubcode = 0x00;
constexpr uint8_t kParameter = 0x05;  // sent with every Topaz command
constexpr int kTimeout = 1;           // x 100 ms
constexpr int kUidBytes = 4;          // UID0-UID3 address the tag in every command but RID
constexpr int kAddressEchoMismatch = -2;

namespace topaz {
constexpr uint8_t kRid = 0x78;
constexpr uint8_t kRall = 0x00;
constexpr uint8_t kRead = 0x01;
constexpr uint8_t kWriteE = 0x53;
constexpr uint8_t kWriteNe = 0x1A;
constexpr uint8_t kRseg = 0x10;
constexpr uint8_t kRead8 = 0x02;
constexpr uint8_t kWriteE8 = 0x54;
constexpr uint8_t kWriteNe8 = 0x1B;
}  // namespace topaz

using Args = Payload<32>;

// Byte address: block in bits 6-3, byte in bits 2-0; other bits of either are dropped.
uint8_t ByteAddress(int block, int byte) { return Lo8(((block << 3) & 0xF8) | (byte & 0x07)); }
// Only the low two bits of segment count: 2 gives 0x20, while 5 gives 0x50 & 0x30 = 0x10 and so
// addresses segment 1.
uint8_t SegmentAddress(int segment) { return Lo8((segment << 4) & 0x30); }

// One Topaz command: sub-code, parameter byte, command byte, arguments. On ok() the answer is the
// reply data after the sub-code echo.
SubReply TopazExchange(int readerId, uint8_t command, const Args& args) {
    SubPayload<3 + Args::capacity()> p(kTopazSubcode);
    p.u8(kParameter).u8(command).bytes(args.data(), static_cast<size_t>(args.size()));
    // Both are tested because args has a failure state of its own: copying its bytes into p does
    // not carry that state over, and an incomplete command could go out.
    if (!args || !p) {
        RefuseCall(kArgumentsDoNotFit);
        return SubReply{};
    }
    return SubcommandExchange(kTopazCommand, readerId, p, kTimeout);
}

// The arguments of the commands after RID: their own bytes, then UID0-UID3.
Args Addressed(const uint8_t* uid, std::initializer_list<int> head, const uint8_t* data = nullptr,
               size_t n = 0) {
    // The order of these calls is the order on the wire. A byte command makes 1 + 1 + 4 = 6 bytes
    // and a block command 1 + 8 + 4 = 13, both within the 32 of Args. Of a seven-byte UID only the
    // first four bytes are sent.
    Args a;
    for (int v : head) a.u8(v);
    a.bytes(data, n).bytes(uid, kUidBytes);
    return a;
}

int TooLong(int have, int most) {
    SetError(ErrorKind::Malformed,
             "malformed reply: the tag answered %d bytes where at most %d are expected", have,
             most);
    return kLinkFailure;
}

// A wrong echo ends as -2 and an oversized answer as kLinkFailure, so callers can tell the two
// apart.
int WrongEcho(uint8_t got, uint8_t want) {
    SetError(ErrorKind::Malformed, "the tag's answer echoes address 0x%02X, not 0x%02X", got, want);
    return kAddressEchoMismatch;
}

// The byte commands: the answer is exactly the address echo and one byte. Any other length is
// malformed (it would otherwise report success with nothing written).
int ByteCommand(int readerId, uint8_t command, const uint8_t* uid, int block, int byte, int value,
                uint8_t* out) {
    // Checked before the exchange, so a write whose answer could not be delivered never reaches
    // the tag.
    if (NullOutput(out)) return kLinkFailure;
    if (!uid) return RefuseCall("no UID given");
    const uint8_t add = ByteAddress(block, byte);
    const SubReply r = TopazExchange(readerId, command, Addressed(uid, {add, value}));
    if (!r.ok()) return r.result();
    ReplyReader a = r.answer();
    if (r.answerLength() > 2) return TooLong(r.answerLength(), 2);
    if (!a.need(2)) return kLinkFailure;
    const uint8_t echo = a.u8();
    if (echo != add) return WrongEcho(echo, add);
    *out = a.u8();
    // Success means that the address matched. The answered byte is not compared with value, so a
    // caller that must know what the tag reported looks at *out.
    return kOk;
}

// The eight-byte block commands: the block number echoed, then the eight bytes of the block.
int BlockCommand(int readerId, uint8_t command, const uint8_t* uid, int block, const uint8_t* data,
                 const Out& out) {
    if (NullOutput(out)) return kLinkFailure;
    if (!uid) return RefuseCall("no UID given");
    const uint8_t add = Lo8(block);
    // READ8 carries eight zero bytes where the writes carry the data.
    const uint8_t zeros[kTopazBlockSize] = {};
    // Null data selects the zero filler, which is why the write functions refuse a null pointer
    // before they get here.
    const Args args = Addressed(uid, {add}, data ? data : zeros, kTopazBlockSize);
    const SubReply r = TopazExchange(readerId, command, args);
    if (!r.ok()) return r.result();
    ReplyReader a = r.answer();
    if (!a.need(1)) return kLinkFailure;
    const uint8_t echo = a.u8();
    if (echo != add) return WrongEcho(echo, add);
    return a.copy(out, kTopazBlockSize) ? kOk : kLinkFailure;
}

}  // namespace

int TopazReadUID(int readerId, uint8_t* hr0, uint8_t* hr1, int* uidLength, Out uid) {
    if (NullOutput(hr0, hr1, uidLength, uid)) return kLinkFailure;
    Args args;
    // No UID is known yet, so six zeros fill the place that two bytes and UID0-UID3 take in RALL.
    args.fill(6, 0x00);
    const SubReply r = TopazExchange(readerId, topaz::kRid, args);
    if (!r.ok()) return r.result();
    ReplyReader a = r.answer();
    if (!a.need(2)) return kLinkFailure;
    // The need(2) above keeps this from going negative. Nine answered bytes give a UID of 7; ten
    // give 8 and are refused.
    const int n = r.answerLength() - 2;
    if (n > kTopazMaxUid) return TooLong(r.answerLength(), 2 + kTopazMaxUid);
    const uint8_t h0 = a.u8(), h1 = a.u8();
    // Copied before the three assignments below, so a failure here leaves hr0, hr1 and uidLength
    // as the caller had them.
    if (!a.copy(uid, static_cast<size_t>(n))) return kLinkFailure;
    *hr0 = h0;
    *hr1 = h1;
    *uidLength = n;
    return kOk;
}

int TopazReadAll(int readerId, const uint8_t* uid, int* length, Out data) {
    if (NullOutput(length, data)) return kLinkFailure;
    if (!uid) return RefuseCall("no UID given");
    const SubReply r = TopazExchange(readerId, topaz::kRall, Addressed(uid, {0x00, 0x00}));
    if (!r.ok()) return r.result();
    ReplyReader a = r.answer();
    if (!a.need(2)) return kLinkFailure;
    const int n = r.answerLength() - 2;
    if (n > kTopazReadAllSize) return TooLong(r.answerLength(), 2 + kTopazReadAllSize);
    // The two header bytes count in the answer's length but are not handed out: a 122-byte answer
    // gives the full 120 bytes of data.
    a.skip(2);  // HR0 HR1
    if (!a.copy(data, static_cast<size_t>(n))) return kLinkFailure;
    *length = n;
    return kOk;
}

int TopazReadByte(int readerId, const uint8_t* uid, int block, int byte, uint8_t* value) {
    return ByteCommand(readerId, topaz::kRead, uid, block, byte, 0x00, value);
}

int TopazWriteByteAfterErase(int readerId, const uint8_t* uid, int block, int byte, int value,
                             uint8_t* echo) {
    return ByteCommand(readerId, topaz::kWriteE, uid, block, byte, value, echo);
}

int TopazWriteByteWithoutErase(int readerId, const uint8_t* uid, int block, int byte, int value,
                               uint8_t* echo) {
    return ByteCommand(readerId, topaz::kWriteNe, uid, block, byte, value, echo);
}

int TopazReadSegment(int readerId, const uint8_t* uid, int segment, int* length, Out data) {
    if (NullOutput(length, data)) return kLinkFailure;
    if (!uid) return RefuseCall("no UID given");
    const uint8_t adds = SegmentAddress(segment);
    const uint8_t zeros[8] = {};
    const SubReply r = TopazExchange(readerId, topaz::kRseg, Addressed(uid, {adds}, zeros, 8));
    if (!r.ok()) return r.result();
    ReplyReader a = r.answer();
    if (!a.need(1)) return kLinkFailure;
    const uint8_t echo = a.u8();
    if (echo != adds) return WrongEcho(echo, adds);
    // Only the echo is taken off here, not two header bytes as in TopazReadAll: 129 answered bytes
    // give 128 of data.
    const int n = r.answerLength() - 1;
    if (n > kTopazSegmentSize) return TooLong(r.answerLength(), 1 + kTopazSegmentSize);
    if (!a.copy(data, static_cast<size_t>(n))) return kLinkFailure;
    *length = n;
    return kOk;
}

int TopazReadBlock(int readerId, const uint8_t* uid, int block, Out data) {
    return BlockCommand(readerId, topaz::kRead8, uid, block, nullptr, data);
}

int TopazWriteBlockAfterErase(int readerId, const uint8_t* uid, int block, const uint8_t* data,
                              Out echo) {
    // BlockCommand takes null data to mean a read and sends zeros; under a write command those
    // zeros would be the data to store.
    if (!data) return RefuseCall("no block data given");
    return BlockCommand(readerId, topaz::kWriteE8, uid, block, data, echo);
}

int TopazWriteBlockWithoutErase(int readerId, const uint8_t* uid, int block, const uint8_t* data,
                                Out echo) {
    if (!data) return RefuseCall("no block data given");
    return BlockCommand(readerId, topaz::kWriteNe8, uid, block, data, echo);
}

}  // namespace kr
