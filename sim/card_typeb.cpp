// SPDX-License-Identifier: MIT
#include "card_typeb.h"

#include <algorithm>

#include "identity.h"

namespace kr::sim {

// With the hooks as they stand and a 4-byte PUPI the answer is 1 + 4 + 4 + 3 = 12 bytes.
Bytes TypeBCard::Atqb() const {
    Bytes a;
    a.reserve(1 + pupi_.size() +
              8);  // room from the start: GCC 12 misjudges a regrown 1-byte vector
    a.push_back(0x50);
    a.insert(a.end(), pupi_.begin(), pupi_.end());
    // Both parts come from virtual methods, so a derived card changes its ATQB by overriding them,
    // as the AT88RF020 does to say it is not ISO 14443-4.
    const Bytes app = ApplicationData(), info = ProtocolInfo();
    a.insert(a.end(), app.begin(), app.end());
    a.insert(a.end(), info.begin(), info.end());
    return a;
}

void TypeBCard::Power(bool) { Reset(); }

// OnDeselect runs only when leaving Active, so a card that was already halted is not deselected
// twice. A halted card becomes idle too and answers a plain REQB again.
void TypeBCard::Reset() {
    if (state_ == State::Active) OnDeselect();
    state_ = State::Idle;
}

// Only tells whether the card would answer; the state does not change. An active card answers
// neither request.
bool TypeBCard::Wake(bool wakeHalted) {
    return state_ == State::Idle || (wakeHalted && state_ == State::Halted);
}

uint8_t TypeBCard::Activate(const Bytes& attrib, Reader* reader) {
    // Activating an active card again first ends the old session, so an AT88RF020 loses its
    // password check and a CPU card deselects its applications.
    if (state_ == State::Active) OnDeselect();
    attrib_ = attrib;
    reader_ = reader;
    // Accepted from any state; whether the card was woken before is not checked here.
    state_ = State::Active;
    // MBLI 0 (no limit given) and the CID the reader assigned in parameter 4.
    return attrib.size() >= 4 ? attrib[3] & 0x0F : 0x00;
}

// Unlike after Reset, the card now stays quiet until a wake-up that includes halted cards, or
// until the field is lost.
void TypeBCard::Halt() {
    if (state_ == State::Active) OnDeselect();
    state_ = State::Halted;
}

// reader_ keeps its value after a halt or reset, so the state must be tested as well as the
// pointer.
bool TypeBCpuCard::ApduReady() const {
    // The field must still be a Type B field: the session ends when the reader turns elsewhere.
    return state() == State::Active && reader_ && reader_->identity().antennaOn &&
           reader_->identity().searchMode == kSearchTypeB;
}

// The base class has taken over the pupi argument by the time the body runs, so the bytes are
// copied from Pupi(). The zeroed pages mean no page from 3 up is locked and the counter starts at
// 0.
At88rf020Card::At88rf020Card(Bytes pupi, Bytes password)
    : TypeBCard(std::move(pupi)),
      password_(std::move(password)),
      pages_(kPages, Bytes(kPageSize, 0x00)) {
    // Page 0: the PUPI and fixed manufacturer bytes.
    std::copy(Pupi().begin(), Pupi().end(), pages_[0].begin());
    pages_[0][4] = 0x52;
    pages_[0][5] = 0x46;
    pages_[0][6] = 0x02;
    pages_[0][7] = 0x20;
}

uint8_t At88rf020Card::Check(const Bytes& password) {
    // Assigns the result either way, so a failed check also ends a session that was open. The
    // comparison covers the length as well as the bytes.
    authenticated_ = password == password_;
    return authenticated_ ? typea::kDone : typea::kAuthFailed;
}

// Pages 0-2 count as locked whatever the lock bits say, which is what keeps Write away from them.
// Page 13 is bit 5 of byte 1 in page 1.
bool At88rf020Card::Locked(int page) const {
    if (page < kUserFirst) return true;
    return (pages_[1][static_cast<size_t>(page / 8)] >> (page % 8) & 1) != 0;
}

// High byte first: 0x01 0x2C reads as 300.
int At88rf020Card::counter() const { return pages_[2][0] << 8 | pages_[2][1]; }

// Reading needs no password and ignores the lock bits.
uint8_t At88rf020Card::Read(uint8_t page, Bytes& out) const {
    if (page >= kPages) return typea::kCardNak;
    out = pages_[page];
    return typea::kDone;
}

// The order of the checks decides which status is reported: a wrong size on a locked page gives
// kStatusBadParameter, and a locked page without the password gives kNotAuthenticated.
uint8_t At88rf020Card::Write(uint8_t page, const Bytes& data) {
    if (page >= kPages) return typea::kCardNak;
    if (data.size() != kPageSize) return kStatusBadParameter;
    if (!authenticated_) return typea::kNotAuthenticated;
    if (Locked(page)) return typea::kAccessDenied;
    pages_[page] = data;
    return typea::kDone;
}

uint8_t At88rf020Card::Lock(const Bytes& lockData) {
    if (!authenticated_) return typea::kNotAuthenticated;
    // ORing means a lock bit can be added but not taken back. Bytes past the fourth are ignored,
    // and shorter data leaves the remaining lock bytes as they are.
    for (size_t i = 0; i < 4 && i < lockData.size(); ++i) pages_[1][i] |= lockData[i];
    return typea::kDone;
}

uint8_t At88rf020Card::Count(const Bytes& countData) {
    if (!authenticated_) return typea::kNotAuthenticated;
    const int next = counter() + 1;
    // At 0xFFFF the count is refused before page 2 is touched, so the stored signature stays too.
    if (next > 0xFFFF) return typea::kAccessDenied;  // the counter only counts up, to its end
    // A count from 0x00FF gives 0x0100, stored as 0x01 0x00.
    pages_[2][0] = static_cast<uint8_t>(next >> 8);
    pages_[2][1] = static_cast<uint8_t>(next);
    std::copy(countData.begin(), countData.end(), pages_[2].begin() + 2);
    return typea::kDone;
}

// Halting an active card runs OnDeselect, which drops the password session; the card then needs a
// wake-up for halted cards.
void At88rf020Card::Deselect() { Halt(); }

Bytes ChinaIdCard::NumberAnswer() const {
    const Bytes sw = StatusWord(sw_);
    // Any status other than kSwOk is sent alone, so the number is withheld. Otherwise an 8-byte
    // number gives a 10-byte answer.
    if (sw_ != kSwOk) return sw;
    Bytes out = number_;
    out.insert(out.end(), sw.begin(), sw.end());
    return out;
}

StTag::StTag(Bytes uid, uint8_t chipId, int blocks, int blockSize)
    : blocks_(static_cast<size_t>(blocks), Bytes(static_cast<size_t>(blockSize), 0x00)),
      uid_(std::move(uid)),
      chipId_(chipId),
      blockSize_(blockSize) {}

// Lock bits do not affect reading; only a block number past the end is refused.
uint8_t StTag::Read(uint8_t block, Bytes& out) const {
    if (block >= blocks_.size()) return typea::kCardNak;
    out = blocks_[block];
    return typea::kDone;
}

uint8_t StTag::Write(uint8_t block, const Bytes& data) {
    if (block >= blocks_.size()) return typea::kCardNak;
    if (data.size() != static_cast<size_t>(blockSize_)) return kStatusBadParameter;
    // Locked is virtual, so each tag type brings its own lock layout to this shared write.
    if (Locked(block)) return typea::kAccessDenied;
    blocks_[block] = data;
    return typea::kDone;
}

// The UID is copied to the base, not moved, because the body still reads it; it must have 8 bytes.
// Block 1, for example, gets bytes 4 and 5.
Sr176Tag::Sr176Tag(Bytes uid, uint8_t chipId) : StTag(uid, chipId, 16, 2) {
    // Block 3 holds the UID's first two bytes, block 0 its last two.
    for (int b = 0; b < 4; ++b) {
        blocks_[static_cast<size_t>(b)] = {uid[static_cast<size_t>(6 - 2 * b)],
                                           uid[static_cast<size_t>(7 - 2 * b)]};
    }
    blocks_[15] = {0x00, chipId};
}

bool Sr176Tag::Locked(int block) const {
    if (block < 4) return true;
    // One bit covers two blocks: block 9 depends on bit 4. Bits 0 and 1 have no effect, as blocks
    // 0-3 are refused above.
    return (LockByte() >> (block / 2) & 1) != 0;
}

uint8_t Sr176Tag::Write(uint8_t block, const Bytes& data) {
    // Block 15 sets lock bits; the chip ID stays.
    if (block == 15 && data.size() == 2) {
        Lock(data[0]);
        return typea::kDone;
    }
    return StTag::Write(block, data);
}

// The base is built before srix4k_, so the block count is taken from the parameter. No block
// starts out locked.
Sr512Tag::Sr512Tag(Bytes uid, uint8_t chipId, bool srix4k)
    : StTag(std::move(uid), chipId, srix4k ? 128 : 16, 4),
      srix4k_(srix4k),
      system_{0x00, 0x00, chipId, 0xFF} {}

// Blocks 16-127 of an SRIX4K have no lock bits and stay writable. Block 10 is bit 10 of LockBits,
// which is bit 2 of the first system byte.
bool Sr512Tag::Locked(int block) const { return block < 16 && (LockBits() >> block & 1) != 0; }

// Locks eight blocks at a time: upper is blocks 8-15, lower is blocks 0-7.
void Sr512Tag::Lock(bool upper, bool lower) {
    if (upper) system_[0] = 0xFF;
    if (lower) system_[1] = 0xFF;
}

Bytes Sr512Tag::Sign(const Bytes& challenge) const {
    // A fixed mix of the challenge and the UID stands for the tag's signature.
    Bytes s(3);
    // Uses challenge bytes 0-5, in pairs three apart. With the challenge 01 02 03 04 05 06 and the
    // default UID, the first byte is 0x01 ^ 0x04 ^ 0xD0 ^ 0x0F ^ 0x5A = 0x80.
    for (size_t i = 0; i < 3; ++i)
        s[i] = static_cast<uint8_t>(challenge[i] ^ challenge[i + 3] ^ Uid()[i] ^ Uid()[7 - i] ^
                                    (0x5A + 0x11 * i));
    return s;
}

uint8_t Sr512Tag::Read(uint8_t block, Bytes& out) const {
    // 0xFF lies past the end of blocks_ for both tag types, so it must be caught here or the base
    // would answer kCardNak.
    if (block == kSystemBlock) {
        out = system_;
        return typea::kDone;
    }
    return StTag::Read(block, out);
}

uint8_t Sr512Tag::Write(uint8_t block, const Bytes& data) {
    if (block == kSystemBlock) {
        if (data.size() != 4) return kStatusBadParameter;
        // A first byte of 0x01 locks block 8. The last two bytes sent are ignored, so the chip ID
        // stays.
        system_[0] |= data[0];
        system_[1] |= data[1];
        return typea::kDone;
    }
    return StTag::Write(block, data);
}

namespace {

const Bytes kDefaultPupi{0x3B, 0x7C, 0x0E, 0x91};
const Bytes kDefaultAt88Password{0x41, 0x54, 0x38, 0x38, 0x52, 0x46, 0x30, 0x32};
const Bytes kDefaultSrUid{0xD0, 0x02, 0x1A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
const Bytes kDefaultIdNumber{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

Bytes PupiOption(CardOptions& o) { return o.Hex("pupi", {4}).value_or(kDefaultPupi); }

std::unique_ptr<ApduApplication> DefaultTypeBScript() {
    auto app = std::make_unique<ScriptedApplication>();
    // Fixed answers, so runs repeat exactly: GET CHALLENGE returns the same eight bytes and 90 00
    // each time, and selecting file 3F00 returns just 90 00.
    app->Add({0x00, 0x84, 0x00, 0x00, 0x08},
             {0x6E, 0x21, 0xB4, 0x08, 0x93, 0xC5, 0x7A, 0x1F, 0x90, 0x00});
    app->Add({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, StatusWord(kSwOk));
    return app;
}

const CardRegistrar kTypeB(
    "typeb", "ISO 14443-4 Type B CPU card answering scripted APDUs [pupi=,apdu=CMD/RESP]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        auto card = std::make_unique<TypeBCpuCard>(PupiOption(o));
        auto app = ApplicationFromOptions(o, DefaultTypeBScript);
        if (!app) return nullptr;
        card->AddApplication(std::move(app));
        // Finish comes after all options have been asked for, here including those
        // ApplicationFromOptions reads.
        if (!o.Finish()) return nullptr;
        return card;
    });

const CardRegistrar kAt88("at88rf020",
                          "AT88RF020 memory card, 32 pages of 8 bytes [pupi=,password=HEX8]",
                          [](const std::string& text) -> std::unique_ptr<Card> {
                              CardOptions o(text);
                              auto pupi = PupiOption(o);
                              auto password = o.Hex("password", {8}).value_or(kDefaultAt88Password);
                              if (!o.Finish()) return nullptr;
                              return std::make_unique<At88rf020Card>(pupi, password);
                          });

template <class Make>
CardFactory StFactory(Make make) {
    // make is captured by copy because the returned factory outlives this call.
    return [make](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        auto uid = o.Hex("uid", {8}).value_or(kDefaultSrUid);
        auto chip = o.Number("chip", 255).value_or(0x2C);
        if (!o.Finish()) return nullptr;
        return make(uid, static_cast<uint8_t>(chip));
    };
}

const CardRegistrar kSr176("sr176", "ST SR176 tag, 16 blocks of 2 bytes [uid=HEX8,chip=N]",
                           StFactory([](const Bytes& uid, uint8_t chip) {
                               return std::make_unique<Sr176Tag>(uid, chip);
                           }));
const CardRegistrar kSr512("sr512", "ST SR512 tag, 16 blocks of 4 bytes [uid=HEX8,chip=N]",
                           StFactory([](const Bytes& uid, uint8_t chip) {
                               return std::make_unique<Sr512Tag>(uid, chip, false);
                           }));
const CardRegistrar kSrix4k("srix4k",
                            "ST SRIX4K tag, 128 blocks of 4 bytes, check command [uid=HEX8,chip=N]",
                            StFactory([](const Bytes& uid, uint8_t chip) {
                                // The same class as the SR512; the flag gives it 128 blocks and
                                // its own Kind.
                                return std::make_unique<Sr512Tag>(uid, chip, true);
                            }));

const CardRegistrar kIdCard("idcard",
                            "China second-generation ID card (Type B) [pupi=,number=HEX8,sw=HEX2]",
                            [](const std::string& text) -> std::unique_ptr<Card> {
                                CardOptions o(text);
                                auto pupi = PupiOption(o);
                                auto number = o.Hex("number", {8}).value_or(kDefaultIdNumber);
                                auto sw = o.Hex("sw", {2}).value_or(StatusWord(kSwOk));
                                if (!o.Finish()) return nullptr;
                                // The two sw bytes join high byte first: 6A 82 becomes 0x6A82, and
                                // such a card answers with that status alone.
                                return std::make_unique<ChinaIdCard>(
                                    pupi, number, static_cast<uint16_t>(sw[0] << 8 | sw[1]));
                            });

}  // namespace
}  // namespace kr::sim
