// SPDX-License-Identifier: MIT
// ISO 15693 vicinity tags in the simulated reader's field, and the reader's ISO 15693 commands
// (0x70-0x7E) and raw ST25DV transfer (0x8F).
//
// The field reaches these tags only while the antenna is on and the reader's search mode is
// 0x31 (ISO 15693); losing the field puts every tag back into its ready state. A tag has an
// 8-byte UID (kept in the order the air protocol sends it, least significant byte first, 0xE0
// last), a chosen number and size of blocks, block locks, AFI and DSFID with their locks, and the
// ready, selected and quiet states. A request with the address flag (0x20) reaches the tag with
// the UID, one with the select flag (0x10) the selected tag, any other every tag that is not
// quiet: with several there, the reader reports a collision.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "reader.h"

namespace kr::sim {

namespace iso15693 {
constexpr uint8_t kSearchMode = 0x31;
// Reader statuses.
constexpr uint8_t kNoTag = 0x14;      // no tag answered
constexpr uint8_t kCollision = 0x15;  // several tags answered an unaddressed request
constexpr uint8_t kTagError = 0x40;   // plus the ISO 15693 error code the tag answered

// Error codes of the tags.
constexpr uint8_t kErrNotSupported = 0x01;
constexpr uint8_t kErrNotRecognized = 0x02;
constexpr uint8_t kErrUnknown = 0x0F;
constexpr uint8_t kErrNoBlock = 0x10;
constexpr uint8_t kErrAlreadyLocked = 0x11;
constexpr uint8_t kErrLocked = 0x12;

constexpr uint8_t kFlagInventory = 0x04;
constexpr uint8_t kFlagSelect = 0x10;
constexpr uint8_t kFlagAddress = 0x20;
constexpr size_t kUidSize = 8;
}  // namespace iso15693

class VicinityTag : public Card {
  public:
    enum class State { Ready, Selected, Quiet };

    VicinityTag(Bytes uid, int blocks, int blockSize, uint8_t icReference);

    std::string Kind() const override { return "iso15693"; }
    const Bytes& Uid() const { return uid_; }
    bool Is(const uint8_t* uid) const;
    State state() const { return state_; }
    void SetState(State s) { state_ = s; }

    int Blocks() const { return static_cast<int>(memory_.size()); }
    int BlockSize() const { return blockSize_; }
    Bytes& Block(int block) { return memory_[static_cast<size_t>(block)]; }
    bool BlockLocked(int block) const { return locked_[static_cast<size_t>(block)]; }
    uint8_t afi = 0x00, dsfid = 0x00;
    bool afiLocked = false, dsfidLocked = false;

    // The tag's commands: 0, or the ISO 15693 error code it answers with.
    uint8_t ReadBlocks(int first, int count, Bytes& out) const;
    uint8_t WriteBlock(int block, const Bytes& data);
    uint8_t LockBlock(int block);
    uint8_t WriteAfi(uint8_t value);
    uint8_t LockAfi();
    uint8_t WriteDsfid(uint8_t value);
    uint8_t LockDsfid();
    uint8_t BlockSecurity(int first, int count, Bytes& out) const;
    // Information flags 0x0F, UID, DSFID, AFI, blocks - 1, block size - 1, IC reference.
    Bytes SystemInformation() const;

    // A raw request (flags, command, parameters, no CRC) as the transfer command carries it. The
    // response gets the tag's answer (response flags first); false when the tag stays silent.
    virtual bool Transfer(const Bytes& request, Bytes& response);
    // The field went away: the tag powers up ready, with what it forgets dropped.
    virtual void PowerCycle() { state_ = State::Ready; }
    void LostField() override { PowerCycle(); }

  protected:
    // Whether a block may be written now (beyond its lock).
    virtual bool Writable(int /*block*/) const { return true; }
    // Where the parameters of a raw request start (after the UID when addressed); 0 when the
    // request does not reach this tag.
    size_t Reaches(const Bytes& request, size_t head) const;

  private:
    Bytes uid_;
    int blockSize_;
    uint8_t icReference_;
    std::vector<Bytes> memory_;
    std::vector<bool> locked_;
    State state_ = State::Ready;
};

// An ST25DV04K: 128 blocks of 4 bytes, the 256-byte mailbox with its dynamic control register
// (0x0D: bit 0 mailbox on, bit 1 a message from the host, bit 2 one from RF), and four 8-byte
// passwords (0 configuration, 1 to 3 areas). With password 1 set on the command line, user memory
// takes writes only in an open password-1 session. Its custom commands (manufacturer code 0x02)
// come through the transfer command.
class St25dvTag : public VicinityTag {
  public:
    explicit St25dvTag(Bytes uid = {});
    std::string Kind() const override { return "st25dv"; }
    bool Transfer(const Bytes& request, Bytes& response) override;
    void PowerCycle() override;

    void SetPassword(int number, const Bytes& password, bool protectArea);
    const Bytes& Password(int number) const { return passwords_[static_cast<size_t>(number)]; }
    bool SessionOpen(int number) const { return sessions_[static_cast<size_t>(number)]; }
    const Bytes& Mailbox() const { return mailbox_; }
    uint8_t mailboxControl = 0x01;
    // A message the host side (I2C) puts into the mailbox for RF to read.
    bool HostPut(const Bytes& message);

    static constexpr uint8_t kManufacturer = 0x02;

  protected:
    bool Writable(int block) const override;

  private:
    std::array<Bytes, 4> passwords_;
    std::array<bool, 4> sessions_{};
    bool area1Protected_ = false;
    Bytes mailbox_;
};

// The vicinity tags the field reaches now: none while the antenna is off or the reader searches
// for another technology.
std::vector<VicinityTag*> VicinityTagsInField(Reader& reader);

}  // namespace kr::sim
