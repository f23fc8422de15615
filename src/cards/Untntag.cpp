// SPDX-License-Identifier: MIT
#include "cards/Untntag.h"

#include "link/Untfunction.h"
#include "link/errors.h"
#include "link/subcommand.h"

namespace kr {
namespace {

constexpr uint8_t kNtagCommandCode = 0xC0;

namespace sub {
constexpr uint8_t kPassThrough = 0x10;  // the reader sends the NTAG command byte given
constexpr uint8_t kWriteMulti = 0x14;
constexpr uint8_t kCompatibleWrite = 0x15;
constexpr uint8_t kReadCounter = 0x16;
}  // namespace sub

// NTAG command bytes carried by the pass-through form.
namespace tag {
constexpr uint8_t kGetVersion = 0x60;
constexpr uint8_t kRead = 0x30;
constexpr uint8_t kFastRead = 0x3A;
constexpr uint8_t kWrite = 0xA2;
constexpr uint8_t kPasswordAuth = 0x1B;
constexpr uint8_t kReadSignature = 0x3C;
}  // namespace tag

// The pass-through form's parameter byte: one value for WRITE, another for every other command.
constexpr uint8_t kParamWrite = 0x0F;
constexpr uint8_t kParamOther = 0x05;

constexpr int kShortTimeout = 1;         // x 100 ms
constexpr int kWriteMultiTimeout = 300;  // a long write may take the reader up to 30 s
constexpr int kPageSize = 4;
constexpr int kCompatibleWriteSize = 16;
constexpr int kPasswordSize = 4;
constexpr int kPackSize = 2;
constexpr int kCounterSize = 3;
constexpr int kMaxFastReadSpan = kNtagFastReadPages - 1;

// The common 100-byte command buffer, and the 1000-byte area of the multi-page write.
constexpr size_t kPayloadSize = 100;
constexpr size_t kWriteMultiPayloadSize = 2 + kNtagWriteMultiMax;

// The pages where NTAG213, NTAG215 and NTAG216 keep their password and PACK. Data written there
// is marked secret whatever tag it goes to: hiding a few bytes too many in the trace is harmless.
bool SecretPage(int page) {
    switch (page) {
        case 0x2B:
        case 0x2C:  // NTAG213
        case 0x85:
        case 0x86:  // NTAG215
        case 0xE5:
        case 0xE6:  // NTAG216
            return true;
        default:
            return false;
    }
}

// Page data for the payload, page by page, with runs of password and PACK pages marked secret.
template <size_t N>
void AppendPages(Payload<N>& p, int firstPage, const uint8_t* data, int length) {
    if (length <= 0) return;
    if (data == nullptr) {
        p.bytes(nullptr, static_cast<size_t>(length));  // marks the payload failed
        return;
    }
    int at = 0;
    while (at < length) {
        const bool secret = SecretPage(firstPage + at / kPageSize);
        int end = at;
        while (end < length && SecretPage(firstPage + end / kPageSize) == secret) end += kPageSize;
        if (end > length) end = length;
        const size_t n = static_cast<size_t>(end - at);
        if (secret) {
            p.secret(data + at, n);
        } else {
            p.bytes(data + at, n);
        }
        at = end;
    }
}

// Payload of the pass-through form: 0x10, the parameter byte, the NTAG command byte; the
// command's arguments follow.
class TagCommand : public SubPayload<kPayloadSize> {
  public:
    explicit TagCommand(uint8_t command, uint8_t param = kParamOther)
        : SubPayload(sub::kPassThrough) {
        u8(param).u8(command);
    }
};

// One 0xC0 exchange; the reply must echo the payload's first byte. A payload that did not fit is
// refused before anything is sent.
template <size_t N>
SubReply Exchange0xC0(int readerId, const SubPayload<N>& p, int timeout,
                      const Secrets* replySecrets = nullptr) {
    if (!p) {
        RefuseCall(kArgumentsDoNotFit);
        return SubReply{};
    }
    return SubcommandExchange(kNtagCommandCode, readerId, p.data(), p.size(), p.data()[0], timeout,
                              &p.secrets(), replySecrets);
}

SubReply NtagCommandExchange(int readerId, const TagCommand& p, int timeout = kShortTimeout,
                             const Secrets* replySecrets = nullptr) {
    return Exchange0xC0(readerId, p, timeout, replySecrets);
}

template <size_t N>
SubReply NtagSubcommandExchange(int readerId, const SubPayload<N>& p, int timeout) {
    return Exchange0xC0(readerId, p, timeout);
}

// A successful answer longer than the output it goes to is malformed.
bool AnswerFits(const SubReply& r, int most) {
    if (r.answerLength() <= most) return true;
    SetError(ErrorKind::Malformed, "the tag's answer has %d bytes where at most %d are expected",
             r.answerLength(), most);
    return false;
}

// The whole answer, at most `most` bytes, into out (and its length into *length when given).
int CopyAnswer(const SubReply& r, int most, int* length, const Out& out) {
    if (!r.ok()) return r.result();
    if (!AnswerFits(r, most)) return kLinkFailure;
    if (!r.answer().copy(out, static_cast<size_t>(r.answerLength()))) return kLinkFailure;
    if (length) *length = r.answerLength();
    return kOk;
}

}  // namespace

int NtagFastReadEnd(int startPage, int endPage) {
    const int start = Lo8(startPage);
    const int end = Lo8(endPage);
    return end - start <= kMaxFastReadSpan ? end : Lo8(start + kMaxFastReadSpan);
}

int NtagGetVersion(int readerId, Out version) {
    if (NullOutput(version)) return kLinkFailure;
    return CopyAnswer(NtagCommandExchange(readerId, TagCommand(tag::kGetVersion)), kNtagVersionSize,
                      nullptr, version);
}

int NtagRead(int readerId, int page, int* length, Out data) {
    if (NullOutput(length, data)) return kLinkFailure;
    TagCommand p(tag::kRead);
    p.u8(page);
    return CopyAnswer(NtagCommandExchange(readerId, p), kNtagReadSize, length, data);
}

int NtagFastRead(int readerId, int startPage, int endPage, int* length, Out data) {
    if (NullOutput(length, data)) return kLinkFailure;
    const int start = Lo8(startPage);
    const int end = NtagFastReadEnd(startPage, endPage);
    TagCommand p(tag::kFastRead);
    p.u8(start).u8(end);
    // The tag answers four bytes for each page asked; an end below the start asks for none.
    const int pages = end >= start ? end - start + 1 : 0;
    return CopyAnswer(NtagCommandExchange(readerId, p), pages * kPageSize, length, data);
}

int NtagWrite(int readerId, int page, const uint8_t* data) {
    TagCommand p(tag::kWrite, kParamWrite);
    p.u8(page);
    AppendPages(p, Lo8(page), data, kPageSize);
    return NtagCommandExchange(readerId, p).result();
}

int NtagWriteMulti(int readerId, int page, int length, const uint8_t* data) {
    if (length < 0) return RefuseCall("the data length is negative");
    if (length > kNtagWriteMultiMax) return RefuseCall("more than 998 data bytes for one write");
    SubPayload<kWriteMultiPayloadSize> p(sub::kWriteMulti);
    p.u8(page);
    AppendPages(p, Lo8(page), data, length);
    return NtagSubcommandExchange(readerId, p, kWriteMultiTimeout).result();
}

int NtagCompatibleWrite(int readerId, int page, const uint8_t* data) {
    SubPayload<kPayloadSize> p(sub::kCompatibleWrite);
    p.u8(page);
    // The tag stores the first four bytes in the page; all sixteen are hidden when it is a
    // password or PACK page.
    if (SecretPage(Lo8(page))) {
        p.secret(data, kCompatibleWriteSize);
    } else {
        p.bytes(data, kCompatibleWriteSize);
    }
    return NtagSubcommandExchange(readerId, p, kShortTimeout).result();
}

int NtagReadCounter(int readerId, int* counter) {
    if (NullOutput(counter)) return kLinkFailure;
    const SubReply r = NtagSubcommandExchange(readerId, SubPayload<kPayloadSize>(sub::kReadCounter),
                                              kShortTimeout);
    if (!r.ok()) return r.result();
    ReplyReader a = r.answer();
    if (!a.need(kCounterSize)) return kLinkFailure;
    // Least significant byte first.
    const int a0 = a.u8(), a1 = a.u8(), a2 = a.u8();
    *counter = a0 | a1 << 8 | a2 << 16;
    return kOk;
}

int NtagPasswordAuth(int readerId, const uint8_t* password, Out pack) {
    if (NullOutput(pack)) return kLinkFailure;
    TagCommand p(tag::kPasswordAuth);
    p.secret(password, kPasswordSize);
    // The PACK in the answer (after the echo byte) is as secret as the password.
    Secrets packBytes;
    packBytes.add(1, kPackSize);
    const SubReply r = NtagCommandExchange(readerId, p, kShortTimeout, &packBytes);
    if (!r.ok()) return r.result();
    ReplyReader a = r.answer();
    if (!a.copy(pack, kPackSize)) return kLinkFailure;
    // The tag confirmed the password with its PACK, which the caller gets either way; only a PACK
    // of 00 00 counts as success. The error channel stays clear (status 0), which tells this -1
    // apart from a failed exchange.
    return pack.data()[0] == 0 && pack.data()[1] == 0 ? kOk : kLinkFailure;
}

int NtagReadSignature(int readerId, Out signature) {
    if (NullOutput(signature)) return kLinkFailure;
    TagCommand p(tag::kReadSignature);
    p.u8(0x00);
    return CopyAnswer(NtagCommandExchange(readerId, p), kNtagSignatureSize, nullptr, signature);
}

}  // namespace kr
