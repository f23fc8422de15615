// SPDX-License-Identifier: MIT
#include "cpucard/Untfmcos.h"

#include <algorithm>
#include <cstring>

#include "cards/Untiso14443.h"
#include "link/Untfunction.h"
#include "link/errors.h"

namespace kr {
namespace {

using Apdu = Payload<kApduPayloadSize>;

namespace ins {
constexpr uint8_t kExternalAuthenticate = 0x82;
constexpr uint8_t kGetChallenge = 0x84;
constexpr uint8_t kInternalAuthenticate = 0x88;
constexpr uint8_t kSelect = 0xA4;
constexpr uint8_t kReadBinary = 0xB0;
constexpr uint8_t kReadRecord = 0xB2;
constexpr uint8_t kUpdateBinary = 0xD6;
constexpr uint8_t kUpdateRecord = 0xDC;
constexpr uint8_t kAppendRecord = 0xE2;
constexpr uint8_t kVerify = 0x20;
constexpr uint8_t kEraseDF = 0x0E;
constexpr uint8_t kWriteKey = 0xD4;
constexpr uint8_t kCreateFile = 0xE0;
constexpr uint8_t kCardBlock = 0x16;
constexpr uint8_t kApplicationUnblock = 0x18;
constexpr uint8_t kApplicationBlock = 0x1E;
constexpr uint8_t kPinUnblock = 0x24;
constexpr uint8_t kChangePin = 0x5E;  // P1 0x00 reloads, 0x01 changes
constexpr uint8_t kInitialize = 0x50;
constexpr uint8_t kCreditForLoad = 0x52;
// Shared by the purchase and cash-withdraw debits and by the completion of an unload; P1 tells
// them apart.
constexpr uint8_t kDebit = 0x54;
constexpr uint8_t kUpdateOverdrawLimit = 0x58;
constexpr uint8_t kTransactionProof = 0x5A;
constexpr uint8_t kGetBalance = 0x5C;
}  // namespace ins

constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kClaProprietary = 0x80;
// This is the proprietary class 0x80 with bit 0x04 added, as 0x04 is the ISO class with the same
// bit. ISO 7816-4 uses that bit to indicate secure messaging.
constexpr uint8_t kClaSecure = 0x84;
constexpr uint8_t kClaIsoSecure = 0x04;

// P1 of the initialise command names the transaction.
constexpr int kLoad = 0x00;
constexpr int kPurchase = 0x01;
constexpr int kCashWithdraw = 0x02;
constexpr int kUnload = 0x05;
// P1 of the debit command, a separate numbering from the transaction codes above even though
// kPurchase has the same value.
constexpr int kDebitP1 = 0x01;
constexpr int kUnloadCreditP1 = 0x03;

constexpr size_t kMaxField = 255;  // Lc is one byte
constexpr size_t kSwSize = 2;
constexpr size_t kPieceSize = 4;  // each fixed piece of a debit, proof, limit or balance answer
constexpr size_t kDateSize = 4;
constexpr size_t kTimeSize = 3;
constexpr size_t kMacSize = 4;
constexpr uint8_t kPinSeparator = 0xFF;
// 0x0B is 11: 1 byte of key index, 4 of amount and 6 of terminal id.
constexpr int kFixedLc = 0x0B;  // unload and cash-withdraw initialise: whatever the terminal id

// P1 and P2 come in as int so that callers can pass wider values; BinaryHeader hands over the
// whole offset as p2 and relies on just its low byte being stored.
Apdu Header(uint8_t cla, uint8_t ins, int p1, int p2) {
    Apdu a;
    a.u8(cla).u8(ins).u8(p1).u8(p2);
    return a;
}

// True, with the call refused, when a data field of n bytes cannot be announced in one Lc byte.
bool FieldTooLong(size_t n) {
    // The sum has to be tested as size_t before it is narrowed to Lc: 256 would otherwise be
    // announced as 0.
    if (n <= kMaxField) return false;
    RefuseCall("the data field is longer than 255 bytes");
    return true;
}

// An 8-bit count argument.
size_t Count(int length) { return Lo8(length); }

// P1 P2 of the binary-file commands: the SFI form takes the offset's low byte only.
Apdu BinaryHeader(uint8_t cla, uint8_t ins, bool sfiForm, int sfi, int offset) {
    // Bit 0x80 of P1 marks the SFI form and the low five bits carry the identifier: sfi 5 with
    // offset 0x10 gives P1 0x85, P2 0x10.
    if (sfiForm) return Header(cla, ins, 0x80 | (sfi & 0x1F), offset);
    // The mask keeps bit 0x80 clear, or a large offset would be read as the SFI form. Offset
    // 0x0123 gives P1 0x01, P2 0x23, and the highest offset that can be expressed is 0x7FFF.
    return Header(cla, ins, (offset >> 8) & 0x7F, offset);
}

// P2 of the record commands: the SFI in the upper five bits, the mode in the lower three. sfi 3
// with mode 4 gives 0x1C; a mode above 7 would run into the SFI bits.
int RecordReference(int sfi, int mode) { return Lo8(Lo8(sfi) << 3 | Lo8(mode)); }

// The card's response APDU as the exchange delivered it: data, then SW1 SW2.
struct Response {
    // Starts as a failure, so a Response that has not been through Send does not count as
    // delivered.
    int result = kLinkFailure;
    int n = 0;
    // Left uninitialised; just the first n bytes mean anything.
    uint8_t bytes[kReplyBufferSize];

    bool delivered() const { return result == kOk; }
    size_t dataLength() const { return n > 2 ? static_cast<size_t>(n) - kSwSize : 0; }
    // SW1 SW2 from the end of the response; nothing when it has fewer than two bytes.
    // False when sw cannot take them.
    [[nodiscard]] bool CopyStatus(const Out& sw) const {
        return n < 2 || sw.Put(bytes + n - kSwSize, kSwSize);
    }
    // The data bytes of one fixed piece that the card actually sent, and their count; -1 when
    // out cannot take them.
    int CopyPiece(size_t at, const Out& out) const {
        const size_t have = dataLength() > at ? std::min(kPieceSize, dataLength() - at) : 0;
        return out.Put(bytes + at, have) ? static_cast<int>(have) : -1;
    }
};

// Carries one APDU. False only when the APDU was refused before sending (r.result is then -1);
// otherwise the exchange ran and r holds its result and, on success, the response.
bool Send(int readerId, const Apdu& a, Response& r) {
    // A payload that failed while being built tests false here, which is why the builders can
    // chain their calls without checking each one.
    if (!a) {
        r.result = RefuseCall(kArgumentsDoNotFit);
        return false;
    }
    int n = 0;
    r.result = TypeACos(readerId, a, &n, r.bytes);
    // After a failed exchange the count is forced to 0, so no helper can take stale buffer content
    // for a response.
    r.n = r.delivered() ? n : 0;
    return true;
}

// Status rule: SW1 SW2 only.
int StatusCommand(int readerId, const Apdu& a, Out sw) {
    Response r;
    if (!Send(readerId, a, r) || !r.delivered()) return r.result;
    return r.CopyStatus(sw) ? kOk : kLinkFailure;
}

// Data rule: the response data, its length (8- or 16-bit), then SW1 SW2.
template <class Length>
int DataCommand(int readerId, const Apdu& a, Length* length, const Out& data, const Out& sw) {
    Response r;
    if (!Send(readerId, a, r)) return r.result;
    *length = 0;
    if (!r.delivered()) return r.result;
    const size_t d = r.dataLength();
    if (!data.Put(r.bytes, d) || !r.CopyStatus(sw)) return kLinkFailure;
    if (d) *length = static_cast<Length>(d);
    return kOk;
}

// Split rule: two 4-byte pieces with their lengths, then SW1 SW2. Only the data bytes the card
// sent are copied, and each length says how many that was.
int SplitCommand(int readerId, const Apdu& a, uint8_t* length1, const Out& part1, uint8_t* length2,
                 const Out& part2, const Out& sw) {
    Response r;
    if (!Send(readerId, a, r)) return r.result;
    *length1 = 0;
    *length2 = 0;
    if (!r.delivered()) return r.result;
    if (r.n > 2) {
        const int n1 = r.CopyPiece(0, part1), n2 = r.CopyPiece(kPieceSize, part2);
        if (n1 < 0 || n2 < 0) return kLinkFailure;
        *length1 = static_cast<uint8_t>(n1);
        *length2 = static_cast<uint8_t>(n2);
    }
    return r.CopyStatus(sw) ? kOk : kLinkFailure;
}

// 4-byte rule (with a length output) and balance rule (without one).
int PieceCommand(int readerId, const Apdu& a, uint8_t* length, const Out& piece, const Out& sw) {
    Response r;
    if (!Send(readerId, a, r)) return r.result;
    if (length) *length = 0;
    if (!r.delivered()) return r.result;
    if (r.n > 2) {
        const int have = r.CopyPiece(0, piece);
        if (have < 0) return kLinkFailure;
        if (length) *length = static_cast<uint8_t>(have);
    }
    return r.CopyStatus(sw) ? kOk : kLinkFailure;
}

// The initialise commands: key index, amount (low byte first) and terminal id. Load and purchase
// count the terminal id in Lc; unload and cash withdrawal always announce 0x0B.
int Initialize(int readerId, int transaction, int p2, int keyIndex, int amount, int terminalLength,
               const uint8_t* terminal, int le, uint8_t* responseLength, Out response, Out sw) {
    if (NullOutput(responseLength, response, sw)) return kLinkFailure;
    const size_t t = Count(terminalLength);
    const size_t field = 1 + 4 + t;
    if (FieldTooLong(field)) return kLinkFailure;
    const bool countsTerminal = transaction == kLoad || transaction == kPurchase;
    Apdu a = Header(kClaProprietary, ins::kInitialize, transaction, p2);
    a.u8(countsTerminal ? static_cast<int>(field) : kFixedLc)
        .u8(keyIndex)
        .le32(static_cast<uint32_t>(amount))
        .bytes(terminal, t)
        .u8(le);
    return DataCommand(readerId, a, responseLength, response, sw);
}

// Load and unload completion: date, time, MAC.
int Credit(int readerId, uint8_t ins, int p1, const uint8_t* date, const uint8_t* time,
           const uint8_t* mac, int le, uint8_t* responseLength, Out response, Out sw) {
    if (NullOutput(responseLength, response, sw)) return kLinkFailure;
    Apdu a = Header(kClaProprietary, ins, p1, 0x00);
    a.u8(kDateSize + kTimeSize + kMacSize)
        .bytes(date, kDateSize)
        .bytes(time, kTimeSize)
        .bytes(mac, kMacSize)
        .u8(le);
    return DataCommand(readerId, a, responseLength, response, sw);
}

int Debit(int readerId, int transaction, const uint8_t* date, const uint8_t* time,
          const uint8_t* mac, uint8_t* length1, Out part1, uint8_t* length2, Out part2, Out sw) {
    if (NullOutput(length1, part1, length2, part2, sw)) return kLinkFailure;
    Apdu a = Header(kClaProprietary, ins::kDebit, kDebitP1, 0x00);
    a.u8(4 + kDateSize + kTimeSize + kMacSize)
        .le32(static_cast<uint32_t>(transaction))
        .bytes(date, kDateSize)
        .bytes(time, kTimeSize)
        .bytes(mac, kMacSize)
        .u8(2 * kPieceSize);
    return SplitCommand(readerId, a, length1, part1, length2, part2, sw);
}

// Data commands with one caller field behind the header: CLA INS P1 P2 Lc data.
Apdu WithField(uint8_t cla, uint8_t ins, int p1, int p2, size_t n, const uint8_t* data,
               bool secret = false) {
    Apdu a = Header(cla, ins, p1, p2);
    a.u8(static_cast<int>(n));
    if (secret)
        a.secret(data, n);
    else
        a.bytes(data, n);
    return a;
}

int FieldCommand(int readerId, uint8_t cla, uint8_t ins, int p1, int p2, int length,
                 const uint8_t* data, Out sw, bool secret = false) {
    if (NullOutput(sw)) return kLinkFailure;
    const size_t n = Count(length);
    return StatusCommand(readerId, WithField(cla, ins, p1, p2, n, data, secret), sw);
}

// Two caller fields counted together in Lc (the PIN unblock and reload): the first one secret.
int TwoFieldCommand(int readerId, uint8_t cla, uint8_t ins, int p1, int p2, int length1,
                    const uint8_t* data1, int length2, const uint8_t* data2, Out sw) {
    if (NullOutput(sw)) return kLinkFailure;
    const size_t n1 = Count(length1), n2 = Count(length2);
    if (FieldTooLong(n1 + n2)) return kLinkFailure;
    Apdu a = Header(cla, ins, p1, p2);
    a.u8(static_cast<int>(n1 + n2)).secret(data1, n1).bytes(data2, n2);
    return StatusCommand(readerId, a, sw);
}

}  // namespace

int FmGetChallenge(int readerId, int length, Out random, Out sw) {
    if (NullOutput(random, sw)) return kLinkFailure;
    const size_t k = Count(length);
    Apdu a = Header(kClaIso, ins::kGetChallenge, 0x00, 0x00);
    a.u8(static_cast<int>(k));
    Response r;
    if (!Send(readerId, a, r) || !r.delivered()) return r.result;
    if (r.n > 2) {
        // The status word follows the k random bytes asked for.
        const size_t n = static_cast<size_t>(r.n);
        if (n < k + kSwSize) {
            ReplyTooShort(n, k + kSwSize);
            return kLinkFailure;
        }
        if (!random.Put(r.bytes, k) || !sw.Put(r.bytes + k, kSwSize)) return kLinkFailure;
        return kOk;
    }
    return r.CopyStatus(sw) ? kOk : kLinkFailure;
}

int FmExternalAuthenticate(int readerId, int keyId, int length, const uint8_t* cryptogram, Out sw) {
    if (NullOutput(sw)) return kLinkFailure;
    // Lc is always 8, whatever the number of cryptogram bytes that follow.
    Apdu a = Header(kClaIso, ins::kExternalAuthenticate, 0x00, keyId);
    a.u8(8).bytes(cryptogram, Count(length));
    Response r;
    if (!Send(readerId, a, r) || !r.delivered()) return r.result;
    if (r.n == 2 && !r.CopyStatus(sw)) return kLinkFailure;
    return kOk;
}

int FmInternalAuthenticate(int readerId, int p1, int p2, int length, const uint8_t* data,
                           uint8_t* responseLength, Out response, Out sw) {
    if (NullOutput(responseLength, response, sw)) return kLinkFailure;
    const Apdu a = WithField(kClaIso, ins::kInternalAuthenticate, p1, p2, Count(length), data);
    return DataCommand(readerId, a, responseLength, response, sw);
}

int FmSelect(int readerId, int p1, int length, const uint8_t* data, int p2, uint8_t* responseLength,
             Out response, Out sw) {
    if (NullOutput(responseLength, response, sw)) return kLinkFailure;
    Apdu a = WithField(kClaIso, ins::kSelect, p1, p2, Count(length), data);
    a.u8(0x00);
    return DataCommand(readerId, a, responseLength, response, sw);
}

int FmReadBinary(int readerId, int sfi, int offset, int le, uint8_t* responseLength, Out response,
                 Out sw) {
    if (NullOutput(responseLength, response, sw)) return kLinkFailure;
    Apdu a = BinaryHeader(kClaIso, ins::kReadBinary, Lo8(sfi) != 0, sfi, offset);
    a.u8(le);
    return DataCommand(readerId, a, responseLength, response, sw);
}

int FmReadRecord(int readerId, int sfi, int record, int mode, int le, uint8_t* responseLength,
                 Out response, Out sw) {
    if (NullOutput(responseLength, response, sw)) return kLinkFailure;
    Apdu a = Header(kClaIso, ins::kReadRecord, record, RecordReference(sfi, mode));
    a.u8(le);
    return DataCommand(readerId, a, responseLength, response, sw);
}

int FmUpdateBinary(int readerId, int sfi, int offset, int length, const uint8_t* data, Out sw) {
    if (NullOutput(sw)) return kLinkFailure;
    const size_t n = Count(length);
    Apdu a = BinaryHeader(kClaIso, ins::kUpdateBinary, Lo8(sfi) != 0, sfi, offset);
    a.u8(static_cast<int>(n)).bytes(data, n);
    return StatusCommand(readerId, a, sw);
}

int FmUpdateRecord(int readerId, int sfi, int record, int mode, int length, const uint8_t* data,
                   Out sw) {
    return FieldCommand(readerId, kClaIso, ins::kUpdateRecord, record, RecordReference(sfi, mode),
                        length, data, sw);
}

int FmAppendRecord(int readerId, int sfi, int length, const uint8_t* data, Out sw) {
    return FieldCommand(readerId, kClaIso, ins::kAppendRecord, 0x00, RecordReference(sfi, 0),
                        length, data, sw);
}

int FmVerifyPin(int readerId, int reference, int length, const uint8_t* pin, Out sw) {
    return FieldCommand(readerId, kClaIso, ins::kVerify, 0x00, reference, length, pin, sw, true);
}

int FmEraseDF(int readerId, Out sw) {
    if (NullOutput(sw)) return kLinkFailure;
    Apdu a = Header(kClaProprietary, ins::kEraseDF, 0x00, 0x00);
    a.u8(0x00);
    return StatusCommand(readerId, a, sw);
}

int FmWriteKey(int readerId, int p1, int p2, int length, const uint8_t* key, Out sw) {
    return FieldCommand(readerId, kClaProprietary, ins::kWriteKey, p1, p2, length, key, sw, true);
}

int FmCreateFile(int readerId, int fileId, int length, const uint8_t* data, Out sw) {
    return FieldCommand(readerId, kClaProprietary, ins::kCreateFile, Hi8(fileId), Lo8(fileId),
                        length, data, sw);
}

int FmReadBinaryWithProtected(int readerId, int useSfi, int sfi, int offset, int length,
                              const uint8_t* data, uint16_t* responseLength, Out response, Out sw) {
    if (NullOutput(responseLength, response, sw)) return kLinkFailure;
    const size_t n = Count(length);
    Apdu a = BinaryHeader(kClaIsoSecure, ins::kReadBinary, Lo8(useSfi) != 0, sfi, offset);
    a.u8(static_cast<int>(n)).bytes(data, n);
    return DataCommand(readerId, a, responseLength, response, sw);
}

int FmCardBlock(int readerId, int length, const uint8_t* mac, Out sw) {
    return FieldCommand(readerId, kClaSecure, ins::kCardBlock, 0x00, 0x00, length, mac, sw);
}

int FmApplicationUnblock(int readerId, int length, const uint8_t* mac, Out sw) {
    return FieldCommand(readerId, kClaSecure, ins::kApplicationUnblock, 0x00, 0x00, length, mac,
                        sw);
}

int FmApplicationBlock(int readerId, int p2, int length, const uint8_t* mac, Out sw) {
    return FieldCommand(readerId, kClaSecure, ins::kApplicationBlock, 0x00, p2, length, mac, sw);
}

int FmPinUnblock(int readerId, int p1, int length1, const uint8_t* pin, int length2,
                 const uint8_t* mac, Out sw) {
    return TwoFieldCommand(readerId, kClaSecure, ins::kPinUnblock, p1, 0x00, length1, pin, length2,
                           mac, sw);
}

int FmReloadPin(int readerId, int p2, int length1, const uint8_t* pin, int length2,
                const uint8_t* mac, Out sw) {
    return TwoFieldCommand(readerId, kClaProprietary, ins::kChangePin, 0x00, p2, length1, pin,
                           length2, mac, sw);
}

int FmChangePin(int readerId, int p2, int length1, const uint8_t* oldPin, int length2,
                const uint8_t* newPin, Out sw) {
    if (NullOutput(sw)) return kLinkFailure;
    const size_t n1 = Count(length1), n2 = Count(length2);
    if (FieldTooLong(n1 + 1 + n2)) return kLinkFailure;
    Apdu a = Header(kClaProprietary, ins::kChangePin, 0x01, p2);
    a.u8(static_cast<int>(n1 + 1 + n2)).secret(oldPin, n1).u8(kPinSeparator).secret(newPin, n2);
    return StatusCommand(readerId, a, sw);
}

int FmInitializeForLoad(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                        const uint8_t* terminal, uint8_t* responseLength, Out response, Out sw) {
    return Initialize(readerId, kLoad, p2, keyIndex, amount, terminalLength, terminal, 0x10,
                      responseLength, response, sw);
}

int FmCreditForLoad(int readerId, const uint8_t* date, const uint8_t* time, const uint8_t* mac,
                    uint8_t* responseLength, Out response, Out sw) {
    return Credit(readerId, ins::kCreditForLoad, 0x00, date, time, mac, 0x10, responseLength,
                  response, sw);
}

int FmInitializeForPurchase(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                            const uint8_t* terminal, uint8_t* responseLength, Out response,
                            Out sw) {
    return Initialize(readerId, kPurchase, p2, keyIndex, amount, terminalLength, terminal, 0x0F,
                      responseLength, response, sw);
}

int FmDebitForPurchase(int readerId, int transaction, const uint8_t* date, const uint8_t* time,
                       const uint8_t* mac, uint8_t* length1, Out part1, uint8_t* length2, Out part2,
                       Out sw) {
    return Debit(readerId, transaction, date, time, mac, length1, part1, length2, part2, sw);
}

int FmInitializeForUnload(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                          const uint8_t* terminal, uint8_t* responseLength, Out response, Out sw) {
    return Initialize(readerId, kUnload, p2, keyIndex, amount, terminalLength, terminal, 0x10,
                      responseLength, response, sw);
}

int FmCreditForUnload(int readerId, const uint8_t* date, const uint8_t* time, const uint8_t* mac,
                      uint8_t* responseLength, Out response, Out sw) {
    return Credit(readerId, ins::kDebit, kUnloadCreditP1, date, time, mac, 0x04, responseLength,
                  response, sw);
}

int FmInitializeForCashWithdraw(int readerId, int p2, int keyIndex, int amount, int terminalLength,
                                const uint8_t* terminal, uint8_t* responseLength, Out response,
                                Out sw) {
    return Initialize(readerId, kCashWithdraw, p2, keyIndex, amount, terminalLength, terminal, 0x0F,
                      responseLength, response, sw);
}

int FmDebitForCashWithdraw(int readerId, int transaction, const uint8_t* date, const uint8_t* time,
                           const uint8_t* mac, uint8_t* length1, Out part1, uint8_t* length2,
                           Out part2, Out sw) {
    return Debit(readerId, transaction, date, time, mac, length1, part1, length2, part2, sw);
}

int FmUpdateOverdrawLimit(int readerId, int limit, const uint8_t* date, const uint8_t* time,
                          const uint8_t* mac, uint8_t* length, Out result, Out sw) {
    if (NullOutput(length, result, sw)) return kLinkFailure;
    Apdu a = Header(kClaProprietary, ins::kUpdateOverdrawLimit, 0x00, 0x00);
    a.u8(3 + kDateSize + kTimeSize + kMacSize)
        .u8(limit)
        .u8(limit >> 8)
        .u8(limit >> 16)
        .bytes(date, kDateSize)
        .bytes(time, kTimeSize)
        .bytes(mac, kMacSize)
        .u8(kPieceSize);
    return PieceCommand(readerId, a, length, result, sw);
}

int FmGetTransactionProve(int readerId, int p2, int transaction, uint8_t* length1, Out part1,
                          uint8_t* length2, Out part2, Out sw) {
    if (NullOutput(length1, part1, length2, part2, sw)) return kLinkFailure;
    Apdu a = Header(kClaProprietary, ins::kTransactionProof, 0x00, p2);
    a.u8(2).le16(transaction).u8(2 * kPieceSize);
    return SplitCommand(readerId, a, length1, part1, length2, part2, sw);
}

int FmGetBalance(int readerId, int p2, Out balance, Out sw) {
    if (NullOutput(balance, sw)) return kLinkFailure;
    Apdu a = Header(kClaProprietary, ins::kGetBalance, 0x00, p2);
    a.u8(kPieceSize);
    return PieceCommand(readerId, a, nullptr, balance, sw);
}

}  // namespace kr
