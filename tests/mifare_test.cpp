// SPDX-License-Identifier: MIT
// MIFARE Classic end to end against the card model: a session, keys, access conditions, value
// blocks, block 0 and the multi-block commands.
#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include "typea_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;
using Card = sim::MifareClassicCard;

// The two keys have no byte in common, so a key stored in the wrong half of a trailer, or offered
// as the wrong type, shows up as a failed comparison or authentication.
const Bytes kKeyA = H("A0A1A2A3A4A5");
const Bytes kKeyB = H("B0B1B2B3B4B5");

// Builds the 16 bytes of a value block: the value low byte first, its complement, the value again,
// then the address byte and its complement twice. ValueBlock(1000, 5), with 1000 = 0x3E8, gives E8
// 03 00 00, 17 FC FF FF, E8 03 00 00, 05 FA 05 FA.
Bytes ValueBlock(int32_t v, uint8_t addr) {
    Bytes b(16);
    for (int i = 0; i < 4; ++i) {
        b[static_cast<size_t>(i)] = b[static_cast<size_t>(8 + i)] =
            static_cast<uint8_t>(v >> (8 * i));
        // The complement is taken on the promoted int, so the cast cuts it back to one byte. For
        // -2 the value bytes are FE FF FF FF and these are 01 00 00 00.
        b[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(~(v >> (8 * i)));
    }
    b[12] = b[14] = addr;
    b[13] = b[15] = static_cast<uint8_t>(~addr);
    return b;
}

// Places a fresh 1K card before each test. The helpers reach into the card model directly, so a
// test can set up or check memory without a session, a key or a logged request.
class MifareTest : public TypeATest {
  protected:
    void SetUp() override {
        TypeATest::SetUp();
        card = Place<Card>("mfc1k");
    }
    Bytes Memory(int block) {
        return Bytes(card->Memory(block).begin(), card->Memory(block).end());
    }
    // Bypasses authentication and access conditions. It copies as many bytes as it is given with
    // no check of its own, so pass exactly one block of 16.
    void SetMemory(int block, const Bytes& b) {
        std::copy(b.begin(), b.end(), card->Memory(block).begin());
    }
    // Sector 1 (blocks 4-7) with the two keys and the given access conditions.
    void Lock(int data, int trailer) {
        // One condition serves all three data blocks and the fourth entry is the trailer's own.
        // The three access bytes plus 0x69 fill bytes 6 to 9, between key A and key B. The whole
        // trailer is replaced, so the call also undoes whatever keys an earlier case left.
        card->SetTrailer(1, kKeyA, Cat(Card::AccessBits({data, data, data, trailer}), {0x69}),
                         kKeyB);
    }
    Card* card = nullptr;
};

// The steps build on each other: select, authenticate sector 1, then plain and value operations on
// blocks 4 to 6. Later expectations rely on what earlier steps left in memory.
TEST_F(MifareTest, FullSession) {
    reader.identity().searchMode = 0x41;
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    unsigned char len = 0, uid[10], sak = 0;
    ASSERT_EQ(KR_AntiCollide(0, &len, uid), 1);
    ASSERT_EQ(KR_CardSelect(0, len, uid), 1);
    ASSERT_EQ(KR_KeyAuthorization(0, 0x60, 4, kTransportKey.data()), 1);

    // Four bytes more than a block, so that a read writing past its 16 bytes is noticed.
    Canary block(20);
    EXPECT_EQ(KR_ReadaBlock(0, 4, 16, block.data()), 1);
    EXPECT_EQ(block.Written(16), Bytes(16, 0));
    EXPECT_TRUE(block.UntouchedFrom(16));
    const Bytes data = H("00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(KR_WriteaBlock(0, 4, 16, data.data()), 1);
    EXPECT_EQ(Memory(4), data);
    EXPECT_EQ(KR_ReadaBlock(0, 4, 16, block.data()), 1);
    EXPECT_EQ(block.Written(16), data);

    // Value operations go through the transfer buffer.
    int value = 0;
    EXPECT_EQ(KR_Purse_Initial(0, 5, 1000), 1);
    EXPECT_EQ(Memory(5), ValueBlock(1000, 5));
    EXPECT_EQ(KR_Purse_Read(0, 5, &value), 1);
    EXPECT_EQ(value, 1000);
    // The sum 1000 + 500 is held in the transfer buffer; block 5 keeps 1000 until the transfer
    // below writes it.
    EXPECT_EQ(KR_Purse_Charge(0, 5, 500), 1);
    EXPECT_EQ(KR_Purse_Read(0, 5, &value), 1);
    EXPECT_EQ(value, 1000);  // not transferred yet
    EXPECT_EQ(KR_Transfer(0, 5), 1);
    EXPECT_EQ(KR_Purse_Read(0, 5, &value), 1);
    EXPECT_EQ(value, 1500);
    // 1500 - 1502 = -2 checks that values are signed. The result goes to block 6, so block 5 still
    // holds 1500 for the restore further down.
    EXPECT_EQ(KR_Purse_Decrease(0, 5, 1502), 1);
    EXPECT_EQ(KR_Transfer(0, 6), 1);
    EXPECT_EQ(Memory(6), ValueBlock(-2, 5));  // the source block's address byte travels along
    EXPECT_EQ(KR_Purse_Read(0, 6, &value), 1);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(KR_Restore(0, 5), 1);
    EXPECT_EQ(KR_Transfer(0, 6), 1);
    EXPECT_EQ(KR_Purse_Read(0, 6, &value), 1);
    EXPECT_EQ(value, 1500);
    // Block 4 holds plain data: bytes 4 to 7 (44 55 66 77) are not the complement of bytes 0 to 3
    // (00 11 22 33), so it does not pass as a value.
    EXPECT_EQ(KR_Purse_Read(0, 4, &value), Refusal(sim::typea::kValueFormat));

    // Block 8 belongs to sector 2, while the authentication above opened sector 1, blocks 4 to 7.
    EXPECT_EQ(KR_ReadaBlock(0, 8, 16, block.data()), Refusal(sim::typea::kNotAuthenticated));
    // The halt ends the session, so block 4, readable a moment ago, is now refused for want of a
    // card and not for want of a key.
    EXPECT_EQ(KR_CardHalt(0), 1);
    EXPECT_EQ(KR_ReadaBlock(0, 4, 16, block.data()), Refusal(sim::typea::kNoCard));
    (void)sak;
}

TEST_F(MifareTest, AWrongKeyDropsTheCardOutOfTheSession) {
    Activate();
    EXPECT_EQ(KR_KeyAuthorization(0, 0x60, 4, kKeyA.data()), Refusal(sim::typea::kAuthFailed));
    unsigned char block[16];
    EXPECT_EQ(KR_ReadaBlock(0, 4, 16, block), Refusal(sim::typea::kNoCard));
    // After a failed authentication the card has to be selected again before any key is tried,
    // which a bare second authentication would not do.
    Open(4);
    EXPECT_EQ(KR_ReadaBlock(0, 4, 16, block), 1);
    // 0x62 is neither key A (0x60) nor key B (0x61). The session survives this refusal: the next
    // call still gets an answer from the card. A 1K card ends at block 63, so block 64 is the
    // first one it must refuse.
    EXPECT_EQ(KR_KeyAuthorization(0, 0x62, 4, kKeyA.data()), Refusal(sim::kStatusBadParameter));
    EXPECT_EQ(KR_KeyAuthorization(0, 0x60, 64, kTransportKey.data()),
              Refusal(sim::typea::kCardNak));
}

// Slots 2 and 3 are filled and slot 9 is left empty. The empty slot does not cost the session, as
// the next call succeeds without a new selection. Slot 3 holds key B but is offered as key A, and
// that failure comes last because it drops the card.
TEST_F(MifareTest, KeysFromTheReadersKeyStore) {
    Lock(0, 1);
    ASSERT_EQ(KR_DownLoadKey(0, 2, kKeyA.data()), 1);
    ASSERT_EQ(KR_DownLoadKey(0, 3, kKeyB.data()), 1);
    Activate();
    EXPECT_EQ(KR_KeyDown_Authorization(0, 0x60, 4, 9), Refusal(sim::typea::kNoKey));
    EXPECT_EQ(KR_KeyDown_Authorization(0, 0x60, 4, 2), 1);
    EXPECT_EQ(KR_KeyDown_Authorization(0, 0x60, 4, 3), Refusal(sim::typea::kAuthFailed));
}

enum class Op { Read, Write, Init, Increment, Decrement, Restore, Transfer };

// Access conditions on a data block (block 4) for each key; the trailer keeps key B secret
// (condition 011) unless the case says otherwise.
TEST_F(MifareTest, AccessConditionsOnDataBlocks) {
    // A status of 0 means the operation is allowed; any other is the refusal expected from the
    // reader. The conditions are written as the three bits C1 C2 C3.
    struct Case {
        int data, trailer, keyType;
        Op op;
        uint8_t status;
    } cases[] = {
        {0b000, 0b011, 0x60, Op::Write, 0},
        {0b100, 0b011, 0x60, Op::Write, sim::typea::kAccessDenied},
        {0b100, 0b011, 0x61, Op::Write, 0},
        {0b010, 0b011, 0x61, Op::Write, sim::typea::kAccessDenied},
        {0b010, 0b011, 0x60, Op::Read, 0},
        {0b011, 0b011, 0x60, Op::Read, sim::typea::kAccessDenied},
        {0b011, 0b011, 0x61, Op::Read, 0},
        {0b111, 0b011, 0x61, Op::Read, sim::typea::kAccessDenied},
        {0b001, 0b011, 0x60, Op::Init, sim::typea::kAccessDenied},
        {0b001, 0b011, 0x60, Op::Decrement, 0},
        {0b001, 0b011, 0x60, Op::Increment, sim::typea::kAccessDenied},
        {0b110, 0b011, 0x60, Op::Increment, sim::typea::kAccessDenied},
        {0b110, 0b011, 0x61, Op::Increment, 0},
        {0b110, 0b011, 0x60, Op::Restore, 0},
        {0b110, 0b011, 0x60, Op::Transfer, 0},
        {0b010, 0b011, 0x60, Op::Transfer, sim::typea::kAccessDenied},
        // Where key B can be read it grants nothing.
        {0b000, 0b001, 0x61, Op::Read, sim::typea::kAccessDenied},
        {0b000, 0b001, 0x60, Op::Read, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "data " << c.data << " trailer " << c.trailer << " key "
                                        << c.keyType << " op " << static_cast<int>(c.op));
        // The order matters: the trailer must carry the case's keys before Open authenticates with
        // one of them, and block 4 is reset because an earlier case may have changed it.
        Lock(c.data, c.trailer);
        SetMemory(4, ValueBlock(70, 4));
        Open(4, c.keyType == 0x60 ? kKeyA : kKeyB, c.keyType);
        // The value operations that need one get a transfer value through the decrement right.
        if (c.op == Op::Transfer) SetMemory(5, ValueBlock(70, 5));
        unsigned char out[16];
        int value = 0;
        int r = 0;
        switch (c.op) {
            case Op::Read:
                r = KR_ReadaBlock(0, 4, 16, out);
                break;
            case Op::Write:
                r = KR_WriteaBlock(0, 4, 16, H("0102030405060708090A0B0C0D0E0F10").data());
                break;
            case Op::Init:
                r = KR_Purse_Initial(0, 4, 5);
                break;
            case Op::Increment:
                r = KR_Purse_Charge(0, 4, 5);
                break;
            case Op::Decrement:
                r = KR_Purse_Decrease(0, 4, 5);
                break;
            case Op::Restore:
                r = KR_Restore(0, 4);
                break;
            case Op::Transfer:
                // The transfer buffer comes from a block of the same group; the target decides.
                KR_Restore(0, 5);
                // This result alone is judged; the restore's is dropped. Lock gave block 5 the
                // same condition as block 4.
                r = KR_Transfer(0, 4);
                break;
        }
        EXPECT_EQ(r, c.status == 0 ? 1 : Refusal(c.status));
        // A refused write must also leave the block as it was, not just report an error.
        if (c.op == Op::Write && c.status != 0) {
            EXPECT_EQ(Memory(4), ValueBlock(70, 4));
        }
        (void)value;
    }
}

// Moves the sector from the transport trailer to one that key B controls, then swaps the keys.
// Each Open uses the key that the preceding write put in force.
TEST_F(MifareTest, SectorTrailerParts) {
    Open(7);
    Canary out(16);
    // Transport configuration: key A reads as zeros, access bits and key B read back.
    EXPECT_EQ(KR_ReadaBlock(0, 7, 16, out.data()), 1);
    EXPECT_EQ(out.Written(16), H("000000000000 FF078069 FFFFFFFFFFFF"));

    // Key A may rewrite the whole trailer here.
    const Bytes locked = Cat(Cat(kKeyA, Cat(Card::AccessBits({0, 0, 0, 0b011}), {0x69})), kKeyB);
    // Trailer condition 011 takes effect with this write: from here key B is hidden and key A
    // loses its write rights.
    EXPECT_EQ(KR_WriteaBlock(0, 7, 16, locked.data()), 1);
    EXPECT_EQ(Memory(7), locked);

    // Now only key B writes the trailer; with key A nothing of it is writable.
    Open(7, kKeyA);
    // New keys with valid access bits, so the refusal can come from the access condition alone.
    EXPECT_EQ(KR_WriteaBlock(0, 7, 16, Cat(Cat(Bytes(6, 1), H("FF078069")), Bytes(6, 2)).data()),
              Refusal(sim::typea::kAccessDenied));
    EXPECT_EQ(Memory(7), locked);
    EXPECT_EQ(KR_ReadaBlock(0, 7, 16, out.data()), 1);
    // Unlike the first read, key B now comes back as zeros too, since condition 011 hides it.
    EXPECT_EQ(out.Written(16),
              Cat(Bytes(6, 0), Cat(Card::AccessBits({0, 0, 0, 3}), {0x69, 0, 0, 0, 0, 0, 0})));

    // Contradicting access bits would lock the sector for good: refused.
    Open(7, kKeyB, 0x61);
    // Each condition bit is stored once plain and once inverted. FF FF FF sets both copies to one,
    // which no condition can produce.
    EXPECT_EQ(KR_WriteaBlock(0, 7, 16, Cat(Cat(kKeyA, H("FFFFFF69")), kKeyB).data()),
              Refusal(sim::kStatusBadParameter));
    const Bytes newKeys = Cat(Cat(kKeyB, Cat(Card::AccessBits({0, 0, 0, 0b011}), {0x69})), kKeyA);
    EXPECT_EQ(KR_WriteaBlock(0, 7, 16, newKeys.data()), 1);
    Activate();
    // Key B's old bytes now open the sector as key A, which shows that the swap reached the card.
    EXPECT_EQ(KR_KeyAuthorization(0, 0x60, 4, kKeyB.data()), 1);
}

TEST_F(MifareTest, Block0OnlyThroughTheBlock0Command) {
    Open(0);
    const Bytes block0 = Memory(0);
    // Byte 4 is the XOR of the four UID bytes: 3A ^ 5C ^ 7E ^ 91 = 89. The replacement below keeps
    // to this with DE ^ AD ^ BE ^ EF = 22.
    EXPECT_EQ(block0, H("3A5C7E91 89 08 0400 6263646566676869"));
    const Bytes fresh = H("DEADBEEF 22 08 0400 1111111111111111");
    EXPECT_EQ(KR_WriteaBlock(0, 0, 16, fresh.data()), Refusal(sim::typea::kAccessDenied));
    EXPECT_EQ(Memory(0), block0);

    // Halt first, then the block-0 command; the card comes back with its new UID.
    reader.ClearRequests();
    EXPECT_EQ(KR_WriteaBlock0(0, 0, 16, fresh.data()), 1);
    ASSERT_EQ(RequestCount(), 2u);
    EXPECT_EQ(reader.Requests()[0].command, 0x26);
    EXPECT_TRUE(reader.Requests()[0].payload.empty());
    EXPECT_EQ(reader.Requests()[1].command, 0x3F);
    EXPECT_EQ(reader.Requests()[1].payload, Cat({0x00}, fresh));
    EXPECT_EQ(Memory(0), fresh);
    unsigned short atqa = 0;
    unsigned char len = 0, uid[10];
    // 0x52 wakes halted cards as well as idle ones, where 0x26 reaches idle ones alone, so the
    // halt sent earlier cannot hide the card.
    ASSERT_EQ(KR_RequestCard(0, 0x52, &atqa), 1);
    ASSERT_EQ(KR_AntiCollide(0, &len, uid), 1);
    EXPECT_EQ(Bytes(uid, uid + len), H("DEADBEEF"));
}

// The halt's result decides only when it is negative; a refused halt still lets the write go.
TEST_F(MifareTest, WriteBlock0StopsOnlyOnANegativeHalt) {
    const Bytes data(16, 0x42);
    // Two requests mean halt and write, one means the write was withheld. The status is returned
    // as a signed byte: 0x05 stays 5 and the write goes on, while 0x85 is 133 - 256 = -123 and
    // stops it.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int result;
        size_t requests;
    } cases[] = {
        {"no card selected", [] {}, 1, 2},
        {"halt status 0x05",
         [&] {
             reader.InjectFault({Kind::Status, 0x05, {}});
         },
         1, 2},
        {"halt status 0x85",
         [&] {
             reader.InjectFault({Kind::Status, 0x85, {}});
         },
         -123, 1},
        {"halt unanswered", [&] { Fail(Kind::Silence); }, -1, 1},
        {"halt malformed", [&] { Fail(Kind::CorruptCheck); }, -1, 1},
    };
    for (const Case& c : cases) {
        reader.ClearRequests();
        // The fault is set up right before the call so that it hits the halt, the first request
        // sent.
        c.prepare();
        EXPECT_EQ(KR_WriteaBlock0(0, 0, 16, data.data()), c.result) << c.name;
        EXPECT_EQ(RequestCount(), c.requests) << c.name;
        EXPECT_EQ(reader.Requests().front().command, 0x26) << c.name;
    }
}

TEST_F(MifareTest, ACardWithoutTheBlock0Command) {
    // The old card leaves the field first, and the fixture's pointer is then renewed to follow its
    // replacement.
    reader.RemoveCards();
    card = Place<Card>("mfc1k", "fixed");
    const Bytes data(16, 0x42);
    EXPECT_EQ(KR_WriteaBlock0(0, 0, 16, data.data()), Refusal(sim::typea::kNotSupported));
}

TEST_F(MifareTest, MultiBlockCommandsSkipTrailersAndFollowTheLastKey) {
    // Each data block is filled with its own number, so the bytes read back tell which blocks they
    // came from.
    for (int b = 4; b < 16; ++b) {
        if (!Card::IsTrailer(b)) SetMemory(b, Bytes(16, static_cast<uint8_t>(b)));
    }
    Open(4);
    Canary out(200);
    int n = 0;
    // Three blocks from 5 are 5, 6 and 8: trailer 7 is passed over and not counted. Block 8 lies
    // in sector 2, which the command opens with the key last used. The result counts blocks and n
    // counts bytes, 3 * 16 = 48.
    EXPECT_EQ(KR_ReadM1MultiBlock(0, 5, 3, &n, out.data()), 3);
    EXPECT_EQ(n, 48);
    EXPECT_EQ(out.Written(48), Cat(Cat(Bytes(16, 5), Bytes(16, 6)), Bytes(16, 8)));
    EXPECT_TRUE(out.UntouchedFrom(48));

    Bytes data;
    for (int i = 0; i < 6; ++i) data = Cat(data, Bytes(16, static_cast<uint8_t>(0xA0 + i)));
    EXPECT_EQ(KR_WriteM1MultiBlock(0, 8, 6, 96, data.data()), 6);
    EXPECT_EQ(LastPayload(), Cat({8, 6}, data));
    // Six blocks from 8, with trailer 11 left out.
    const int written[] = {8, 9, 10, 12, 13, 14};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Memory(written[i]), Bytes(16, static_cast<uint8_t>(0xA0 + i)));
    const Bytes trailer = Memory(11);
    EXPECT_EQ(Bytes(trailer.begin() + 6, trailer.begin() + 10), H("FF078069"));

    // Sector 4 takes another key: the run stops there, the first reply byte counts what was done.
    card->SetTrailer(4, kKeyA, H("FF078069"), kKeyB);
    Open(12);
    // Blocks 13 and 14 are written, trailer 15 is skipped, and block 16 in sector 4 refuses the
    // transport key, so two of three are done.
    EXPECT_EQ(KR_WriteM1MultiBlock(0, 13, 3, 48, data.data()), 2);
    EXPECT_EQ(Memory(16), Bytes(16, 0));
}

// The block count is the receive timeout in units of 100 ms.
TEST_F(MifareTest, MultiBlockReadWaitsAHundredMillisecondsPerBlock) {
    Open(4);
    unsigned char out[1024];
    int n = 0;
    // One block allows 100 ms, less than the 250 ms delay, so the read gives up. The six blocks
    // further down allow 600 ms and the same delay fits.
    reader.InjectFault({Kind::Delay, 250, {}});
    EXPECT_EQ(KR_ReadM1MultiBlock(0, 4, 1, &n, out), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the late reply pass
    Open(4);
    reader.InjectFault({Kind::Delay, 250, {}});
    EXPECT_EQ(KR_ReadM1MultiBlock(0, 4, 6, &n, out), 6);
}

TEST_F(MifareTest, FourKWithSixteenBlockSectors) {
    reader.RemoveCards();
    // A separate pointer is needed because the fixture's still refers to the removed 1K card.
    auto* big = Place<Card>("mfc4k");
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    EXPECT_EQ(atqa, 0x0200);
    unsigned char sak = 0, len = 0, uid[10];
    ASSERT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 4);
    EXPECT_EQ(sak, 0x18);
    // The first 32 sectors of four blocks end at 127, so the first long sector covers 128 to 143.
    // Authenticating at block 140 opens all of it: 142 is its last data block, 143 its trailer,
    // and 144 already belongs to the next sector.
    ASSERT_EQ(KR_KeyAuthorization(0, 0x60, 140, kTransportKey.data()), 1);
    unsigned char out[16];
    EXPECT_EQ(KR_ReadaBlock(0, 128, 16, out), 1);
    EXPECT_EQ(KR_WriteaBlock(0, 142, 16, Bytes(16, 9).data()), 1);
    EXPECT_EQ(big->Memory(142)[0], 9);
    EXPECT_EQ(KR_ReadaBlock(0, 143, 16, out), 1);
    EXPECT_EQ(Bytes(out + 6, out + 10), H("FF078069"));
    EXPECT_EQ(KR_ReadaBlock(0, 144, 16, out), Refusal(sim::typea::kNotAuthenticated));
}

}  // namespace
}  // namespace kr::test
