// SPDX-License-Identifier: MIT
// ISO 14443 Type A cards in the simulated reader's field, and the reader's Type A commands
// (0x22-0x3F): activation, MIFARE Classic memory and value blocks, Ultralight pages, the
// ISO 14443-4 activation and APDU exchange.
//
// The field answers only while the antenna is on and the reader searches for Type A cards
// (search mode 0x41); switching either off resets every Type A card to idle, as losing the
// carrier does. A request command starts a new activation: the card the reader had selected goes
// back to idle first, so REQA (0x26) finds every card but halted ones and WUPA (0x52) wakes those
// too.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reader.h"

namespace kr::sim {

// Reader statuses for the Type A commands (0x02, kStatusBadParameter, is shared).
namespace typea {
constexpr uint8_t kDone = 0x00;
constexpr uint8_t kNoCard = 0x14;            // no card answered in the field
constexpr uint8_t kAuthFailed = 0x15;        // wrong key: the card dropped out
constexpr uint8_t kNotAuthenticated = 0x16;  // block outside the authenticated sector
constexpr uint8_t kAccessDenied = 0x17;      // access conditions, lock bits, block 0
constexpr uint8_t kValueFormat = 0x18;       // not a value block, or no transfer value
constexpr uint8_t kNotSupported = 0x19;      // the card does not know the command
constexpr uint8_t kNoKey = 0x1A;             // empty entry of the reader's key store
constexpr uint8_t kCardNak = 0x1B;           // address beyond the card's memory

// The simulator keeps its own copy of these and of the search modes (0x41, 0x42, 0x31) instead
// of kreader.h's KR_* values: it stands for the reader in every test, an oracle that does not
// link the library, so a wrong value in the library's header shows up against it.
constexpr uint8_t kReqA = 0x26;
constexpr uint8_t kWupA = 0x52;
constexpr uint8_t kKeyTypeA = 0x60;
constexpr uint8_t kKeyTypeB = 0x61;
}  // namespace typea

// A MIFARE key as the reader last used it; the multi-block commands re-authenticate with it when
// a range enters a new sector.
struct MifareKey {
    uint8_t type = typea::kKeyTypeA;
    uint8_t key[6] = {};
};

// "name=value,flag,..." options of a card kind on the kreader-sim command line.
class CardOptions {
  public:
    explicit CardOptions(const std::string& text);
    bool ok() const { return ok_; }  // false once an option could not be used
    bool Has(const std::string& name) const;
    // Hex bytes of an option, required to be one of the given lengths (any length when empty).
    std::optional<Bytes> Hex(const std::string& name, std::vector<size_t> lengths = {});
    std::optional<int> Number(const std::string& name, int max);
    std::vector<std::string> All(const std::string& name);  // a repeatable option
    // Fails when an option is left that no call above asked for.
    bool Finish();

  private:
    void Refuse(const std::string& name, const std::string& value, const std::string& why);
    std::vector<std::pair<std::string, std::string>> items_;
    std::vector<std::string> used_;
    bool ok_ = true;
};
std::optional<Bytes> ParseHexText(const std::string& text);

class TypeACard : public Card {
  public:
    enum class State { Idle, Ready, Active, Halted };

    explicit TypeACard(Bytes uid) : uid_(std::move(uid)) {}

    const Bytes& Uid() const { return uid_; }
    virtual Bytes Atqa() const = 0;   // two bytes, in the order the card sends them
    virtual uint8_t Sak() const = 0;  // the SAK of the last cascade level
    // Cascade levels of the UID: 1, 2 or 3 for 4, 7 or 10 bytes.
    int Levels() const { return uid_.size() <= 4 ? 1 : uid_.size() <= 7 ? 2 : 3; }
    // The four bytes of one cascade level (0x88 first when the UID goes on), then their BCC.
    Bytes CascadeLevel(int level) const;

    State state() const { return state_; }
    // Anticollision progress for the per-level commands: levels selected, level anticollided.
    int levelsSelected = 0;
    int anticollided = -1;

    void Power(bool on);  // field on or off: idle either way
    void LostField() override { Power(false); }
    void Reset();             // back to idle: a new activation drops the previous selection
    bool Wake(uint8_t mode);  // REQA or WUPA: true when the card answers
    void Select();
    void Halt();
    void Drop();  // a failed authentication puts the card out of the activation

    // Memory commands of the Type A reader. Each returns the reader's status (0: done). The
    // handlers call them on the selected card; the defaults refuse with typea::kNotSupported.
    virtual uint8_t Authenticate(uint8_t keyType, uint8_t block, const uint8_t* key);
    virtual uint8_t Read(uint8_t block, Bytes& out);
    virtual uint8_t Write(uint8_t block, const Bytes& data);
    virtual uint8_t ValueInit(uint8_t block, uint32_t value);
    virtual uint8_t ValueRead(uint8_t block, uint32_t& value);
    virtual uint8_t Increment(uint8_t block, uint32_t amount);
    virtual uint8_t Decrement(uint8_t block, uint32_t amount);
    virtual uint8_t Restore(uint8_t block);
    virtual uint8_t Transfer(uint8_t block);
    // The reader's multi-block commands: `done` blocks were handled before the first failure.
    virtual uint8_t ReadBlocks(uint8_t first, uint8_t count, const MifareKey* key, Bytes& out,
                               uint8_t& done);
    virtual uint8_t WriteBlocks(uint8_t first, uint8_t count, const MifareKey* key,
                                const Bytes& data, uint8_t& done);
    // The block-0 command, which reaches a card that is not selected (it follows a halt).
    virtual uint8_t WriteBlock0(uint8_t block, const Bytes& data);
    virtual uint8_t WritePages(uint8_t page, const Bytes& data);
    virtual uint8_t UltralightCAuth(const Bytes& key);
    // ISO 14443-4 activation (RATS): the ATS, or a status when the card has no such layer.
    virtual uint8_t ActivateIso4(Bytes& ats);

  protected:
    void SetUid(Bytes uid) { uid_ = std::move(uid); }
    // The card loses its selection (halt, reset, field off, failed authentication).
    virtual void OnDeselect() {}
    // The card answers a request or wake-up after idle or halt: a new activation begins.
    virtual void OnWake() {}

  private:
    Bytes uid_;
    State state_ = State::Idle;
};

// The Type A cards the field reaches now: none while the antenna is off or the reader searches
// for another technology.
std::vector<TypeACard*> TypeACardsInField(Reader& reader);

}  // namespace kr::sim
