// SPDX-License-Identifier: MIT
// Type A activation end to end: request, anticollision and select in their three forms, halt,
// the field's search mode, and the result rules shared by the Type A commands.
#include <functional>

#include "typea_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;

TEST_F(TypeATest, RequestSendsTheModeAndTurnsTheAtqaIntoAWord) {
    Place<sim::MifareClassicCard>("mfc1k");
    unsigned short atqa = 0xCCCC;
    EXPECT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    // Length 7, address 0, command 22, mode 26, and the check 07 ^ 22 ^ 26 = 03, which is stuffed
    // as 10 03 in front of the end marker.
    EXPECT_EQ(reader.LastRequest().wire, H("02 00 07 00 00 22 26 10 03 03"));
    EXPECT_EQ(atqa, 0x0400);  // reply 04 00

    struct Case {
        const char* kind;
        // The first reply byte becomes the high byte: 44 03 gives 0x4403.
        unsigned short atqa;
    } cases[] = {{"ul", 0x4400}, {"mfc4k", 0x0200}, {"iso14443-4", 0x4403}};
    for (const Case& c : cases) {
        // Cards left in the field would answer together and mix their ATQAs.
        reader.RemoveCards();
        Place<sim::TypeACard>(c.kind);
        atqa = 0;
        // 0x52 also wakes halted cards, which 0x26 does not.
        EXPECT_EQ(KR_RequestCard(0, 0x52, &atqa), 1) << c.kind;
        EXPECT_EQ(atqa, c.atqa) << c.kind;
    }
}

TEST_F(TypeATest, TheFieldAnswersOnlyInTypeAModeWithTheAntennaOn) {
    Place<sim::MifareClassicCard>("mfc1k");
    // A wrong search mode and a switched-off antenna both look to the caller like an empty field.
    const int noCard = Refusal(sim::typea::kNoCard);
    unsigned short atqa = 0xCCCC;
    reader.identity().searchMode = 0x42;
    EXPECT_EQ(KR_RequestCard(0, 0x26, &atqa), noCard);
    reader.identity().searchMode = 0x41;
    reader.identity().antennaOn = false;
    EXPECT_EQ(KR_RequestCard(0, 0x26, &atqa), noCard);
    // Checked before the request that succeeds, so it covers both refusals.
    EXPECT_EQ(atqa, 0xCCCC);
    reader.identity().antennaOn = true;
    EXPECT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
}

TEST_F(TypeATest, AnticollisionAndSelectInEachForm) {
    auto* card = Place<sim::MifareClassicCard>("mfc1k", "uid=11223344");
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);

    // The canary shows which bytes were written, so an overrun behind the UID is caught as well as
    // a wrong UID.
    Canary uid(16);
    unsigned char len = 0xCC;
    EXPECT_EQ(KR_AntiCollide(0, &len, uid.data()), 1);
    EXPECT_EQ(LastCommand(), 0x23);
    EXPECT_TRUE(LastPayload().empty());
    EXPECT_EQ(len, 4);
    EXPECT_EQ(uid.Written(4), H("11223344"));
    EXPECT_TRUE(uid.UntouchedFrom(4));

    // Here the caller passes the UID on from the anticollision; the request carries its four bytes
    // and nothing else.
    EXPECT_EQ(KR_CardSelect(0, 4, H("11223344").data()), 1);
    EXPECT_EQ(LastCommand(), 0x25);
    EXPECT_EQ(LastPayload(), H("11223344"));
    EXPECT_EQ(card->state(), sim::TypeACard::State::Active);

    // One step: the result is the UID length, the SAK comes first in the reply.
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    unsigned char sak = 0;
    Canary uid2(16);
    EXPECT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid2.data()), 4);
    EXPECT_EQ(LastPayload(), H("01"));
    EXPECT_EQ(sak, 0x08);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(uid2.Written(4), H("11223344"));
    EXPECT_TRUE(uid2.UntouchedFrom(4));

    // Request, anticollision and select in one command: ATQA in reply order, no UID length.
    Canary a(4), s(2), u(16);
    // 0x7777 is passed by value, so no UID length can come back through it, and it does not show
    // up in the request either.
    EXPECT_EQ(KR_RequestAntiandSelect(0, 0x52, 0x01, a.data(), s.data(), 0x7777, u.data()), 1);
    EXPECT_EQ(LastCommand(), 0x38);
    EXPECT_EQ(LastPayload(), H("52 01"));
    // The same two bytes that KR_RequestCard turns into the word 0x0400.
    EXPECT_EQ(a.Written(2), H("04 00"));
    EXPECT_TRUE(a.UntouchedFrom(2));
    EXPECT_EQ(s.Written(1), H("08"));
    EXPECT_EQ(u.Written(4), H("11223344"));
    EXPECT_TRUE(u.UntouchedFrom(4));
}

TEST_F(TypeATest, SevenByteUidThroughTheCascadeLevels) {
    Place<sim::UltralightCard>("ul", "uid=04A1B2C3D4E5F6");
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);

    unsigned char len = 0, sak = 0xCC;
    Canary data(16);
    EXPECT_EQ(KR_AntiCollide_Level(0, 1, &len, data.data()), 1);
    EXPECT_EQ(LastCommand(), 0x39);
    EXPECT_EQ(LastPayload(), H("01"));
    EXPECT_EQ(len, 5);  // cascade tag, three UID bytes, BCC
    // The tag 0x88 says that the UID goes on at the next level, so only three of its bytes fit
    // here. The BCC is the XOR of the four bytes before it: 88 ^ 04 ^ A1 ^ B2 = 9F.
    EXPECT_EQ(data.Written(5), H("88 04 A1 B2 9F"));
    EXPECT_TRUE(data.UntouchedFrom(5));
    // Only the level is passed, not the UID part, so each level's select has to follow the
    // anticollision of the same level.
    EXPECT_EQ(KR_SelectCard_Level(0, 1, &sak), 1);
    EXPECT_EQ(LastCommand(), 0x3A);
    EXPECT_EQ(sak, 0x04);  // UID not complete

    EXPECT_EQ(KR_AntiCollide_Level(0, 2, &len, data.data()), 1);
    // The last level has no cascade tag: four UID bytes, then C3 ^ D4 ^ E5 ^ F6 = 04.
    EXPECT_EQ(data.Written(5), H("C3 D4 E5 F6 04"));
    EXPECT_EQ(KR_SelectCard_Level(0, 2, &sak), 1);
    EXPECT_EQ(sak, 0x00);

    // An Ultralight read returns four pages of four bytes, hence 16. That it succeeds shows the
    // card to be active once the second level is selected.
    unsigned char page[16];
    EXPECT_EQ(KR_UltraLightRead(0, 0, page), 1);

    // The one-step form reports all seven bytes.
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    unsigned char uid[10];
    EXPECT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 7);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(Bytes(uid, uid + 7), H("04A1B2C3D4E5F6"));
}

TEST_F(TypeATest, TheOneStepSelectReturnsTheUidLength) {
    // One card for each UID size of ISO 14443-3: 4, 7 and 10 bytes. The result is that size and
    // not 1, so callers must not test this command for equality with 1.
    struct Case {
        const char* kind;
        const char* options;
        uint8_t sak;
        Bytes uid;
    } cases[] = {
        {"mfc1k", "uid=0A0B0C0D", 0x08, H("0A0B0C0D")},
        {"mfc4k", "uid=04112233445566", 0x18, H("04112233445566")},
        {"iso14443-4", "uid=0102030405060708090A", 0x20, H("0102030405060708090A")},
    };
    for (const Case& c : cases) {
        reader.RemoveCards();
        ASSERT_NE(Place<sim::TypeACard>(c.kind, c.options), nullptr);
        unsigned short atqa = 0;
        ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
        unsigned char sak = 0, len = 0;
        // Two bytes more than the longest UID, so that a write past ten bytes is still seen.
        Canary uid(12);
        EXPECT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid.data()),
                  static_cast<int>(c.uid.size()));
        EXPECT_EQ(sak, c.sak);
        EXPECT_EQ(len, c.uid.size());
        EXPECT_EQ(uid.Written(c.uid.size()), c.uid);
        EXPECT_TRUE(uid.UntouchedFrom(c.uid.size()));
    }
    // Only the SAK in the reply: a UID length of 0 is the result.
    reader.InjectFault({Kind::Status, 0, {}});
    reader.InjectFault({Kind::Oversize, 1, {}});
    unsigned char sak = 0, len = 0xCC, uid[10];
    EXPECT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 0);
    // The SAK and the zero length are written, since this counts as success, unlike a reply
    // without even the SAK, which gives -1.
    EXPECT_EQ(sak, 0x55);
    EXPECT_EQ(len, 0);
}

TEST_F(TypeATest, AHaltedCardAnswersOnlyTheWakeUp) {
    Place<sim::MifareClassicCard>("mfc1k");
    Activate();
    EXPECT_EQ(KR_CardHalt(0), 1);
    EXPECT_EQ(LastCommand(), 0x26);
    EXPECT_TRUE(LastPayload().empty());
    unsigned char block[16];
    // A halted card gives the same status as an empty field, so a caller cannot tell the two apart
    // by it.
    EXPECT_EQ(KR_ReadaBlock(0, 4, 16, block), Refusal(sim::typea::kNoCard));
    unsigned short atqa = 0;
    EXPECT_EQ(KR_RequestCard(0, 0x26, &atqa), Refusal(sim::typea::kNoCard));
    // The wake-up makes the card answer but does not select it, which is why the halt after it is
    // refused.
    EXPECT_EQ(KR_RequestCard(0, 0x52, &atqa), 1);
    EXPECT_EQ(KR_CardHalt(0), Refusal(sim::typea::kNoCard));  // nothing selected
}

// Two cards: their ATQAs add up on the air; halting the selected one lets the next request find
// the other.
TEST_F(TypeATest, HaltingWalksThroughSeveralCards) {
    Place<sim::MifareClassicCard>("mfc4k", "uid=01010101");
    Place<sim::UltralightCard>("ul", "uid=04020202020202");
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    EXPECT_EQ(atqa, 0x4600);  // 02 00 | 44 00
    unsigned char sak = 0, len = 0, uid[10];
    // The length tells which card was selected: the first has a four-byte UID, the second a
    // seven-byte one.
    EXPECT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 4);
    EXPECT_EQ(KR_CardHalt(0), 1);
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    // With the first card halted, the word holds the second card's ATQA alone, 44 00.
    EXPECT_EQ(atqa, 0x4400);
    EXPECT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 7);
    EXPECT_EQ(Bytes(uid, uid + 7), H("04020202020202"));
    EXPECT_EQ(KR_CardHalt(0), 1);
    // Both cards are halted now, and 0x26 wakes neither.
    EXPECT_EQ(KR_RequestCard(0, 0x26, &atqa), Refusal(sim::typea::kNoCard));
}

// The request bytes of the commands that pack arguments: low bytes of ints, amounts least
// significant byte first, keys in the order given.
TEST_F(TypeATest, PayloadsAsSent) {
    // The card is placed but not activated: only the requests matter here, and the results of the
    // calls are not looked at.
    Place<sim::MifareClassicCard>("mfc1k");
    const Bytes key = H("A0A1A2A3A4A5");
    const Bytes block16(16, 0x5A);
    unsigned char out[1024];
    int n = 0;
    // 1000 is 0x3E8 and travels as E8 03 00 00, -1 as four bytes of FF, and block 0x106 is cut to
    // 06. The length given to the block reads and writes is not sent: KR_ReadaBlock with 16 sends
    // just the block number.
    struct Case {
        const char* name;
        std::function<void()> call;
        uint8_t command;
        // Everything after the command byte, before stuffing. The protection setting goes out as a
        // single write from page 0x2A, with 0x30 and 1 each leading a group of four bytes filled
        // up with zeros.
        Bytes payload;
    } cases[] = {
        {"Purse_Initial 1000", [] { KR_Purse_Initial(0, 5, 1000); }, 0x2B, H("05 E8 03 00 00")},
        {"Purse_Initial -1", [] { KR_Purse_Initial(0, 5, -1); }, 0x2B, H("05 FF FF FF FF")},
        {"Purse_Decrease", [] { KR_Purse_Decrease(0, 0x106, 0x01020304); }, 0x2D,
         H("06 04 03 02 01")},
        {"Purse_Charge", [] { KR_Purse_Charge(0, 6, 255); }, 0x2E, H("06 FF 00 00 00")},
        {"Purse_Read", [&] { KR_Purse_Read(0, 5, &n); }, 0x2C, H("05")},
        {"Restore", [] { KR_Restore(0, 9); }, 0x2F, H("09")},
        {"Transfer", [] { KR_Transfer(0, 10); }, 0x30, H("0A")},
        {"KeyAuthorization", [&] { KR_KeyAuthorization(0, 0x60, 4, key.data()); }, 0x28,
         H("60 04 A0A1A2A3A4A5")},
        {"KeyDown_Authorization", [] { KR_KeyDown_Authorization(0, 0x61, 0x208, 3); }, 0x27,
         H("61 08 03")},
        {"DownLoadKey", [&] { KR_DownLoadKey(0, 0x103, key.data()); }, 0x37, H("03 A0A1A2A3A4A5")},
        {"ReadaBlock", [&] { KR_ReadaBlock(0, 0x104, 16, out); }, 0x29, H("04")},
        {"WriteaBlock", [&] { KR_WriteaBlock(0, 4, 16, block16.data()); }, 0x2A, Cat({4}, block16)},
        {"ReadM1MultiBlock", [&] { KR_ReadM1MultiBlock(0, 4, 2, &n, out); }, 0x35, H("04 02")},
        {"WriteM1MultiBlock", [&] { KR_WriteM1MultiBlock(0, 8, 1, 16, block16.data()); }, 0x36,
         Cat({8, 1}, block16)},
        {"UltraLightRead", [&] { KR_UltraLightRead(0, 4, out); }, 0x29, H("04")},
        {"UltraLightWrite", [] { KR_UltraLightWrite(0, 5, H("01020304").data()); }, 0x34,
         H("05 01020304")},
        {"UltraLightCAuth",
         [] { KR_UltraLightCAuth(0, H("000102030405060708090A0B0C0D0E0F").data()); }, 0x3C,
         H("000102030405060708090A0B0C0D0E0F")},
        {"UltraLightCConfigAuthProtection", [] { KR_UltraLightCConfigAuthProtection(0, 0x30, 1); },
         0x34, H("2A 30 00 00 00 01 00 00 00")},
        {"TypeA_Reset", [&] { KR_TypeA_Reset(0, 0x52, 1, &n, out); }, 0x31, H("52 01")},
    };
    for (const Case& c : cases) {
        // The two checks look at the last request received, so nothing else may be sent between
        // the call and them.
        c.call();
        EXPECT_EQ(LastCommand(), c.command) << c.name;
        EXPECT_EQ(LastPayload(), c.payload) << c.name;
    }
}

// A refusal comes back as the status byte taken as a signed 8-bit value, with no output written.
TEST_F(TypeATest, ReaderStatusPassesThroughAndOutputsStayUntouched) {
    Place<sim::MifareClassicCard>("mfc1k");
    Open(4);
    // As signed 8-bit values these are -123, -1 and 5. Status 0xFF therefore gives the same result
    // as a malformed reply, and a refusal can also be positive, so a result above 0 does not prove
    // success.
    for (uint8_t status : {0x85, 0xFF, 0x05}) {
        Canary out(32);
        unsigned short atqa = 0xCCCC;
        // Filler values that no call here should replace; seeing them unchanged afterwards proves
        // that nothing was written.
        int value = 0x3C3C, n = 0x3C3C;
        const std::function<int()> calls[] = {
            [&] { return KR_RequestCard(0, 0x26, &atqa); },
            [&] { return KR_ReadaBlock(0, 4, 16, out.data()); },
            [&] { return KR_Purse_Read(0, 4, &value); },
            [&] { return KR_ReadM1MultiBlock(0, 4, 2, &n, out.data()); },
            [&] { return KR_AntiCollide(0, out.data(), out.data() + 1); },
            [&] { return KR_TypeA_COS(0, 5, H("0084000008").data(), &n, out.data()); },
            [&] { return KR_CardHalt(0); },
        };
        for (const auto& call : calls) {
            // Injected again for each call, as a fault is used up by one reply.
            reader.InjectFault({Kind::Status, status, {}});
            EXPECT_EQ(call(), static_cast<int8_t>(status));
        }
        EXPECT_TRUE(out.Untouched());
        EXPECT_EQ(atqa, 0xCCCC);
        EXPECT_EQ(value, 0x3C3C);
        EXPECT_EQ(n, 0x3C3C);
    }
}

// A status-0 reply shorter than what the export reads is malformed: -1, outputs untouched. So is
// a UID longer than 10 bytes, which would overrun the caller's UID buffer.
TEST_F(TypeATest, RepliesOfTheWrongSizeAreMalformed) {
    Place<sim::MifareClassicCard>("mfc1k");
    Open(4);
    Canary out(32);
    unsigned short atqa = 0xCCCC;
    unsigned char sak = 0xCC, len = 0xCC;
    int value = 0x3C3C, n = 0x3C3C;
    struct Case {
        const char* name;
        // Data bytes in the reply after the status. The short rows stay below what the call reads:
        // one byte where the ATQA has two, three where a purse value has four, 7 where the caller
        // asked for 8. In the long rows an 11-byte UID follows the SAK (1 + 11 = 12) or ATQA and
        // SAK (2 + 1 + 11 = 14).
        int replyBytes;
        std::function<int()> call;
    } cases[] = {
        {"RequestCard", 1, [&] { return KR_RequestCard(0, 0x26, &atqa); }},
        {"Purse_Read", 3, [&] { return KR_Purse_Read(0, 4, &value); }},
        {"SelectCard_Level", 0, [&] { return KR_SelectCard_Level(0, 1, &sak); }},
        {"AntiCollideAndSelect", 0,
         [&] { return KR_AntiCollideAndSelect(0, 1, &sak, &len, out.data()); }},
        {"ReadM1MultiBlock", 0, [&] { return KR_ReadM1MultiBlock(0, 4, 1, &n, out.data()); }},
        {"WriteM1MultiBlock", 0, [&] { return KR_WriteM1MultiBlock(0, 4, 1, 16, out.data()); }},
        {"RequestAntiandSelect", 2,
         [&] { return KR_RequestAntiandSelect(0, 0x26, 0, out.data(), &sak, 0, out.data() + 4); }},
        {"ReadaBlock", 7, [&] { return KR_ReadaBlock(0, 4, 8, out.data()); }},
        {"UltraLightRead", 15, [&] { return KR_UltraLightRead(0, 4, out.data()); }},
        {"AntiCollide, 11-byte UID", 11, [&] { return KR_AntiCollide(0, &len, out.data()); }},
        {"AntiCollideAndSelect, 11-byte UID", 12,
         [&] { return KR_AntiCollideAndSelect(0, 1, &sak, &len, out.data()); }},
        {"RequestAntiandSelect, 11-byte UID", 14,
         [&] { return KR_RequestAntiandSelect(0, 0x26, 0, out.data(), &sak, 0, out.data() + 4); }},
    };
    for (const Case& c : cases) {
        // Status 0 comes first, so that the call fails because of the reply's size and not because
        // the reader refuses the command.
        reader.InjectFault({Kind::Status, 0, {}});
        reader.InjectFault({Kind::Oversize, c.replyBytes, {}});
        EXPECT_EQ(c.call(), -1) << c.name;
    }
    // The rows share these outputs, so checking once after the loop covers them all: a stray write
    // in any row would still be visible.
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(atqa, 0xCCCC);
    EXPECT_EQ(sak, 0xCC);
    EXPECT_EQ(len, 0xCC);
    EXPECT_EQ(value, 0x3C3C);
    EXPECT_EQ(n, 0x3C3C);

    // Exactly what is read is enough: the caller's length is copied, not the reply's.
    Open(4);
    reader.InjectFault({Kind::Status, 0, {}});
    reader.InjectFault({Kind::Oversize, 8, {}});
    // Eight bytes asked for and eight in the reply, one more than in the failing row above.
    EXPECT_EQ(KR_ReadaBlock(0, 4, 8, out.data()), 1);
    EXPECT_EQ(out.Written(8), Bytes(8, 0x55));
    EXPECT_TRUE(out.UntouchedFrom(8));
    Canary four(8);
    // No fault this time, so the reader answers by itself, and only the four bytes asked for may
    // reach the buffer.
    EXPECT_EQ(KR_ReadaBlock(0, 4, 4, four.data()), 1);
    EXPECT_TRUE(four.UntouchedFrom(4));
}

TEST_F(TypeATest, KeyCommandsReportSilenceAsMinusTwo) {
    Place<sim::MifareClassicCard>("mfc1k");
    Activate();
    const Bytes key = kTransportKey;
    // For these three, -2 means that the request went out and no reply came, so callers can tell a
    // silent reader from a damaged reply.
    const std::function<int()> keyCommands[] = {
        [&] { return KR_KeyAuthorization(0, 0x60, 4, key.data()); },
        [&] { return KR_KeyDown_Authorization(0, 0x60, 4, 0); },
        [&] { return KR_DownLoadKey(0, 0, key.data()); },
    };
    for (const auto& call : keyCommands) {
        // Silence and the damaged check are set up one at a time, each for the single call that
        // follows it.
        Fail(Kind::Silence);
        EXPECT_EQ(call(), -2);
        Fail(Kind::CorruptCheck);  // a reply that arrived but is malformed stays -1
        EXPECT_EQ(call(), -1);
    }
    Fail(Kind::Silence);
    unsigned char block[16];
    // The block read makes no such difference and reports silence as -1.
    EXPECT_EQ(KR_ReadaBlock(0, 4, 16, block), -1);

    KR_ComFree();  // no link: nothing sent, -1
    // With the link closed no request can go unanswered, so even the key commands return -1 and
    // not -2.
    for (const auto& call : keyCommands) EXPECT_EQ(call(), -1);
}

// The longer receive timeouts: 500 ms for authentication, 1 s for a block read, 400 ms for the
// ISO 14443-4 commands. A reply well inside the time is taken; one well after it is not.
TEST_F(TypeATest, CommandsWaitTheirOwnTime) {
    Place<sim::Iso14443_4Card>("iso14443-4");
    unsigned char out[1024];
    int n = 0;
    struct Case {
        const char* name;
        // How long the reply is held back. 250 ms lies inside the 400 ms of the ISO 14443-4
        // commands and 600 ms outside it, 350 ms inside the 500 ms for authentication, 800 ms
        // inside the second for a block read.
        int delayMs;
        // A refusal is as good as a success here. This card does not support the authentication
        // and the block read, but the reader's status can only come back if the call waited long
        // enough; giving up early would show as -2 or -1.
        int result;
        std::function<int()> call;
    } cases[] = {
        {"TypeA_Reset", 250, 1, [&] { return KR_TypeA_Reset(0, 0x52, 1, &n, out); }},
        {"TypeA_COS", 250, 1, [&] { return KR_TypeA_COS(0, 5, H("0084000008").data(), &n, out); }},
        {"KeyAuthorization", 350, Refusal(sim::typea::kNotSupported),
         [&] { return KR_KeyAuthorization(0, 0x60, 4, kTransportKey.data()); }},
        {"UltraLightRead", 800, Refusal(sim::typea::kNotSupported),
         [&] { return KR_UltraLightRead(0, 4, out); }},
        {"TypeA_COS late", 600, -1,
         [&] { return KR_TypeA_COS(0, 5, H("0084000008").data(), &n, out); }},
    };
    for (const Case& c : cases) {
        // The rows run in order on the same card, and the reset in the first one comes before the
        // COS exchange in the second.
        reader.InjectFault({Kind::Delay, c.delayMs, {}});
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
}

// Payloads past their buffers are refused before anything is sent; the largest that fit go out.
TEST_F(TypeATest, OversizedPayloadsAreRefusedUnsent) {
    Place<sim::MifareClassicCard>("mfc1k");
    // One byte more than the largest length that any row accepts, so that even the refused calls
    // are given a buffer as long as they claim.
    const Bytes data(1025, 0x11);
    int n = 0;
    unsigned char out[1024];
    struct Case {
        const char* name;
        // Largest data length accepted. Bytes packed in front of the data use up part of the
        // 100-byte payload: one block number leaves 99, block and count leave 98. The COS commands
        // add nothing and take 1024.
        int fits;
        size_t sent;  // payload bytes of the largest that fits
        std::function<int(int)> call;
    } cases[] = {
        {"WriteaBlock", 99, 100, [&](int len) { return KR_WriteaBlock(0, 4, len, data.data()); }},
        {"WriteaBlock0", 99, 100, [&](int len) { return KR_WriteaBlock0(0, 0, len, data.data()); }},
        {"WriteM1MultiBlock", 98, 100,
         [&](int len) { return KR_WriteM1MultiBlock(0, 4, 6, len, data.data()); }},
        {"UltraLightWriteMultiBlock", 99, 100,
         [&](int len) { return KR_UltraLightWriteMultiBlock(0, 4, len, data.data()); }},
        {"TypeA_COS", 1024, 1024,
         [&](int len) { return KR_TypeA_COS(0, len, data.data(), &n, out); }},
        {"TypeB_COS", 1024, 1024,
         [&](int len) { return KR_TypeB_COS(0, len, data.data(), &n, out); }},
    };
    for (const Case& c : cases) {
        // Taken before the refused call. An unchanged count shows that the -1 came from the length
        // test and not from the reader or the link.
        const size_t before = RequestCount();
        EXPECT_EQ(c.call(c.fits + 1), -1) << c.name;
        EXPECT_EQ(RequestCount(), before) << c.name;
        // The result is ignored, because no card has been activated and the reader may refuse.
        // What counts is that a request went out with the full payload.
        c.call(c.fits);
        EXPECT_GT(RequestCount(), before) << c.name;
        EXPECT_EQ(LastPayload().size(), c.sent) << c.name;
    }
}

}  // namespace
}  // namespace kr::test
