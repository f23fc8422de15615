// SPDX-License-Identifier: MIT
#include "card_zt3m.h"

#include <algorithm>

#include "identity.h"
#include "iso14443a.h"
#include "subcommand.h"

namespace kr::sim {

using namespace zt3m;

// Simulates a purse scheme in which a reader-side SAM and a card share the work of each step.
// Zt3mStep is the entry: it checks the payload size against a table, wraps request and reply in a
// Step, and routes to SamSteps, the request step or CardSteps. The SAM must be reset and then
// initialised before purse steps and file writes, and card steps need the request step first.
// Purse changes the card and the SAM together, while every outcome goes back through Step's answer
// and refusal methods.
Bytes Zt3mFactoryKey() {
    Bytes k(16);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
    return k;
}

Zt3mCard::Zt3mCard() : publicFile(kPublicFileSize, 0) {
    // These entries define which key indexes exist, since the change-key step refuses an index it
    // cannot find and never adds one.
    for (uint8_t index : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        keys[index] = Zt3mFactoryKey();
        versions[index] = 1;
    }
    // The file numbers are fixed here in the same way: NamedFile only looks up.
    for (uint8_t f : {uint8_t{1}, uint8_t{2}}) {
        holderFiles[f] = Bytes(kHolderFileSize, 0);
        userFiles[f] = Bytes(kUserFileSize, 0);
    }
}

namespace {

// Appends the low bytes of v, highest first, and drops what does not fit: 10000 in 4 bytes gives
// 00 00 27 10. More than 4 bytes would shift past the width of v.
void Be(Bytes& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller must ensure that four bytes exist from at. The casts come before the shifts so that a
// first byte of 0x80 or more does not shift into the sign bit of an int.
uint32_t Be32At(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

// The sizes 2 + 3 + 4 + 1 + 6 + 7 make the 23 bytes of kRecordSize, which holds only while
// terminal has 6 bytes and when has 7.
Bytes Zt3mRecord::Encode() const {
    Bytes out;
    Be(out, number, 2);
    Be(out, 0, 3);  // no overdraw limit
    Be(out, amount, 4);
    out.push_back(type);
    out.insert(out.end(), terminal.begin(), terminal.end());
    out.insert(out.end(), when.begin(), when.end());
    return out;
}

namespace {

namespace sub {
// SAM sub-codes must stay at or below kSamGetInfo, because Zt3mStep picks SamSteps by that
// comparison.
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

// Payload sizes, sub-code included; the user-file write has its data on top.
const std::map<uint8_t, size_t> kPayloadSize{
    {sub::kSamReset, 2},         {sub::kSamInitial, 26},    {sub::kSamGetInfo, 2},
    {sub::kRequest, 1},          {sub::kChangeKey, 35},     {sub::kReadPublicFile, 1},
    {sub::kWritePublicFile, 52}, {sub::kReadHolderFile, 2}, {sub::kWriteHolderFile, 102},
    {sub::kReadUserFile, 6},     {sub::kWriteUserFile, 4},  {sub::kBalance, 1},
    {sub::kDebit, 13},           {sub::kConsume, 13},       {sub::kRecord, 1},
};

// One step as it is answered: the request's payload after the sub-code, and the reply.
class Step {
  public:
    // The payload must hold at least the sub-code. Offsets into p_ are therefore one less than
    // offsets into the payload.
    Step(Reader& rd, const Request& q, Reply& r)
        : rd_(rd), q_(q), r_(r), p_(q.payload.begin() + 1, q.payload.end()) {}

    uint8_t subcode() const { return q_.payload[0]; }
    const Bytes& p() const { return p_; }
    Zt3mSam& sam() { return rd_.State<Zt3mSam>(); }

    void Answer(const Bytes& answer = {}) { Echo(q_, r_, answer); }
    // The reader refuses on its own: the status and the echo alone.
    void Refuse(uint8_t status) {
        Echo(q_, r_);
        r_.Refuse(status);
    }
    // The card (or the SAM) refuses: its status word follows the echo.
    void CardRefuses(uint16_t sw) {
        // The status word goes out high byte first: 0x9401 follows the echo as 94 01.
        Echo(q_, r_, {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)});
        r_.Refuse(kCardRefused);
    }

    // The card in the field; null (with the step refused) when there is none.
    Zt3mCard* FieldCard() {
        // With the antenna off no card is looked for, so both cases give the same kNoCard.
        Zt3mCard* card = rd_.identity().antennaOn ? rd_.FindCard<Zt3mCard>() : nullptr;
        if (!card) Refuse(kNoCard);
        return card;
    }
    // The card the request step found; null (with the step refused) otherwise.
    Zt3mCard* RequestedCard() {
        // A null from FieldCard has already been refused, so the caller must not write another
        // reply.
        Zt3mCard* card = FieldCard();
        if (card && !card->requested) {
            Refuse(kNotRequested);
            return nullptr;
        }
        return card;
    }

  private:
    Reader& rd_;
    const Request& q_;
    Reply& r_;
    Bytes p_;
};

void SamSteps(Step& s) {
    Zt3mSam& sam = s.sam();
    // A reset is accepted in any state. It ends the initialisation but keeps the key, the terminal
    // block and the counter.
    if (s.subcode() == sub::kSamReset) {
        sam.reset = true;
        sam.initialised = false;
        return s.Answer(sam.atr);
    }
    if (!sam.reset) return s.Refuse(kSamNotReset);
    const Bytes& p = s.p();
    if (s.subcode() == sub::kSamInitial) {
        // The 25 bytes are a, b, six terminal bytes at 2 to 7, the 16-byte key at 8 to 23, and c
        // at 24. The key is not compared with a card here; a wrong one shows up in Purse.
        sam.a = p[0];
        sam.b = p[1];
        sam.terminal.assign(p.begin() + 2, p.begin() + 8);
        sam.key.assign(p.begin() + 8, p.begin() + 24);
        sam.c = p[24];
        sam.initialised = true;
        return s.Answer();
    }
    // The answer is the 6-byte id and the 4-byte counter, 10 bytes in all.
    Bytes info = sam.id;
    Be(info, sam.counter, 4);
    s.Answer(info);
}

// The pointer leads into the card's own map, so writing through it changes the stored file.
Bytes* NamedFile(std::map<uint8_t, Bytes>& files, uint8_t number) {
    auto it = files.find(number);
    return it == files.end() ? nullptr : &it->second;
}

// Serves debit and consume alike; they differ only in the sub-code echoed. All refusals come
// before the first change, so a refused step leaves card and SAM untouched. The input is the type
// at p[0], the amount at p[1] to p[4] and the 7-byte time block from p[5].
void Purse(Step& s, Zt3mCard& card) {
    Zt3mSam& sam = s.sam();
    const Bytes& p = s.p();
    if (!sam.initialised) return s.CardRefuses(kSwConditions);
    // The card checks the SAM's MAC, which only its own purse key gives.
    if (sam.key != card.keys[kPurseKey]) return s.CardRefuses(kSwMacInvalid);
    const uint32_t amount = Be32At(p, 1);
    // Spending the whole balance is allowed. This test also keeps the unsigned subtraction below
    // from wrapping.
    if (amount > card.balance) return s.CardRefuses(kSwNoFunds);
    card.balance -= amount;
    // Raised before the record is made, so the first record has number 1. On a new card with
    // balance 10000, a debit of 2500 answers 00 01, 00 00 1D 4C and the SAM counter. The 16-bit
    // number returns to 0 after 65535.
    ++card.transactions;
    ++sam.counter;
    card.records.push_back(
        {card.transactions, amount, p[0], sam.terminal, Bytes(p.begin() + 5, p.begin() + 12)});
    Bytes answer;
    Be(answer, card.transactions, 2);
    Be(answer, card.balance, 4);
    Be(answer, sam.counter, 4);
    s.Answer(answer);
}

// Relies on Zt3mStep for the payload size and the request step, so the fixed offsets below need no
// checks of their own.
void CardSteps(Step& s, Zt3mCard& card) {
    Zt3mSam& sam = s.sam();
    const Bytes& p = s.p();
    switch (s.subcode()) {
        case sub::kChangeKey: {
            // The payload is the current key, the new key, the index at 32 and the version at 33.
            // Knowing the current key is enough; no SAM is involved.
            const Bytes current(p.begin(), p.begin() + 16), next(p.begin() + 16, p.begin() + 32);
            auto key = card.keys.find(p[32]);
            if (key == card.keys.end()) return s.CardRefuses(kSwKeyNotFound);
            if (key->second != current) return s.CardRefuses(kSwAuthFailed);
            // After a change of the purse key, the SAM must be initialised with the new key before
            // Purse accepts it again.
            key->second = next;
            card.versions[p[32]] = p[33];
            Bytes answer = card.serial;
            answer.push_back(p[32]);
            answer.push_back(p[33]);
            return s.Answer(answer);
        }
        case sub::kReadPublicFile:
            return s.Answer(card.publicFile);
        case sub::kWritePublicFile:
            if (!sam.initialised) return s.CardRefuses(kSwSecurity);
            // The size table leaves exactly 50 bytes after p[0], so the file keeps its size.
            card.publicFile.assign(p.begin() + 1, p.end());
            return s.Answer();
        case sub::kReadHolderFile:
        case sub::kWriteHolderFile: {
            Bytes* file = NamedFile(card.holderFiles, p[0]);
            if (!file) return s.CardRefuses(kSwFileNotFound);
            if (s.subcode() == sub::kReadHolderFile) return s.Answer(*file);
            // Tested after the lookup and the read, so reads work without a SAM and an unknown
            // file is reported as such.
            if (!sam.initialised) return s.CardRefuses(kSwSecurity);
            file->assign(p.begin() + 1, p.end());
            return s.Answer();
        }
        case sub::kReadUserFile:
        case sub::kWriteUserFile: {
            Bytes* file = NamedFile(card.userFiles, p[0]);
            if (!file) return s.CardRefuses(kSwFileNotFound);
            const size_t offset = static_cast<size_t>(p[1] << 8 | p[2]);
            if (s.subcode() == sub::kReadUserFile) {
                const size_t length = static_cast<size_t>(p[3] << 8 | p[4]);
                if (length > kMaxReadLength) return s.CardRefuses(kSwWrongLength);
                // Offset 4000 with length 96 ends exactly at 4096 and passes; length 97 is
                // refused.
                if (offset + length > file->size()) return s.CardRefuses(kSwWrongOffset);
                const auto from = file->begin() + static_cast<std::ptrdiff_t>(offset);
                return s.Answer(Bytes(from, from + static_cast<std::ptrdiff_t>(length)));
            }
            // Zt3mStep requires at least 4 payload bytes here, so this cannot go below zero; zero
            // data bytes write nothing.
            const size_t length = p.size() - 3;
            if (!sam.initialised) return s.CardRefuses(kSwSecurity);
            if (offset + length > file->size()) return s.CardRefuses(kSwWrongOffset);
            std::copy(p.begin() + 3, p.end(), file->begin() + static_cast<std::ptrdiff_t>(offset));
            return s.Answer();
        }
        case sub::kBalance: {
            Bytes answer;
            Be(answer, card.balance, 4);
            return s.Answer(answer);
        }
        case sub::kDebit:
        case sub::kConsume:
            return Purse(s, card);
        case sub::kRecord: {
            if (card.records.empty()) return s.CardRefuses(kSwRecordNotFound);
            Bytes answer;
            // Walks back from the end: with 12 records it sends indexes 11 down to 2.
            for (size_t i = 0; i < card.records.size() && i < kRecordsAnswered; ++i) {
                const Bytes r = card.records[card.records.size() - 1 - i].Encode();
                answer.insert(answer.end(), r.begin(), r.end());
            }
            return s.Answer(answer);
        }
    }
}

// False means that the sub-code is unknown and no reply was written; true means that the reply is
// filled in, even for a refusal.
bool Zt3mStep(Reader& rd, const Request& q, Reply& r) {
    const auto size = kPayloadSize.find(q.payload[0]);
    if (size == kPayloadSize.end()) return false;  // no such step: an unknown sub-code
    Step s(rd, q, r);
    const bool userWrite = q.payload[0] == sub::kWriteUserFile;
    if (userWrite ? q.payload.size() < size->second : q.payload.size() != size->second) {
        s.Refuse(kStatusBadParameter);
        return true;
    }
    if (q.payload[0] <= sub::kSamGetInfo) {
        SamSteps(s);
    } else if (q.payload[0] == sub::kRequest) {
        if (Zt3mCard* card = s.FieldCard()) {
            card->requested = true;
            Bytes answer = card->serial;
            // Key versions follow the 8-byte serial, so the answer has 10 bytes.
            answer.push_back(card->versions[kPurseKey]);
            answer.push_back(card->versions[2]);
            s.Answer(answer);
        }
    } else if (Zt3mCard* card = s.RequestedCard()) {
        CardSteps(s, *card);
    }
    return true;
}

// The range also spans codes without a step, such as 0x11; Zt3mStep returns false for those.
const SubcodeRegistrar kZt3mSteps(0xC4, 0x01, 0x1C, Zt3mStep);

// zt3m[:balance=N][,serial=HEX][,key=HEX]: key is the purse key (index 1).
const CardRegistrar kZt3m(
    "zt3m",
    "ZT3M CPU card with purse, files and records (the reader's SAM comes with it) "
    "[balance=N,serial=HEX8,key=HEX16; keys 000102..0F]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        auto balance = o.Number("balance", 0x7FFFFFFF);
        auto serial = o.Hex("serial", {8});
        auto key = o.Hex("key", {16});
        if (!o.ok() || !o.Finish()) return nullptr;
        auto card = std::make_unique<Zt3mCard>();
        if (balance) card->balance = static_cast<uint32_t>(*balance);
        if (serial) card->serial = *serial;
        // Only the card's key changes. The SAM has to be initialised with the same 16 bytes for
        // purse steps to work.
        if (key) card->keys[kPurseKey] = *key;
        return card;
    });

}  // namespace
}  // namespace kr::sim
