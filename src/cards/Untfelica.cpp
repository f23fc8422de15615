// SPDX-License-Identifier: MIT
#include "cards/Untfelica.h"

#include "link/errors.h"
#include "link/subcommand.h"

namespace kr {
namespace {

constexpr uint8_t kFelicaCommand = 0xC1;
constexpr uint8_t kLead = 0x00;  // first payload byte; the reply's first data byte on success
constexpr int kTimeout = 1;      // x 100 ms
constexpr int kTimeAllowance = 0x0200;  // per command, and per block for the read and the write
constexpr int kWrongResponseCode = -2;

namespace felica {
constexpr uint8_t kPolling = 0x00;
constexpr uint8_t kRequestService = 0x02;
constexpr uint8_t kRequestResponse = 0x04;
constexpr uint8_t kRead = 0x06;
constexpr uint8_t kWrite = 0x08;
}  // namespace felica

// Reply frame offsets: length byte, response code, IDm, then the command's fields.
constexpr int kResponseCode = 1;
constexpr int kFields = 2 + kFelicaIdSize;

// The FeliCa command parameters; one byte over the limit marks them as not fitting.
using Params = Payload<kFelicaMaxParameters>;

struct FelicaReply {
    SubReply sub;
    int result = kLinkFailure;
    // The card's reply frame: the reply data after the leading 0x00.
    int count() const { return sub.answerLength(); }
    const uint8_t* frame() const { return sub.x.data + 1; }
};

// One FeliCa command. Result 1 with the reply frame; the reader's status as a signed 8-bit value;
// 0 when the reader flags the card exchange as failed (a first data byte other than 0x00, or no
// data at all); -1 when the parameters do not fit (nothing is sent) or the link failed.
FelicaReply FelicaExchange(int readerId, uint8_t code, int timeAllowance, const Params& params) {
    FelicaReply r;
    if (!params) {
        RefuseCall("the FeliCa command parameters take more than 100 bytes");
        return r;
    }
    SubPayload<4 + kFelicaMaxParameters> p(kLead);
    p.le16(timeAllowance).u8(code).bytes(params.data(), static_cast<size_t>(params.size()));
    r.sub = SubcommandExchangeExpecting(kFelicaCommand, readerId, p, kLead, kTimeout);
    if (!r.sub.x.ok()) {  // not sent, no reply, a bad frame or the reader's refusal
        r.result = r.sub.x.result;
    } else if (r.sub.ok()) {
        r.result = kOk;
    } else {
        SetError(ErrorKind::Malformed,
                 "the reader reports that the FeliCa card exchange failed (no card answered)");
        r.result = 0;
    }
    return r;
}

// A reply frame shorter than n bytes is malformed.
bool Holds(const FelicaReply& r, int n) {
    if (r.count() >= n) return true;
    ReplyTooShort(static_cast<size_t>(r.count()), static_cast<size_t>(n));
    return false;
}

bool CodeIs(const FelicaReply& r, uint8_t expected) {
    if (r.frame()[kResponseCode] == expected) return true;
    SetError(ErrorKind::Malformed, "the card answered with response code 0x%02X, not 0x%02X",
             r.frame()[kResponseCode], expected);
    return false;
}

// Parameters that start with the IDm; null inputs are refused before sending.
bool WithIdm(Params& p, const uint8_t* idm) {
    if (!idm) {
        RefuseCall("no IDm given");
        return false;
    }
    p.bytes(idm, kFelicaIdSize);
    return true;
}

bool List(Params& p, const uint8_t* list, size_t n, const char* what) {
    if (n > 0 && !list) {
        SetError(ErrorKind::NotSent, "no %s given", what);
        return false;
    }
    p.bytes(list, n);
    return true;
}

// IDm, service count, service code list, block count, block list: the head of the read and the
// write.
bool BlockAccess(Params& p, const uint8_t* idm, int m, const uint8_t* services, int b, int l,
                 const uint8_t* blocks) {
    if (!WithIdm(p, idm)) return false;
    p.u8(m);
    if (!List(p, services, 2 * static_cast<size_t>(m), "service code list")) return false;
    p.u8(b);
    return List(p, blocks, static_cast<size_t>(l), "block list");
}

int PerBlockAllowance(int blocks) { return (kTimeAllowance * blocks) & 0xFFFF; }

}  // namespace

int FelicaPolling(int readerId, int systemCode, int requestCode, int timeSlot, Out idm, Out pmm,
                  Out requestData) {
    if (NullOutput(idm, pmm, requestData)) return kLinkFailure;
    Params p;
    // Low byte first: a caller who wants the card to see the FeliCa order swaps the bytes.
    p.le16(systemCode).u8(requestCode).u8(timeSlot);
    const FelicaReply r = FelicaExchange(readerId, felica::kPolling, kTimeAllowance, p);
    if (r.result != kOk) return r.result;
    if (!Holds(r, kResponseCode + 1)) return kLinkFailure;
    if (!CodeIs(r, felica::kPolling + 1)) return kWrongResponseCode;
    constexpr int kPmmEnd = kFields + kFelicaIdSize, kRequestDataEnd = kPmmEnd + 2;
    if (!Holds(r, kPmmEnd)) return kLinkFailure;
    ReplyReader d(r.frame() + 2, r.count() - 2);
    // Request data only when the card sent it (a request code asked for it).
    const bool ok = d.copy(idm, kFelicaIdSize) && d.copy(pmm, kFelicaIdSize) &&
                    (r.count() < kRequestDataEnd || d.copy(requestData, 2));
    return ok ? kOk : kLinkFailure;
}

int FelicaRequestService(int readerId, const uint8_t* idm, int nodeCount, const uint8_t* nodeCodes,
                         Out keyVersions) {
    if (NullOutput(keyVersions)) return kLinkFailure;
    const int k = Lo8(nodeCount);
    Params p;
    if (!WithIdm(p, idm)) return kLinkFailure;
    p.u8(k);
    if (!List(p, nodeCodes, 2 * static_cast<size_t>(k), "node code list")) return kLinkFailure;
    const FelicaReply r = FelicaExchange(readerId, felica::kRequestService, kTimeAllowance, p);
    if (r.result != kOk) return r.result;
    if (!Holds(r, kResponseCode + 1)) return kLinkFailure;
    if (!CodeIs(r, felica::kRequestService + 1)) return kWrongResponseCode;
    if (!Holds(r, kFields + 1)) return kLinkFailure;
    const int answered = r.frame()[kFields];
    if (answered > k) {
        SetError(ErrorKind::Malformed,
                 "malformed reply: key versions of %d nodes where %d were asked", answered, k);
        return kLinkFailure;
    }
    if (!Holds(r, kFields + 1 + 2 * answered)) return kLinkFailure;
    ReplyReader d(r.frame() + kFields + 1, 2 * answered);
    return d.copy(keyVersions, 2 * static_cast<size_t>(answered)) ? kOk : kLinkFailure;
}

int FelicaRequestResponse(int readerId, const uint8_t* idm, uint8_t* mode) {
    if (NullOutput(mode)) return kLinkFailure;
    Params p;
    if (!WithIdm(p, idm)) return kLinkFailure;
    const FelicaReply r = FelicaExchange(readerId, felica::kRequestResponse, kTimeAllowance, p);
    if (r.result != kOk) return r.result;
    if (!Holds(r, kResponseCode + 1)) return kLinkFailure;
    if (!CodeIs(r, felica::kRequestResponse + 1)) return kWrongResponseCode;
    if (!Holds(r, kFields + 1)) return kLinkFailure;
    *mode = r.frame()[kFields];
    return kOk;
}

// The read and the write give the card's verdict through the status flags only: 1 whenever the
// exchange succeeded, also when the response code is wrong (nothing is written then, and the
// error channel says why) or the flags report an error.
int FelicaReadWithoutEncryption(int readerId, const uint8_t* idm, int serviceCount,
                                const uint8_t* serviceCodes, int blockCount, int blockListLength,
                                const uint8_t* blockList, uint8_t* flag1, uint8_t* flag2,
                                Out blockData) {
    if (NullOutput(flag1, flag2, blockData)) return kLinkFailure;
    const int b = Lo8(blockCount);
    Params p;
    if (!BlockAccess(p, idm, Lo8(serviceCount), serviceCodes, b, Lo8(blockListLength), blockList))
        return kLinkFailure;
    const FelicaReply r = FelicaExchange(readerId, felica::kRead, PerBlockAllowance(b), p);
    if (r.result != kOk) return r.result;
    if (!Holds(r, kResponseCode + 1)) return kLinkFailure;
    if (!CodeIs(r, felica::kRead + 1)) return kOk;
    if (!Holds(r, kFields + 2)) return kLinkFailure;
    const uint8_t f1 = r.frame()[kFields], f2 = r.frame()[kFields + 1];
    int n = 0;
    if (f1 == 0 && f2 == 0) {
        if (!Holds(r, kFields + 3)) return kLinkFailure;
        n = r.frame()[kFields + 2];
        // At most the blocks asked for: the caller's buffer holds b x 16 bytes.
        if (n > b) {
            SetError(ErrorKind::Malformed, "malformed reply: %d blocks where %d were asked", n, b);
            return kLinkFailure;
        }
        if (!Holds(r, kFields + 3 + kFelicaBlockSize * n)) return kLinkFailure;
    }
    ReplyReader d(r.frame() + kFields + 3, kFelicaBlockSize * n);
    if (!d.copy(blockData, static_cast<size_t>(kFelicaBlockSize * n))) return kLinkFailure;
    *flag1 = f1;
    *flag2 = f2;
    return kOk;
}

int FelicaWriteWithoutEncryption(int readerId, const uint8_t* idm, int serviceCount,
                                 const uint8_t* serviceCodes, int blockCount, int blockListLength,
                                 const uint8_t* blockList, const uint8_t* blockData, uint8_t* flag1,
                                 uint8_t* flag2) {
    if (NullOutput(flag1, flag2)) return kLinkFailure;
    const int b = Lo8(blockCount);
    Params p;
    if (!BlockAccess(p, idm, Lo8(serviceCount), serviceCodes, b, Lo8(blockListLength), blockList) ||
        !List(p, blockData, static_cast<size_t>(kFelicaBlockSize * b), "block data"))
        return kLinkFailure;
    const FelicaReply r = FelicaExchange(readerId, felica::kWrite, PerBlockAllowance(b), p);
    if (r.result != kOk) return r.result;
    if (!Holds(r, kResponseCode + 1)) return kLinkFailure;
    if (!CodeIs(r, felica::kWrite + 1)) return kOk;
    if (!Holds(r, kFields + 2)) return kLinkFailure;
    *flag1 = r.frame()[kFields];
    *flag2 = r.frame()[kFields + 1];
    return kOk;
}

}  // namespace kr
