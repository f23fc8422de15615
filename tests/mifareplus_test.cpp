// SPDX-License-Identifier: MIT
// MIFARE Plus end to end against the card model: personalisation, the level switch, AES
// authentication by sector key type and by key number, level-3 blocks and values, blocks by
// 16-bit address, the request bytes, refusals, malformed replies and the trace.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "card_mifareplus.h"
#include "typea_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;
using Plus = sim::MifarePlusCard;
namespace ta = sim::typea;

const Bytes kDefaultKey(16, 0xFF);
const Bytes kMaster = H("00112233445566778899AABBCCDDEEFF");
const Bytes kConfig = H("101112131415161718191A1B1C1D1E1F");
const Bytes kSwitch3 = H("303132333435363738393A3B3C3D3E3F");
const Bytes kSectorB = H("B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");

Bytes Blocks(int n, uint8_t first = 0xA0) {
    Bytes b;
    for (int i = 0; i < n; ++i) b = b + Bytes(16, static_cast<uint8_t>(first + i));
    return b;
}

class MifarePlusTest : public TypeATest {
  protected:
    Plus* Card(const char* options = "level=3") {
        reader.RemoveCards();
        card = Place<Plus>("mfp", options);
        return card;
    }
    void SetUp() override {
        TypeATest::SetUp();
        Card();
    }
    // Activation and AES authentication (key A) of the sector of block.
    void OpenL3(int block, const Bytes& key = kDefaultKey) {
        Activate();
        ASSERT_EQ(KR_MFP_L3_Authorization(0, 0x60, block, key.data()), 1);
    }
    Bytes Memory(int block) {
        return Bytes(card->Memory(block).begin(), card->Memory(block).end());
    }
    Bytes Key(uint16_t n) { return Bytes(card->AesKey(n).begin(), card->AesKey(n).end()); }
    Plus* card = nullptr;
};

// The exact payload of every export, with 16-bit addresses high byte first, the key type
// mapping and the amounts least significant byte first.
TEST_F(MifarePlusTest, RequestBytes) {
    const Bytes key = kSectorB;
    const Bytes data = Blocks(2);
    unsigned char out[64];
    int n = 0, value = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        uint8_t command;
        Bytes payload;
    } cases[] = {
        {"perso 0x9000", [&] { return KR_MFP_L0_WritePerso(0, 0x9000, kMaster.data()); }, 0x90,
         H("9000") + kMaster},
        {"perso uses 16 bits", [&] { return KR_MFP_L0_WritePerso(0, 0x14001, key.data()); }, 0x90,
         H("4001") + key},
        {"commit", [&] { return KR_MFP_L0_CommitPerso(0); }, 0x91, {}},
        {"switch", [&] { return KR_MFP_SwitchToLevel(0, 0x103, kSwitch3.data()); }, 0x92,
         H("03") + kSwitch3},
        {"key B", [&] { return KR_MFP_L3_Authorization(0, 0x61, 4, key.data()); }, 0x93,
         H("0104") + key},
        {"key A", [&] { return KR_MFP_L3_Authorization(0, 0x60, 4, key.data()); }, 0x93,
         H("0004") + key},
        {"key type 1", [&] { return KR_MFP_L3_Authorization(0, 1, 4, key.data()); }, 0x93,
         H("0004") + key},
        {"key type 0x161", [&] { return KR_MFP_L3_Authorization(0, 0x161, 0x104, key.data()); },
         0x93, H("0004") + key},
        {"l3 read", [&] { return KR_MFP_L3_Read(0, 8, 2, &n, out); }, 0x94, H("0802")},
        {"l3 write", [&] { return KR_MFP_L3_Write(0, 8, 2, data.data()); }, 0x95, H("0802") + data},
        {"init", [&] { return KR_MFP_L3_Purse_Initial(0, 5, 0x12345678); }, 0x96, H("0578563412")},
        {"read value", [&] { return KR_MFP_L3_Purse_Read(0, 5, &value); }, 0x97, H("05")},
        {"charge", [&] { return KR_MFP_L3_Purse_Charge(0, 5, 1000); }, 0x98, H("05E8030000")},
        {"decrease", [&] { return KR_MFP_L3_Purse_Decrease(0, 5, -2); }, 0x99, H("05FEFFFFFF")},
        {"backup", [&] { return KR_MFP_L3_Purse_Backup(0, 5, 6); }, 0x9A, H("0506")},
        {"first 0x4002", [&] { return KR_MFP_Authorization_First(0, 0x4002, key.data()); }, 0x9B,
         H("4002") + key},
        {"follow 0x9000", [&] { return KR_MFP_Authorization_Follow(0, 0x9000, key.data()); }, 0x9C,
         H("9000") + key},
        {"common read", [&] { return KR_MFP_CommonRead(0, 0x4000, 1, &n, out); }, 0x9E,
         H("400001")},
        {"common write", [&] { return KR_MFP_CommonWrite(0, 0x0102, 2, data.data()); }, 0x9F,
         H("010202") + data},
    };
    for (const Case& c : cases) {
        reader.ClearRequests();
        ReplyOnce(c.command, 0, {});
        const int r = c.call();
        EXPECT_EQ(RequestCount(), 1u) << c.name;
        EXPECT_EQ(LastCommand(), c.command) << c.name;
        EXPECT_EQ(LastPayload(), c.payload) << c.name;
        // An empty reply is a whole answer except for the value read.
        EXPECT_EQ(r, c.command == 0x97 ? -1 : 1) << c.name;
    }
}

// Counts outside what one command can carry are refused before anything is sent, and a null
// output or key never reaches the reader.
TEST_F(MifarePlusTest, RefusedBeforeSending) {
    const Bytes data = Blocks(7);
    Canary out(200);
    int n = 7;
    struct Case {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"l3 write of 7 blocks", [&] { return KR_MFP_L3_Write(0, 8, 7, data.data()); }},
        {"l3 write of 0 blocks", [&] { return KR_MFP_L3_Write(0, 8, 0, data.data()); }},
        {"l3 write of 257 blocks", [&] { return KR_MFP_L3_Write(0, 8, 257, data.data()); }},
        {"common write of 7 blocks", [&] { return KR_MFP_CommonWrite(0, 0, 7, data.data()); }},
        {"common write of -1 blocks", [&] { return KR_MFP_CommonWrite(0, 0, -1, data.data()); }},
        {"write without data", [&] { return KR_MFP_L3_Write(0, 8, 1, nullptr); }},
        {"l3 read of 0 blocks", [&] { return KR_MFP_L3_Read(0, 8, 0, &n, out.data()); }},
        {"common read of 256 blocks", [&] { return KR_MFP_CommonRead(0, 0, 256, &n, out.data()); }},
        {"read without length", [&] { return KR_MFP_L3_Read(0, 8, 1, nullptr, out.data()); }},
        {"read without buffer", [&] { return KR_MFP_CommonRead(0, 8, 1, &n, nullptr); }},
        {"value without output", [&] { return KR_MFP_L3_Purse_Read(0, 5, nullptr); }},
        {"perso without data", [&] { return KR_MFP_L0_WritePerso(0, 1, nullptr); }},
        {"switch without key", [&] { return KR_MFP_SwitchToLevel(0, 3, nullptr); }},
        {"auth without key", [&] { return KR_MFP_L3_Authorization(0, 0x60, 4, nullptr); }},
        {"first without key", [&] { return KR_MFP_Authorization_First(0, 0x4000, nullptr); }},
    };
    for (const Case& c : cases) {
        reader.ClearRequests();
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(RequestCount(), 0u) << c.name;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT) << c.name;
    }
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(n, 7);
    // Six blocks still fit: 2 + 96 and 3 + 96 payload bytes.
    Activate();
    ASSERT_EQ(KR_MFP_L3_Authorization(0, 0x60, 128, kDefaultKey.data()), 1);
    EXPECT_EQ(KR_MFP_L3_Write(0, 129, 6, data.data()), 1);
    EXPECT_EQ(LastPayload().size(), 98u);
    EXPECT_EQ(KR_MFP_CommonWrite(0, 129, 6, data.data()), 1);
    EXPECT_EQ(LastPayload().size(), 99u);
}

// From a fresh card: perso, commit, level 1 as a MIFARE Classic, the switch to level 3, then
// the level-3 commands.
TEST_F(MifarePlusTest, PersonaliseSwitchAndUse) {
    Card("level=0");
    Activate();
    unsigned char sak = 0, len = 0, uid[10];
    EXPECT_EQ(KR_MFP_L3_Authorization(0, 0x60, 4, kDefaultKey.data()),
              Refusal(sim::mfp::kWrongLevel));
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, 0x9000, kMaster.data()), 1);
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, 0x9001, kConfig.data()), 1);
    // The level-3 switch key is still missing.
    EXPECT_EQ(KR_MFP_L0_CommitPerso(0), Refusal(ta::kAccessDenied));
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, 0x9003, kSwitch3.data()), 1);
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, Plus::SectorKey(1, true), kSectorB.data()), 1);
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, 5, Blocks(1, 0x55).data()), 1);
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, 0xB000, Blocks(1, 0x0B).data()), 1);
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, 0x7000, Blocks(1).data()), Refusal(ta::kCardNak));
    EXPECT_EQ(Key(0x9000), kMaster);
    EXPECT_EQ(Key(0x4003), kSectorB);
    EXPECT_EQ(Memory(5), Bytes(16, 0x55));
    EXPECT_EQ(Bytes(card->Config(0).begin(), card->Config(0).end()), Bytes(16, 0x0B));
    EXPECT_EQ(KR_MFP_L0_CommitPerso(0), 1);
    EXPECT_EQ(card->level(), 1);

    // Level 1: the Classic commands with the trailer keys; no level-3 command.
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    ASSERT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 7);
    EXPECT_EQ(sak, 0x18);
    EXPECT_EQ(KR_KeyAuthorization(0, 0x60, 4, kTransportKey.data()), 1);
    Canary block(16);
    EXPECT_EQ(KR_ReadaBlock(0, 5, 16, block.data()), 1);
    EXPECT_EQ(block.Written(16), Bytes(16, 0x55));
    EXPECT_EQ(KR_MFP_L0_WritePerso(0, 6, Blocks(1).data()), Refusal(sim::mfp::kWrongLevel));

    // A wrong switch key drops the card; the right one switches, and the card answers at level 3
    // after a new activation.
    EXPECT_EQ(KR_MFP_SwitchToLevel(0, 3, kMaster.data()), Refusal(ta::kAuthFailed));
    EXPECT_EQ(card->level(), 1);
    EXPECT_EQ(KR_MFP_SwitchToLevel(0, 3, kSwitch3.data()), Refusal(ta::kNoCard));
    Activate();
    EXPECT_EQ(KR_MFP_SwitchToLevel(0, 3, kSwitch3.data()), 1);
    EXPECT_EQ(card->level(), 3);
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    ASSERT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 7);
    EXPECT_EQ(sak, 0x20);
    EXPECT_EQ(KR_KeyAuthorization(0, 0x60, 4, kTransportKey.data()),
              Refusal(sim::mfp::kWrongLevel));
    EXPECT_EQ(KR_MFP_SwitchToLevel(0, 3, kSwitch3.data()), Refusal(sim::mfp::kWrongLevel));

    // Level 3 with the perso keys: key B of sector 1 as written, key A still the default.
    EXPECT_EQ(KR_MFP_L3_Authorization(0, 0x61, 4, kSectorB.data()), 1);
    Canary out(64);
    int n = 0;
    EXPECT_EQ(KR_MFP_L3_Read(0, 5, 1, &n, out.data()), 1);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(out.Written(16), Bytes(16, 0x55));
    EXPECT_TRUE(out.UntouchedFrom(16));
}

TEST_F(MifarePlusTest, LevelThreeBlocksAndValues) {
    OpenL3(4);
    Canary out(100);
    int n = 0;
    EXPECT_EQ(KR_MFP_L3_Write(0, 4, 3, Blocks(3).data()), 1);
    EXPECT_EQ(Memory(6), Bytes(16, 0xA2));
    EXPECT_EQ(KR_MFP_L3_Read(0, 4, 4, &n, out.data()), 1);
    EXPECT_EQ(n, 64);
    // The trailer comes back with its level-1 keys as zeros.
    EXPECT_EQ(out.Written(64), Blocks(3) + Bytes(6, 0) + H("FF078069") + Bytes(6, 0));
    EXPECT_TRUE(out.UntouchedFrom(64));
    EXPECT_EQ(KR_MFP_L3_Read(0, 7, 2, &n, out.data()), Refusal(ta::kNotAuthenticated));
    EXPECT_EQ(KR_MFP_L3_Write(0, 7, 2, Blocks(2).data()), Refusal(ta::kNotAuthenticated));
    EXPECT_EQ(Memory(7)[6], 0xFF) << "a refused write changes nothing";

    int value = 0;
    EXPECT_EQ(KR_MFP_L3_Purse_Initial(0, 5, 10000), 1);
    EXPECT_EQ(Memory(5), H("10270000 EFD8FFFF 10270000 05FA05FA"));
    EXPECT_EQ(KR_MFP_L3_Purse_Read(0, 5, &value), 1);
    EXPECT_EQ(value, 10000);
    EXPECT_EQ(KR_MFP_L3_Purse_Charge(0, 5, 500), 1);
    EXPECT_EQ(KR_MFP_L3_Purse_Decrease(0, 5, 10502), 1);
    EXPECT_EQ(KR_MFP_L3_Purse_Read(0, 5, &value), 1);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(KR_MFP_L3_Purse_Backup(0, 5, 6), 1);
    EXPECT_EQ(Memory(6), Memory(5));
    EXPECT_EQ(KR_MFP_L3_Purse_Charge(0, 6, 0x7FFFFFFF), 1);
    EXPECT_EQ(KR_MFP_L3_Purse_Charge(0, 6, 3), Refusal(ta::kValueFormat));
    EXPECT_EQ(KR_MFP_L3_Purse_Read(0, 4, &value), Refusal(ta::kValueFormat));
    EXPECT_EQ(KR_MFP_L3_Purse_Initial(0, 7, 1), Refusal(ta::kAccessDenied));
    EXPECT_EQ(KR_MFP_L3_Purse_Backup(0, 5, 8), Refusal(ta::kNotAuthenticated));
    EXPECT_EQ(value, -2);
}

// A value read answered with fewer than 4 bytes is malformed and leaves the output alone;
// a longer block read than the blocks asked for would overrun the caller's buffer.
TEST_F(MifarePlusTest, MalformedReplies) {
    int value = 77;
    ReplyOnce(0x97, 0, H("102700"));
    EXPECT_EQ(KR_MFP_L3_Purse_Read(0, 5, &value), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
    EXPECT_EQ(value, 77);
    ReplyOnce(0x97, 0, H("10270000"));
    EXPECT_EQ(KR_MFP_L3_Purse_Read(0, 5, &value), 1);
    EXPECT_EQ(value, 10000);

    Canary out(100);
    int n = 5;
    ReplyOnce(0x94, 0, Bytes(33, 0x11));
    EXPECT_EQ(KR_MFP_L3_Read(0, 4, 2, &n, out.data()), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
    ReplyOnce(0x9E, 0, Bytes(17, 0x11));
    EXPECT_EQ(KR_MFP_CommonRead(0, 4, 1, &n, out.data()), -1);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(n, 5);
    // The reader decides how much comes back within that.
    ReplyOnce(0x9E, 0, Bytes(8, 0x11));
    EXPECT_EQ(KR_MFP_CommonRead(0, 4, 1, &n, out.data()), 1);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(out.Written(8), Bytes(8, 0x11));
    EXPECT_TRUE(out.UntouchedFrom(8));
}

// Refusals come back as signed statuses, silence as -1 (the authentications included), and
// nothing is written on either.
TEST_F(MifarePlusTest, FailuresWriteNothing) {
    const Bytes key = kDefaultKey;
    Canary out(64);
    int n = 3, value = 3;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<int()> call;
        int result;
    } cases[] = {
        {"no card", [&] { reader.RemoveCards(); },
         [&] { return KR_MFP_L3_Authorization(0, 0x60, 4, key.data()); }, Refusal(ta::kNoCard)},
        {"a Classic card",
         [&] {
             reader.RemoveCards();
             Place<sim::MifareClassicCard>("mfc1k");
             Activate();
         },
         [&] { return KR_MFP_CommonRead(0, 4, 1, &n, out.data()); }, Refusal(ta::kNotSupported)},
        {"not authenticated", [&] { Activate(); },
         [&] { return KR_MFP_L3_Read(0, 4, 1, &n, out.data()); }, Refusal(ta::kNotAuthenticated)},
        {"follow without first", [&] { Activate(); },
         [&] { return KR_MFP_Authorization_Follow(0, 0x4000, key.data()); },
         Refusal(ta::kNotAuthenticated)},
        {"no such key", [&] { Activate(); },
         [&] { return KR_MFP_Authorization_First(0, 0x4050, key.data()); }, Refusal(ta::kCardNak)},
        {"status 0x85", [&] { Next(Kind::Status, 0x85); },
         [&] { return KR_MFP_L3_Purse_Read(0, 5, &value); }, -123},
        {"status 0xFF", [&] { Next(Kind::Status, 0xFF); },
         [&] { return KR_MFP_CommonRead(0, 4, 1, &n, out.data()); }, -1},
        {"silent auth", [&] { Next(Kind::Silence); },
         [&] { return KR_MFP_L3_Authorization(0, 0x60, 4, key.data()); }, -1},
        {"silent first auth", [&] { Next(Kind::Silence); },
         [&] { return KR_MFP_Authorization_First(0, 0x4000, key.data()); }, -1},
        {"bad check byte",
         [&] {
             OpenL3(4);
             Next(Kind::CorruptCheck);
         },
         [&] { return KR_MFP_L3_Read(0, 4, 1, &n, out.data()); }, -1},
    };
    for (const Case& c : cases) {
        Card();
        c.prepare();
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(value, 3);
}

// Keys by number: the first authentication opens a session that a following one continues; the
// card master key writes keys and configuration, key B of a sector its own keys; keys never read
// back.
TEST_F(MifarePlusTest, AuthenticationByKeyNumberAndKeyBlocks) {
    Activate();
    const Bytes fresh = H("0F0E0D0C0B0A09080706050403020100");
    EXPECT_EQ(KR_MFP_Authorization_First(0, 0x4002, kDefaultKey.data()), 1);  // sector 1, key A
    Canary out(64);
    int n = 0;
    EXPECT_EQ(KR_MFP_CommonRead(0, 0x0004, 1, &n, out.data()), 1);
    EXPECT_EQ(KR_MFP_CommonWrite(0, 0x4002, 1, fresh.data()), Refusal(ta::kAccessDenied));
    EXPECT_EQ(KR_MFP_Authorization_Follow(0, 0x4003, kDefaultKey.data()), 1);  // key B
    EXPECT_EQ(KR_MFP_CommonWrite(0, 0x4002, 1, fresh.data()), 1);
    EXPECT_EQ(Key(0x4002), fresh);
    EXPECT_EQ(KR_MFP_CommonWrite(0, 0x4004, 1, fresh.data()), Refusal(ta::kAccessDenied));
    EXPECT_EQ(KR_MFP_CommonRead(0, 0x4002, 1, &n, out.data()), Refusal(ta::kAccessDenied));

    EXPECT_EQ(KR_MFP_Authorization_Follow(0, 0x9000, kDefaultKey.data()), 1);
    EXPECT_EQ(KR_MFP_CommonWrite(0, 0x9000, 2, (kMaster + kConfig).data()), 1);
    EXPECT_EQ(Key(0x9001), kConfig);
    EXPECT_EQ(KR_MFP_CommonWrite(0, 0xB001, 1, Blocks(1).data()), 1);
    EXPECT_EQ(KR_MFP_CommonWrite(0, 0xB003, 2, Blocks(2).data()), Refusal(ta::kCardNak));
    EXPECT_EQ(KR_MFP_CommonRead(0, 0x0004, 1, &n, out.data()), Refusal(ta::kNotAuthenticated));

    // The new sector key works, the old one fails and drops the card.
    EXPECT_EQ(KR_MFP_L3_Authorization(0, 0x60, 5, fresh.data()), 1);
    EXPECT_EQ(KR_MFP_L3_Authorization(0, 0x60, 5, kDefaultKey.data()), Refusal(ta::kAuthFailed));
    EXPECT_EQ(KR_MFP_L3_Authorization(0, 0x60, 5, fresh.data()), Refusal(ta::kNoCard));
    // A new activation ends the session.
    Activate();
    EXPECT_EQ(KR_MFP_Authorization_Follow(0, 0x9000, kMaster.data()),
              Refusal(ta::kNotAuthenticated));
    EXPECT_EQ(KR_MFP_Authorization_First(0, 0x9000, kMaster.data()), 1);
}

// The block count is the receive timeout in units of 100 ms; the authentications wait 500 ms.
TEST_F(MifarePlusTest, WaitsFollowTheBlockCount) {
    OpenL3(4);
    unsigned char out[1024];
    int n = 0;
    reader.InjectFault({Kind::Delay, 250, {}});
    EXPECT_EQ(KR_MFP_L3_Read(0, 4, 1, &n, out), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the late reply pass
    OpenL3(4);
    reader.InjectFault({Kind::Delay, 250, {}});
    EXPECT_EQ(KR_MFP_L3_Read(0, 4, 3, &n, out), 1);
    reader.InjectFault({Kind::Delay, 350, {}});
    EXPECT_EQ(KR_MFP_Authorization_First(0, 0x4002, kDefaultKey.data()), 1);
}

TEST_F(MifarePlusTest, CardOptions) {
    EXPECT_EQ(sim::MakeCard("mfp", "level=4"), nullptr);
    EXPECT_NE(sim::CardError().find("level=4"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("mfp", "key=0011"), nullptr);
    EXPECT_NE(sim::CardError().find("key=0011"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("mfp", "colour=red"), nullptr);
    EXPECT_NE(sim::CardError().find("colour"), std::string::npos) << sim::CardError();
    Card(("level=3,uid=11223344,key=" + std::string("000102030405060708090A0B0C0D0E0F")).c_str());
    EXPECT_EQ(card->Uid(), H("11223344"));
    Activate();
    EXPECT_EQ(KR_MFP_L3_Authorization(0, 0x61, 200, H("000102030405060708090A0B0C0D0E0F").data()),
              1);
}

// Keys and key blocks reach the trace as "**"; data blocks and everything else stay readable.
TEST_F(MifarePlusTest, TraceMasksKeys) {
    const std::string t = Traced([&] {
        const Bytes key = kSectorB;
        KR_MFP_L0_WritePerso(0, 0x4001, key.data());
        KR_MFP_L0_WritePerso(0, 0x0007, key.data());  // a sector trailer: level-1 keys
        KR_MFP_L0_WritePerso(0, 0x0001, H("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF").data());
        KR_MFP_SwitchToLevel(0, 3, key.data());
        KR_MFP_L3_Authorization(0, 0x61, 4, key.data());
        KR_MFP_Authorization_First(0, 0x4002, key.data());
        KR_MFP_Authorization_Follow(0, 0x9000, key.data());
        KR_MFP_CommonWrite(0, 0x9000, 1, key.data());
        KR_MFP_L3_Write(0, 3, 1, key.data());
    });
    const std::string k16 = " ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** 03\n";
    for (const char* head : {" 90 40 01", " 90 00 07", " 92 03", " 93 01 04", " 9B 40 02",
                             " 9C 90 00", " 9F 90 00 01", " 95 03 01"}) {
        EXPECT_NE(t.find(std::string(head) + k16), std::string::npos) << head << "\n" << t;
    }
    EXPECT_NE(t.find(" 90 00 01 D0 D1 D2"), std::string::npos) << t;
    for (const char* secret : {"B0", "B5", "BF"})
        EXPECT_EQ(t.find(std::string(" ") + secret + " "), std::string::npos) << secret << "\n"
                                                                              << t;
}

}  // namespace
}  // namespace kr::test
