// SPDX-License-Identifier: MIT
// MIFARE Plus (4 KB: 256 blocks in 32 sectors of 4 and 8 sectors of 16 blocks) at security levels
// 0 to 3, and the reader's MIFARE Plus commands (0x90-0x9C, 0x9E, 0x9F).
//
// Level 0: the card takes perso writes (data blocks, AES keys, configuration blocks) and leaves
// the level with the commit, which needs the card master key (0x9000), the card configuration
// key (0x9001) and the level-3 switch key (0x9003) written first; it then works at level 1.
// Level 1: a MIFARE Classic 4K on the Classic commands (its keys in the sector trailers), and the
// switch to level 2 (key 0x9002) or 3 (key 0x9003). Level 2: only the switch to level 3.
// Level 3: AES authentication and the level-3 block, value and common commands.
//
// The reader runs the AES protocol with the key it is given, so the model compares that key with
// the one it stores. AES keys are 0x4000 + 2 x sector (key A) and + 1 (key B), 0x9000 to 0x9004;
// configuration blocks 0xB000 to 0xB003. A failed authentication or level switch drops the card
// out of the activation, and so does a successful switch: the card comes back at its new level
// when the reader activates it again. At level 3 a data block needs an authentication in its
// sector (with either key: the sector trailers' access conditions count at level 1 only); sector
// trailers read back without their level-1 keys; keys are never read back; a sector key is
// written after authentication with key B of its sector or the card master key, the card keys
// with the card master key, the configuration blocks with it or the card configuration key.
#pragma once
#include <array>
#include <map>

#include "card_mifare.h"

namespace kr::sim {

namespace mfp {
constexpr uint8_t kWrongLevel = 0x1C;  // the command does not exist at the card's security level

constexpr uint16_t kSectorKeys = 0x4000;
constexpr uint16_t kCardMasterKey = 0x9000;
constexpr uint16_t kCardConfigKey = 0x9001;
constexpr uint16_t kLevel2SwitchKey = 0x9002;
constexpr uint16_t kLevel3SwitchKey = 0x9003;
constexpr uint16_t kLevel1AuthKey = 0x9004;
constexpr uint16_t kConfigFirst = 0xB000;
constexpr uint16_t kConfigLast = 0xB003;
}  // namespace mfp

class MifarePlusCard : public MifareClassicCard {
  public:
    using Key = std::array<uint8_t, 16>;

    // Every AES key starts as `key`; an empty UID gives a 7-byte default.
    MifarePlusCard(int level, Bytes uid, const Key& key);

    std::string Kind() const override { return "mfp"; }
    uint8_t Sak() const override;

    int level() const { return level_; }
    // The AES key stored under a key number (0x4000..., 0x9000...), for tests.
    Key& AesKey(uint16_t number) { return keys_[number]; }
    const std::array<uint8_t, 16>& Config(int index) const {
        return config_[static_cast<size_t>(index)];
    }
    static uint16_t SectorKey(int sector, bool keyB) {
        return static_cast<uint16_t>(mfp::kSectorKeys + 2 * sector + (keyB ? 1 : 0));
    }

    // The MIFARE Plus commands; each returns the reader's status (0: done).
    uint8_t WritePerso(uint16_t address, const Bytes& data);
    uint8_t CommitPerso();
    uint8_t SwitchLevel(uint8_t level, const uint8_t* key);
    uint8_t AuthenticateFirst(uint16_t keyNumber, const uint8_t* key);
    uint8_t AuthenticateFollow(uint16_t keyNumber, const uint8_t* key);
    uint8_t ReadBlocksAt(uint16_t address, uint8_t count, Bytes& out);
    uint8_t WriteBlocksAt(uint16_t address, uint8_t count, const Bytes& data);
    uint8_t ValueInitL3(uint8_t block, int32_t value);
    uint8_t ValueReadL3(uint8_t block, int32_t& value);
    uint8_t ValueAddL3(uint8_t block, int64_t amount);
    uint8_t ValueBackupL3(uint8_t source, uint8_t target);

    // Level 1 only: the MIFARE Classic commands.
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
    uint8_t ActivateIso4(Bytes& ats) override;

    // The most blocks one read returns: its reply stays within a reader frame.
    static constexpr int kMaxRead = 30;

  protected:
    void OnDeselect() override;

  private:
    uint8_t KeyCheck(uint16_t keyNumber, const uint8_t* key);
    uint8_t ReadOne(int address, Bytes& out);
    uint8_t WriteCheck(int address) const;
    void WriteOne(int address, const uint8_t* data);
    uint8_t DataBlock(uint8_t block) const;  // level 3 and authenticated in the block's sector
    uint8_t ValueBlock(uint8_t block, int32_t& value);
    void StoreValue(uint8_t block, int32_t value, uint8_t addr);

    int level_;
    std::map<uint16_t, Key> keys_;
    std::array<std::array<uint8_t, 16>, 4> config_{};
    std::map<uint16_t, bool> persoKeys_;  // keys written at level 0
    int aesKey_ = -1;                     // key number of the authentication in force
    int aesSector_ = -1;                  // its sector, for a sector key
};

}  // namespace kr::sim
