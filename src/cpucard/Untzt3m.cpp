// SPDX-License-Identifier: MIT
#include "cpucard/Untzt3m.h"

#include <atomic>
#include <cstring>

#include "link/errors.h"
#include "link/subcommand.h"

namespace kr {
namespace {

namespace sub {
constexpr uint8_t kSamReset = 0x01;
constexpr uint8_t kSamInitial = 0x02;
constexpr uint8_t kSamGetInfo = 0x03;
constexpr uint8_t kRequest = 0x10;
constexpr uint8_t kChangeKey = 0x12;
constexpr uint8_t kReadPublicFile = 0x13;
constexpr uint8_t kWritePublicFile = 0x14;
constexpr uint8_t kReadHolderFile = 0x15;
constexpr uint8_t kWriteHolderFile = 0x16;
constexpr uint8_t kReadUserFile = 0x17;
constexpr uint8_t kWriteUserFile = 0x18;
constexpr uint8_t kBalance = 0x19;
constexpr uint8_t kDebit = 0x1A;
constexpr uint8_t kConsume = 0x1B;
constexpr uint8_t kRecord = 0x1C;
}  // namespace sub

// Reply waits in units of 100 ms; every step waits 200 ms before its reply is read.
constexpr int kWait = 10;
constexpr int kSamInitialWait = 20;
constexpr int kRequestWait = 80;
constexpr int kLongWait = 100;  // key change and user files

constexpr uint16_t kSwDone = 0x9000;
constexpr int kKeySize = 16;
constexpr int kSamBlock6 = 6;
constexpr int kSamBlock16 = 16;
constexpr int kPublicFileSize = 50;
constexpr int kHolderFileSize = 100;
constexpr int kPurseBlock = 7;
constexpr size_t kSamInfoSize = 10;   // a 6-byte identifier and a 32-bit value
constexpr size_t kCardAnswerMin = 8;  // the card request and the key change
constexpr size_t kBalanceSize = 4;
constexpr int kMaxLengthByte = 255;  // the SAM reset answer's length output has 8 bits

// Shared by every reader and thread: the last step to get that far sets them.
std::atomic<uint16_t> LastCardStatusWord{0};
std::atomic<uint16_t> LastReaderStatus{0};

// Sub-code, a 16-bit offset and the largest user-file write.
using ZT3MPayload = SubPayload<1 + 2 + 1 + kZT3MUserFileMax>;

struct ZT3MReply {
    SubReply r;
    // 1 when the reader carried the step out, -2 when it answered otherwise, -1 on a link
    // failure.
    int result() const {
        if (r.ok()) return kOk;
        return r.x.answered() ? kZT3MRefused : kLinkFailure;
    }
    ReplyReader answer() const { return r.answer(); }
    size_t n() const { return static_cast<size_t>(r.answerLength()); }
};

// One step. The status values change as the step gets through: the card status word is reset
// when it starts, the reader status is taken from every reply frame that parsed, and a refusal
// that carries SW1 SW2 behind its echo leaves them as the card status word.
ZT3MReply ZT3MExchange(int readerId, const ZT3MPayload& p, int wait) {
    LastCardStatusWord.store(kSwDone);
    ZT3MReply z{SubcommandExchange(kZT3MCommand, readerId, p, wait)};
    const Exchange& x = z.r.x;
    if (!x.answered()) return z;
    LastReaderStatus.store(x.status);
    if (z.r.ok()) return z;
    const bool carriesSw = x.length > 2;
    if (carriesSw) LastCardStatusWord.store(static_cast<uint16_t>(x.data[1] << 8 | x.data[2]));
    if (!x.ok() && carriesSw) {
        SetError(ErrorKind::Refused,
                 "the reader refused the command (reader status 0x%02X, card status word %02X%02X)",
                 x.status, x.data[1], x.data[2]);
    }
    return z;
}

// Every argument check happens before the step, so that a refused call leaves the status values
// as they were.
ZT3MReply Step(int readerId, const ZT3MPayload& p, int wait, bool* refused) {
    *refused = !p;
    if (*refused) {
        RefuseCall(kArgumentsDoNotFit);
        return ZT3MReply{};
    }
    return ZT3MExchange(readerId, p, wait);
}

// A step without an answer for the caller.
int Command(int readerId, const ZT3MPayload& p, int wait) {
    bool refused = false;
    const ZT3MReply z = Step(readerId, p, wait, &refused);
    return refused ? kLinkFailure : z.result();
}

// A step whose whole answer goes to data (and its length to count, when given). An answer
// shorter than `least` bytes is malformed; so is one longer than `most`.
int Answer(int readerId, const ZT3MPayload& p, int wait, int* count, const Out& data,
           size_t least = 0, size_t most = kReplyBufferSize) {
    bool refused = false;
    const ZT3MReply z = Step(readerId, p, wait, &refused);
    if (refused) return kLinkFailure;
    if (z.result() != kOk) return z.result();
    ReplyReader a = z.answer();
    if (!a.need(least)) return kLinkFailure;
    if (z.n() > most) {
        SetError(ErrorKind::Malformed, "malformed reply: %zu data bytes where at most %zu fit",
                 z.n(), most);
        return kLinkFailure;
    }
    if (!a.copy(data, z.n())) return kLinkFailure;
    if (count) *count = static_cast<int>(z.n());
    return kOk;
}

int Purse(uint8_t subcode, int readerId, int a, int amount, const uint8_t* block7, Out answer) {
    if (NullOutput(answer)) return kLinkFailure;
    ZT3MPayload p(subcode);
    p.u8(a).be32(static_cast<uint32_t>(amount)).bytes(block7, kPurseBlock);
    return Answer(readerId, p, kWait, nullptr, answer);
}

}  // namespace

int ZT3MSamReset(int readerId, int param, uint8_t* answerLength, Out answer) {
    if (NullOutput(answerLength)) return kLinkFailure;
    *answerLength = 0;
    if (NullOutput(answer)) return kLinkFailure;
    ZT3MPayload p(sub::kSamReset);
    p.u8(param);
    int n = 0;
    // An answer the 8-bit length cannot describe is malformed rather than cut to n modulo 256.
    const int r = Answer(readerId, p, kWait, &n, answer, 0, kMaxLengthByte);
    if (r == kOk) *answerLength = Lo8(n);
    return r;
}

int ZT3MSamInitial(int readerId, int a, int b, const uint8_t* block6, const uint8_t* block16,
                   int c) {
    // Both blocks set the SAM up; they may carry a PIN or key material and stay out of the trace.
    ZT3MPayload p(sub::kSamInitial);
    p.u8(a).u8(b).secret(block6, kSamBlock6).secret(block16, kSamBlock16).u8(c);
    return Command(readerId, p, kSamInitialWait);
}

int ZT3MSamGetInfo(int readerId, int param, Out id6, int* value) {
    if (NullOutput(id6, value)) return kLinkFailure;
    ZT3MPayload p(sub::kSamGetInfo);
    p.u8(param);
    uint8_t info[kReplyBufferSize];
    const int r = Answer(readerId, p, kWait, nullptr, info, kSamInfoSize);
    if (r != kOk) return r;
    if (!id6.Put(info, 6)) return kLinkFailure;
    *value = static_cast<int>(Be32(info + 6));
    return kOk;
}

int ZT3MRequest(int readerId, Out answer) {
    if (NullOutput(answer)) return kLinkFailure;
    return Answer(readerId, ZT3MPayload(sub::kRequest), kRequestWait, nullptr, answer,
                  kCardAnswerMin);
}

int ZT3MChangeKey(int readerId, const uint8_t* key1, int a, const uint8_t* key2, int b,
                  Out answer) {
    if (NullOutput(answer)) return kLinkFailure;
    ZT3MPayload p(sub::kChangeKey);
    p.secret(key1, kKeySize).secret(key2, kKeySize).u8(a).u8(b);
    return Answer(readerId, p, kLongWait, nullptr, answer, kCardAnswerMin);
}

int ZT3MReadPublicFile(int readerId, int* count, Out data) {
    if (NullOutput(count, data)) return kLinkFailure;
    return Answer(readerId, ZT3MPayload(sub::kReadPublicFile), kWait, count, data);
}

int ZT3MWritePublicFile(int readerId, int a, const uint8_t* data) {
    ZT3MPayload p(sub::kWritePublicFile);
    p.u8(a).bytes(data, kPublicFileSize);
    return Command(readerId, p, kWait);
}

int ZT3MReadHolderFile(int readerId, int a, int* count, Out data) {
    if (NullOutput(count, data)) return kLinkFailure;
    ZT3MPayload p(sub::kReadHolderFile);
    p.u8(a);
    return Answer(readerId, p, kWait, count, data);
}

int ZT3MWriteHolderFile(int readerId, int a, const uint8_t* data) {
    ZT3MPayload p(sub::kWriteHolderFile);
    p.u8(a).bytes(data, kHolderFileSize);
    return Command(readerId, p, kWait);
}

int ZT3MReadUserFile(int readerId, int a, int offset, int length, int* count, Out data) {
    if (NullOutput(count, data)) return kLinkFailure;
    ZT3MPayload p(sub::kReadUserFile);
    p.u8(a).be16(offset).be16(length);
    // The caller's buffer is sized for the length asked for: more than that is malformed.
    return Answer(readerId, p, kLongWait, count, data, 0, static_cast<size_t>(length & 0xFFFF));
}

int ZT3MWriteUserFile(int readerId, int a, int offset, int length, const uint8_t* data) {
    if (length < 0 || length > kZT3MUserFileMax) {
        RefuseCall("a user-file write carries 0 to 1024 bytes");
        return kZT3MRefused;
    }
    ZT3MPayload p(sub::kWriteUserFile);
    p.u8(a).be16(offset).bytes(data, static_cast<size_t>(length));
    return Command(readerId, p, kLongWait);
}

int ZT3MBalance(int readerId, int* balance) {
    if (NullOutput(balance)) return kLinkFailure;
    uint8_t reply[kReplyBufferSize];
    const int r = Answer(readerId, ZT3MPayload(sub::kBalance), kWait, nullptr, reply, kBalanceSize);
    if (r == kOk) *balance = static_cast<int>(Be32(reply));
    return r;
}

int ZT3MDebit(int readerId, int a, int amount, const uint8_t* block7, Out answer) {
    return Purse(sub::kDebit, readerId, a, amount, block7, answer);
}

int ZT3MConsume(int readerId, int a, int amount, const uint8_t* block7, Out answer) {
    return Purse(sub::kConsume, readerId, a, amount, block7, answer);
}

int ZT3MRecord(int readerId, int* count, Out data) {
    if (NullOutput(count, data)) return kLinkFailure;
    return Answer(readerId, ZT3MPayload(sub::kRecord), kWait, count, data);
}

int ZT3MGetStatus(int which) {
    return which == 0 ? LastCardStatusWord.load() : LastReaderStatus.load();
}

}  // namespace kr
