// SPDX-License-Identifier: MIT
// MIFARE Classic 1K and 4K: 16-byte blocks in sectors of 4 (and, on 4K, 16) blocks, each sector
// closed by a trailer holding key A, the access bits and key B.
//
// The card enforces its access conditions on every read, write and value operation; key A never
// reads back, key B reads back only where the access bits allow it (and then grants nothing).
// A failed authentication drops the card out of the activation, so the reader has to request and
// select it again. Block 0 (UID, BCC, SAK, ATQA, manufacturer bytes) changes only through the
// reader's block-0 command, which reaches the card after a halt; the option `fixed` makes a card
// without that command.
#pragma once
#include <array>

#include "iso14443a.h"

namespace kr::sim {

class MifareClassicCard : public TypeACard {
  public:
    enum class Size { k1K, k4K };
    using Block = std::array<uint8_t, 16>;

    // An empty UID gives the kind's default 4-byte UID; 7-byte UIDs are accepted too.
    explicit MifareClassicCard(Size size, Bytes uid = {}, bool fixedBlock0 = false);

    std::string Kind() const override { return size_ == Size::k1K ? "mfc1k" : "mfc4k"; }
    Bytes Atqa() const override;
    uint8_t Sak() const override { return size_ == Size::k1K ? 0x08 : 0x18; }

    int Blocks() const { return size_ == Size::k1K ? 64 : 256; }
    int Sectors() const { return size_ == Size::k1K ? 16 : 40; }
    static int SectorOf(int block);
    static int FirstBlock(int sector);
    static int BlocksIn(int sector);
    static int TrailerOf(int sector) { return FirstBlock(sector) + BlocksIn(sector) - 1; }
    static bool IsTrailer(int block) { return TrailerOf(SectorOf(block)) == block; }

    // The memory as stored, keys included, for tests and for models built on this one.
    Block& Memory(int block) { return mem_[static_cast<size_t>(block)]; }
    void SetTrailer(int sector, const Bytes& keyA, const Bytes& access, const Bytes& keyB);
    // Access bits (byte 6 to 8 of a trailer) for C1 C2 C3 of the four block groups.
    static Bytes AccessBits(const std::array<int, 4>& conditions);

    uint8_t Authenticate(uint8_t keyType, uint8_t block, const uint8_t* key) override;
    uint8_t Read(uint8_t block, Bytes& out) override;
    uint8_t Write(uint8_t block, const Bytes& data) override;
    uint8_t ValueInit(uint8_t block, uint32_t value) override;
    uint8_t ValueRead(uint8_t block, uint32_t& value) override;
    uint8_t Increment(uint8_t block, uint32_t amount) override;
    uint8_t Decrement(uint8_t block, uint32_t amount) override;
    uint8_t Restore(uint8_t block) override;
    uint8_t Transfer(uint8_t block) override;
    uint8_t ReadBlocks(uint8_t first, uint8_t count, const MifareKey* key, Bytes& out,
                       uint8_t& done) override;
    uint8_t WriteBlocks(uint8_t first, uint8_t count, const MifareKey* key, const Bytes& data,
                        uint8_t& done) override;
    uint8_t WriteBlock0(uint8_t block, const Bytes& data) override;

    // The most blocks one multi-block read returns: its reply stays within a reader frame.
    static constexpr int kMaxMultiRead = 30;

  protected:
    void OnDeselect() override;

  private:
    enum Op { kRead, kWrite, kIncrement, kDecrement };
    uint8_t Adjust(uint8_t block, Op op, uint32_t amount);
    template <class Each>
    uint8_t ForDataBlocks(uint8_t first, uint8_t count, const MifareKey* key, uint8_t& done,
                          Each each);
    // 0 when the operation is allowed on the block with the current authentication.
    uint8_t Check(int block, Op op) const;
    int Condition(int sector, int group) const;  // C1 C2 C3 as a 3-bit number, -1 when corrupt
    uint8_t KeyRights(int sector) const;         // the rights the authenticated key stands for
    uint8_t ValueOf(int block, uint32_t& value, uint8_t& addr) const;
    void StoreValue(int block, uint32_t value, uint8_t addr);
    uint8_t WriteTrailer(int block, const Bytes& data);
    void Block0FromUid();

    Size size_;
    bool fixedBlock0_;
    std::vector<Block> mem_;
    int authSector_ = -1;
    uint8_t authKey_ = 0;
    struct TransferBuffer {
        bool valid = false;
        uint32_t value = 0;
        uint8_t addr = 0;
        int sector = -1;
    } transfer_;
};

}  // namespace kr::sim
