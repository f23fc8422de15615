// SPDX-License-Identifier: MIT
// Topaz 512 tags (NFC Forum Type 1) and the reader's Topaz command: 0xC0 with sub-code 0x00,
// parameter byte, Topaz command byte, its arguments.
//
// The tag holds 64 blocks of 8 bytes. Block 0 carries the 7-byte UID (read only), blocks 0x0D and
// 0x0F are reserved (read only), block 0x0E holds the lock bytes LOCK0 LOCK1 (bit n of LOCK0 locks
// block n, bit n of LOCK1 block 8 + n) and six OTP bytes, whose bits only get set. Blocks 0x10-0x3F
// are dynamic memory, reached by RSEG and the eight-byte commands only (the model keeps no dynamic
// lock bits). RID answers HR0 HR1 UID0-UID3; every other command names UID0-UID3 and is ignored by
// a tag with another UID. The byte commands reach addresses 0x00-0x7F. The tag answers nothing
// where it cannot do what was asked (a locked or read-only byte, an address beyond its memory);
// the reader then reports that no tag answered.
#pragma once
#include <array>
#include <string>

#include "reader.h"

namespace kr::sim {

namespace topaz {
constexpr uint8_t kRid = 0x78;
constexpr uint8_t kRall = 0x00;
constexpr uint8_t kRead = 0x01;
constexpr uint8_t kWriteE = 0x53;
constexpr uint8_t kWriteNe = 0x1A;
constexpr uint8_t kRseg = 0x10;
constexpr uint8_t kRead8 = 0x02;
constexpr uint8_t kWriteE8 = 0x54;
constexpr uint8_t kWriteNe8 = 0x1B;

constexpr uint8_t kSubcode = 0x00;
constexpr uint8_t kNoTag = 0x14;  // reader status: no Topaz tag answered
}  // namespace topaz

class TopazCard : public Card {
  public:
    static constexpr int kBlocks = 64;
    static constexpr int kBlockSize = 8;
    static constexpr uint8_t kHr0 = 0x12;  // Topaz 512: dynamic memory, NDEF capable
    static constexpr uint8_t kHr1 = 0x4C;
    using Block = std::array<uint8_t, kBlockSize>;

    // An empty UID gives the model's default 7-byte UID.
    explicit TopazCard(Bytes uid = {});
    std::string Kind() const override { return "topaz512"; }

    Bytes Uid() const { return Bytes(blocks_[0].begin(), blocks_[0].begin() + 7); }
    Block& Memory(int block) { return blocks_[static_cast<size_t>(block)]; }
    // True when UID0-UID3 name this tag.
    bool Addressed(const uint8_t* uid4) const;

    // The tag commands: false when the tag stays silent.
    bool Rid(Bytes& answer) const;
    bool Rall(Bytes& answer) const;
    bool Read(uint8_t add, Bytes& answer) const;
    bool WriteByte(uint8_t add, uint8_t value, bool erase, Bytes& answer);
    bool Rseg(uint8_t adds, Bytes& answer) const;
    bool Read8(uint8_t block, Bytes& answer) const;
    bool Write8(uint8_t block, const uint8_t* data, bool erase, Bytes& answer);

  private:
    bool Writable(int block) const;
    void Store(int block, int byte, uint8_t value, bool erase);
    std::array<Block, kBlocks> blocks_{};
};

}  // namespace kr::sim
