// SPDX-License-Identifier: MIT
// Cards on the ISO 14443 Type B interface in the simulated reader's field, and the reader's
// Type B, AT88RF020 and ST SR commands (0x40-0x5F) and the ID card number command (0xC2).
//
// The field reaches these cards only while the antenna is on and the reader searches for Type B
// cards (search mode 0x42); losing the field puts every card back to idle, ends an AT88RF020's
// password session and deselects an ST tag. The reader keeps one activated Type B card (the last
// one a request activated) and one selected ST tag; the card commands go to those.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_iso14443_4.h"

namespace kr::sim {

constexpr uint8_t kSearchTypeB = 0x42;

class TypeBCard : public Card {
  public:
    enum class State { Idle, Active, Halted };

    explicit TypeBCard(Bytes pupi) : pupi_(std::move(pupi)) {}

    const Bytes& Pupi() const { return pupi_; }
    State state() const { return state_; }
    // ATQB: 0x50, PUPI, application data, protocol info.
    Bytes Atqb() const;
    // The ATTRIB parameters the card was activated with (empty before).
    const Bytes& Attrib() const { return attrib_; }

    void Power(bool on);  // field on or off: idle either way
    void LostField() override { Power(false); }
    bool Wake(bool wakeHalted);  // REQB (idle cards) or WUPB (halted ones too)
    // ATTRIB: returns the answer to it (MBLI and CID).
    uint8_t Activate(const Bytes& attrib, Reader* reader);
    void Halt();
    void Reset();  // another card was activated: back to idle

  protected:
    virtual Bytes ApplicationData() const { return {0x00, 0x00, 0x00, 0x00}; }
    // Bit rates, frame size and protocol type, FWI.
    virtual Bytes ProtocolInfo() const { return {0x00, 0x81, 0x71}; }
    virtual void OnDeselect() {}
    Reader* reader_ = nullptr;  // the reader whose field activated the card

  private:
    Bytes pupi_;
    State state_ = State::Idle;
    Bytes attrib_;
};

// An ISO 14443-4 Type B CPU card: APDUs through the reader's APDU command to scripted or
// application answers.
class TypeBCpuCard : public TypeBCard, public ApduCard {
  public:
    explicit TypeBCpuCard(Bytes pupi) : TypeBCard(std::move(pupi)) {}
    std::string Kind() const override { return "typeb"; }
    void AddApplication(std::unique_ptr<ApduApplication> app) { apps_.Add(std::move(app)); }
    bool ApduReady() const override;
    Bytes Transceive(const Bytes& apdu) override { return apps_.Transceive(apdu); }
    const std::vector<Bytes>& Received() const { return apps_.Received(); }

  protected:
    void OnDeselect() override { apps_.Deselect(); }

  private:
    ApduApplications apps_;
};

// AT88RF020: 32 pages of 8 bytes. Page 0 holds the PUPI and fixed data, page 1 the lock bits
// (bytes 0-3, bit j of byte k locks page 8k+j), page 2 the counter (bytes 0-1, high byte first)
// and the signature of the last count (bytes 2-7); pages 3-31 are the user's. Pages 0-2 are
// written only through their own commands. Writes, locks and counts need the password check;
// a wrong password or a deselect ends the session.
class At88rf020Card : public TypeBCard {
  public:
    static constexpr int kPages = 32;
    static constexpr int kPageSize = 8;
    static constexpr int kUserFirst = 3;

    At88rf020Card(Bytes pupi, Bytes password);
    std::string Kind() const override { return "at88rf020"; }

    uint8_t Check(const Bytes& password);
    uint8_t Read(uint8_t page, Bytes& out) const;
    uint8_t Write(uint8_t page, const Bytes& data);
    uint8_t Lock(const Bytes& lockData);
    uint8_t Count(const Bytes& countData);
    void Deselect();
    bool Locked(int page) const;
    bool authenticated() const { return authenticated_; }
    int counter() const;
    const Bytes& Page(int page) const { return pages_[static_cast<size_t>(page)]; }

  protected:
    Bytes ApplicationData() const override { return {0x00, 0x00, 0x00, 0x00}; }
    Bytes ProtocolInfo() const override { return {0x00, 0x80, 0x01}; }  // not ISO 14443-4
    void OnDeselect() override { authenticated_ = false; }

  private:
    Bytes password_;
    bool authenticated_ = false;
    std::vector<Bytes> pages_;
};

// China second-generation ID card: a Type B card whose number the reader reads with 0xC2.
class ChinaIdCard : public TypeBCard {
  public:
    ChinaIdCard(Bytes pupi, Bytes number, uint16_t sw)
        : TypeBCard(std::move(pupi)), number_(std::move(number)), sw_(sw) {}
    std::string Kind() const override { return "idcard"; }
    // The card's answer to the number request: the number and 90 00, or only another status
    // word when the card was made to refuse.
    Bytes NumberAnswer() const;
    const Bytes& Number() const { return number_; }

  private:
    Bytes number_;
    uint16_t sw_;
};

// ST short-range tags: selected with the reader's activation command, then blocks by number.
class StTag : public Card {
  public:
    StTag(Bytes uid, uint8_t chipId, int blocks, int blockSize);
    const Bytes& Uid() const { return uid_; }
    uint8_t ChipId() const { return chipId_; }
    int BlockSize() const { return blockSize_; }
    int Blocks() const { return static_cast<int>(blocks_.size()); }
    bool selected = false;

    virtual uint8_t Read(uint8_t block, Bytes& out) const;
    virtual uint8_t Write(uint8_t block, const Bytes& data);
    virtual bool Locked(int block) const = 0;

  protected:
    std::vector<Bytes> blocks_;

  private:
    Bytes uid_;
    uint8_t chipId_;
    int blockSize_;
};

// SR176: 16 blocks of 2 bytes; blocks 0-3 hold the UID (block 3 its first two bytes, block 0 its
// last two) and are read-only; block 15 holds the lock byte and the chip ID. Bit i of the lock
// byte locks blocks 2i and 2i+1; lock bits are never cleared.
class Sr176Tag : public StTag {
  public:
    Sr176Tag(Bytes uid, uint8_t chipId);
    std::string Kind() const override { return "sr176"; }
    uint8_t LockByte() const { return blocks_[15][0]; }
    void Lock(uint8_t bits) { blocks_[15][0] |= bits; }
    uint8_t Write(uint8_t block, const Bytes& data) override;
    bool Locked(int block) const override;
};

// SR512 (16 blocks) and SRIX4K (128 blocks) of 4 bytes; block 0xFF is the system block: bytes
// 0-1 the lock bits (bit i of the 16-bit value, high byte first, locks block i), byte 2 the chip
// ID. Writing block 0xFF sets lock bits; they are never cleared. Only the SRIX4K answers the
// check command: a 3-byte signature of the challenge.
class Sr512Tag : public StTag {
  public:
    static constexpr uint8_t kSystemBlock = 0xFF;
    Sr512Tag(Bytes uid, uint8_t chipId, bool srix4k);
    std::string Kind() const override { return srix4k_ ? "srix4k" : "sr512"; }
    bool Srix4k() const { return srix4k_; }
    uint16_t LockBits() const { return static_cast<uint16_t>(system_[0] << 8 | system_[1]); }
    void Lock(bool upper, bool lower);
    Bytes Sign(const Bytes& challenge) const;
    uint8_t Read(uint8_t block, Bytes& out) const override;
    uint8_t Write(uint8_t block, const Bytes& data) override;
    bool Locked(int block) const override;

  private:
    bool srix4k_;
    Bytes system_;
};

// A reply a test sets for a later request of these commands: after `skip` requests with the
// command code have been answered as usual, the next one gets this status, data or silence in
// place of the model's answer (fields left empty keep the model's). Used for the commands that
// run inside one export's chain (the SR176 UID reads, the ID card's activation and number).
struct TypeBReplyOverride {
    uint8_t command = 0;
    int skip = 0;
    std::optional<uint8_t> status;
    std::optional<Bytes> data;
    bool silent = false;
};
void OverrideReply(Reader& reader, TypeBReplyOverride o);

// The Type B cards and ST tags the field reaches now: none while the antenna is off or the
// reader searches for another technology.
std::vector<TypeBCard*> TypeBCardsInField(Reader& reader);
std::vector<StTag*> StTagsInField(Reader& reader);

}  // namespace kr::sim
