// SPDX-License-Identifier: MIT
#include "cards/Untsle4442.h"

#include <cstring>

#include "link/Untfunction.h"
#include "link/bytes.h"
#include "link/errors.h"
#include "link/subcommand.h"
#include "platform/clock.h"

namespace kr {
namespace {

constexpr uint8_t kSleCommand = 0xC3;

namespace sub {
constexpr uint8_t kReset = 0x01;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kReadProtection = 0x04;
constexpr uint8_t kWriteProtection = 0x05;
constexpr uint8_t kReadSecurity = 0x06;
constexpr uint8_t kWritePsc = 0x07;
constexpr uint8_t kVerifyPsc = 0x08;
}  // namespace sub

constexpr int kSleTimeout = 5;  // x 100 ms
constexpr int kWriteSettleMs = 100;
constexpr int kSecuritySize = 1 + kSlePscSize;  // error counter, then the PSC

using Sle = SubPayload<100>;

// One sub-command. The echo is checked as the shared sub-code helper does; the exchange runs on
// the payload itself so that the PSC bytes stay marked for the trace.
SubReply SleExchange(int readerId, const Sle& p, const Secrets* replySecrets = nullptr) {
    if (!p) {
        RefuseCall(kArgumentsDoNotFit);
        return SubReply{};
    }
    return SubcommandExchange(kSleCommand, readerId, p.data(), p.size(), p.data()[0], kSleTimeout,
                              &p.secrets(), replySecrets);
}

// The security memory's answer: the echo, the error counter, then the PSC, which a verified card
// shows and the trace must not.
const Secrets* SecurityMemoryPsc() {
    static const Secrets psc = [] {
        Secrets s;
        s.add(2, kSlePscSize);
        return s;
    }();
    return &psc;
}

// The exchange's value: 1000 on success, the status as a signed 8-bit value otherwise (0 for a
// status-0 reply with a wrong echo or with no data byte at all: nothing was read), -1 for a link
// failure.
int Value(const SubReply& r) {
    if (r.ok()) return kSleDone;
    if (r.x.ok()) return 0;
    return r.result();
}

// A reply of more bytes than the memory holds is malformed: it would overrun the caller's buffer.
bool Fits(const SubReply& r, int most) {
    if (r.answerLength() <= most) return true;
    SetError(ErrorKind::Malformed, "the reader's reply carries %d bytes where %d at most fit",
             r.answerLength(), most);
    return false;
}

// Reads count main-memory bytes from address into the reply.
SubReply ReadMain(int readerId, int address, int count) {
    Sle p(sub::kRead);
    p.u8(address).u8(count);
    return SleExchange(readerId, p);
}

// Writes with the sub-code, waits, reads the bytes back and compares them.
int VerifiedWrite(uint8_t code, int readerId, int address, int count, const uint8_t* data) {
    const int n = Lo8(count);
    if (n > kSleWriteMax) return RefuseCall("one write carries at most 98 bytes");
    Sle p(code);
    p.u8(address).bytes(data, static_cast<size_t>(n));
    if (!p) return RefuseCall("the data to write are missing");
    // A positive refusal (0x01-0x7F) is not taken as failed: the read-back decides.
    if (Value(SleExchange(readerId, p)) <= 0) return kLinkFailure;
    platform::SleepMs(kWriteSettleMs);
    const SubReply back = ReadMain(readerId, address, n);
    if (!back.ok() || back.answerLength() == 0) return kLinkFailure;
    if (back.answerLength() < n ||
        std::memcmp(back.x.data + 1, data, static_cast<size_t>(n)) != 0) {
        SetError(ErrorKind::Malformed, "the card holds other bytes than were written");
        return kSleReadBackDiffers;
    }
    return kOk;
}

}  // namespace

int SleReset(int readerId, Out answer) {
    if (NullOutput(answer)) return kLinkFailure;
    const SubReply r = SleExchange(readerId, Sle(sub::kReset));
    if (!r.ok()) return Value(r);
    ReplyReader d = r.answer();  // at most 1023 bytes: a reply frame's data less the echo
    if (!d.copy(answer, d.remaining())) return kLinkFailure;
    return kSleDone;
}

int SleReadMainMemory(int readerId, int address, int count, Out data) {
    if (NullOutput(data)) return kLinkFailure;
    const SubReply r = ReadMain(readerId, address, count);
    if (!r.ok()) return Value(r);
    if (!Fits(r, Lo8(count))) return kLinkFailure;
    ReplyReader d = r.answer();
    if (!d.copy(data, d.remaining())) return kLinkFailure;
    return r.answerLength();
}

int SleWriteMainMemory(int readerId, int address, int count, const uint8_t* data) {
    return VerifiedWrite(sub::kWrite, readerId, address, count, data);
}

int SleReadPROM(int readerId, Out data) {
    if (NullOutput(data)) return kLinkFailure;
    const SubReply r = SleExchange(readerId, Sle(sub::kReadProtection));
    if (!r.ok()) return Value(r);
    if (!Fits(r, kSleProtectionSize)) return kLinkFailure;
    ReplyReader d = r.answer();
    if (!d.copy(data, d.remaining())) return kLinkFailure;
    return kSleDone;
}

int SleWriteProtectedDataMemory(int readerId, int address, int count, const uint8_t* data) {
    return VerifiedWrite(sub::kWriteProtection, readerId, address, count, data);
}

int SleReadSecurityLogic(int readerId, uint8_t* first, Out data) {
    if (NullOutput(first, data)) return kLinkFailure;
    const SubReply r = SleExchange(readerId, Sle(sub::kReadSecurity), SecurityMemoryPsc());
    if (!r.ok()) return Value(r);
    if (!Fits(r, kSecuritySize)) return kLinkFailure;
    ReplyReader d = r.answer();
    const bool any = d.has(1);
    const uint8_t value = d.u8();
    if (!d.copy(data, d.remaining())) return kLinkFailure;
    if (any) *first = value;
    return kSleDone;
}

int SleWritePSC(int readerId, const uint8_t* psc) {
    Sle p(sub::kWritePsc);
    p.secret(psc, kSlePscSize);
    if (!p) return RefuseCall("the PSC is missing");
    if (Value(SleExchange(readerId, p)) <= 0) return kLinkFailure;
    const SubReply back = SleExchange(readerId, Sle(sub::kReadSecurity), SecurityMemoryPsc());
    if (!back.ok()) return kLinkFailure;
    if (back.answerLength() < kSecuritySize ||
        std::memcmp(back.x.data + 2, psc, kSlePscSize) != 0) {
        SetError(ErrorKind::Malformed, "the card's security memory does not hold the new PSC");
        return kSleReadBackDiffers;
    }
    return kOk;
}

int SleVerifyPSC(int readerId, const uint8_t* psc, uint8_t* code) {
    if (NullOutput(code)) return kLinkFailure;
    Sle p(sub::kVerifyPsc);
    p.secret(psc, kSlePscSize);
    if (!p) return RefuseCall("the PSC is missing");
    const int v = Value(SleExchange(readerId, p));
    if (v == kSleDone) return kOk;
    *code = Lo8(v);
    return kLinkFailure;
}

}  // namespace kr
