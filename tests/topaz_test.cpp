// SPDX-License-Identifier: MIT
// Topaz end to end against the Topaz 512 model: the RID/RALL/byte/segment/block commands, their
// address bytes and echo rules, answer-size bounds, and the sub-code and result rules.
#include <functional>

#include "card_topaz.h"
#include "iso14443a.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using Tag = sim::TopazCard;

// The UID given to the simulated card in SetUp. The full seven bytes are read from the tag's
// memory or scripted into replies, while commands carry only the first four, kUid4, as the last
// bytes of their payload.
const Bytes kUid = H("11 22 33 44 55 66 77");
const Bytes kUid4 = H("11 22 33 44");
constexpr int kNoTag = sim::topaz::kNoTag;  // a positive status comes back as it is

// Each test starts with one Topaz 512 model in the field. Calls are answered by that model unless
// AnswerOnce has scripted the next 0xC0 reply, which lets a test send answers the model would not
// give. The request is recorded in both cases, so LastPayload can be checked either way.
class TopazTest : public SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        auto card = sim::MakeCard("topaz512", "uid=11223344556677");
        ASSERT_NE(card, nullptr);
        // The raw pointer has to be taken here because the next line hands ownership of the card
        // to the reader. It stays usable only as long as the card remains in the field.
        tag = dynamic_cast<Tag*>(card.get());
        reader.AddCard(std::move(card));
    }
    // The reader's next reply: status 0, the sub-code echo, then the tag's answer.
    void AnswerOnce(const Bytes& answer) { ReplyOnce(0xC0, 0x00, H("00") + answer); }
    // Builds the expected payload of a 0xC0 command: the fixed bytes 00 05, the Topaz command
    // byte, then its arguments. Reading block 0x0E, byte 3 gives 00 05 01 73 00 11 22 33 44.
    static Bytes Request(uint8_t command, const Bytes& args) {
        return H("00 05") + Bytes{command} + args;
    }
    // Returns a copy of one 8-byte block, so a comparison uses the model's memory as it was at the
    // time of the call.
    Bytes Block(int b) { return Bytes(tag->Memory(b).begin(), tag->Memory(b).end()); }
    Tag* tag = nullptr;
};

// The first call is answered by the model, the later ones by scripted replies of seven, eight and
// no UID bytes. The UID length is not fixed: it is whatever follows HR0 and HR1, within the limit
// of seven.
TEST_F(TopazTest, ReadUidSendsRidAndSplitsTheHeaderFromTheUid) {
    unsigned char hr0 = 0xCC, hr1 = 0xCC;
    int length = -1;
    Canary uid(16);
    ASSERT_EQ(KR_TOPAZ_ReadUID(0, &hr0, &hr1, &length, uid.data()), 1);
    EXPECT_EQ(LastCommand(), 0xC0);
    EXPECT_EQ(LastPayload(), H("00 05 78 00 00 00 00 00 00"));
    EXPECT_EQ(hr0, 0x12);
    EXPECT_EQ(hr1, 0x4C);
    EXPECT_EQ(length, 4);  // RID carries UID0-UID3
    EXPECT_EQ(uid.Written(4), kUid4);
    EXPECT_TRUE(uid.UntouchedFrom(4));

    // Up to 7 UID bytes are taken; an eighth makes the answer malformed.
    AnswerOnce(H("12 4C") + kUid);
    ASSERT_EQ(KR_TOPAZ_ReadUID(0, &hr0, &hr1, &length, uid.data()), 1);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(uid.Written(7), kUid);
    Canary fresh(16);
    // The successful reads above left 0x12, 0x4C and 7 in these variables. They need their markers
    // back, or the checks after the two malformed answers could not tell an untouched output from
    // an old one.
    hr0 = hr1 = 0xCC;
    length = -1;
    AnswerOnce(H("12 4C") + kUid + H("88"));
    EXPECT_EQ(KR_TOPAZ_ReadUID(0, &hr0, &hr1, &length, fresh.data()), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
    AnswerOnce(H("12"));  // no HR1
    EXPECT_EQ(KR_TOPAZ_ReadUID(0, &hr0, &hr1, &length, fresh.data()), -1);
    EXPECT_TRUE(fresh.Untouched());
    EXPECT_EQ(hr0, 0xCC);
    EXPECT_EQ(length, -1);
}

TEST_F(TopazTest, ReadAllReturnsTheStaticMemoryAfterTheHeader) {
    tag->Memory(3) = {1, 2, 3, 4, 5, 6, 7, 8};
    Canary data(200);
    int length = -1;
    ASSERT_EQ(KR_TOPAZ_ReadAll(0, kUid4.data(), &length, data.data()), 1);
    // The two zero bytes fill the places where the byte commands put their address and data, so
    // the UID stands at the same offset in both kinds of request.
    EXPECT_EQ(LastPayload(), Request(0x00, H("00 00") + kUid4));
    ASSERT_EQ(length, 120);
    Bytes expected;
    // Fifteen blocks of eight bytes, 0 to 14, make up the 120 bytes. Block 3 was filled with
    // distinct values above, so a shifted or reordered copy would show.
    for (int b = 0; b < 15; ++b) expected = expected + Block(b);
    EXPECT_EQ(data.Written(120), expected);
    EXPECT_TRUE(data.UntouchedFrom(120));

    // More than 120 bytes after HR0 HR1 would overrun the caller's buffer: malformed.
    Canary fresh(200);
    length = -1;
    AnswerOnce(H("12 4C") + Bytes(121, 0xAB));
    EXPECT_EQ(KR_TOPAZ_ReadAll(0, kUid4.data(), &length, fresh.data()), -1);
    AnswerOnce(H("12"));
    EXPECT_EQ(KR_TOPAZ_ReadAll(0, kUid4.data(), &length, fresh.data()), -1);
    EXPECT_TRUE(fresh.Untouched());
    EXPECT_EQ(length, -1);
}

// The address byte is the low five bits of the block shifted left by three, plus the low three
// bits of the byte number. Block 0x0E, byte 3 gives 0x70 + 3 = 0x73. Larger values wrap instead of
// being refused: block 0x20, byte 9 becomes block 0, byte 1, so 0x01, and -1, -1 becomes 0xFF.
TEST_F(TopazTest, ByteAddressesKeepFiveBlockBitsAndThreeByteBits) {
    struct Case {
        int block, byte;
        uint8_t add;
    } cases[] = {{0x0E, 3, 0x73}, {0, 0, 0x00},       {1, 7, 0x0F},  {0x1F, 7, 0xFF},
                 {0x20, 9, 0x01}, {0x0E, 0x0B, 0x73}, {-1, -1, 0xFF}};
    for (const Case& c : cases) {
        unsigned char value = 0xCC;
        // The scripted answer echoes the expected address. A wrongly computed address therefore
        // fails twice: in the echo check inside the export and in the payload comparison below.
        AnswerOnce(Bytes{c.add, 0x5A});
        EXPECT_EQ(KR_TOPAZ_ReadByte(0, kUid4.data(), c.block, c.byte, &value), 1) << c.block;
        EXPECT_EQ(LastPayload(), Request(0x01, Bytes{c.add, 0x00} + kUid4)) << c.block;
        EXPECT_EQ(value, 0x5A);
    }
}

// The address byte is the low two bits of the segment shifted left by four. Segment 5 wraps to 1
// and sends 0x10, and 0xFF wraps to 3 and sends 0x30.
TEST_F(TopazTest, SegmentAddressesKeepTwoBits) {
    struct Case {
        int segment;
        uint8_t adds;
    } cases[] = {{0, 0x00}, {1, 0x10}, {3, 0x30}, {4, 0x00}, {5, 0x10}, {0xFF, 0x30}};
    for (const Case& c : cases) {
        int length = -1;
        Canary data(200);
        ASSERT_EQ(KR_TOPAZ_ReadSegment(0, kUid4.data(), c.segment, &length, data.data()), 1);
        // Eight zero bytes stand where a block write carries its data. The answer is one segment
        // of 16 blocks of 8 bytes, which is the length of 128 checked next.
        EXPECT_EQ(LastPayload(), Request(0x10, Bytes{c.adds} + Bytes(8, 0) + kUid4));
        EXPECT_EQ(length, 128);
        EXPECT_TRUE(data.UntouchedFrom(128));
    }
}

TEST_F(TopazTest, ByteWritesEraseOrSetBitsAndEchoTheByte) {
    unsigned char echo = 0, value = 0;
    // Block 2, byte 5 gives the address 2 x 8 + 5 = 0x15. The steps below build on each other: the
    // value written here is the one the write without erase adds its bits to.
    ASSERT_EQ(KR_TOPAZ_WriteByteAfterErase(0, kUid4.data(), 2, 5, 0x31, &echo), 1);
    EXPECT_EQ(LastPayload(), Request(0x53, H("15 31") + kUid4));
    EXPECT_EQ(echo, 0x31);
    ASSERT_EQ(KR_TOPAZ_WriteByteWithoutErase(0, kUid4.data(), 2, 5, 0x44, &echo), 1);
    EXPECT_EQ(LastPayload(), Request(0x1A, H("15 44") + kUid4));
    // 0x31 | 0x44 = 0x75. The echo is what the byte holds after the write, not the value that was
    // sent, so a caller can't compare it with its own input after a write without erase.
    EXPECT_EQ(echo, 0x75);  // bits only added
    ASSERT_EQ(KR_TOPAZ_ReadByte(0, kUid4.data(), 2, 5, &value), 1);
    EXPECT_EQ(value, 0x75);
    EXPECT_EQ(tag->Memory(2)[5], 0x75);
    // The erase clears the old bits first, so 0x75 becomes 0x02 and not 0x77.
    ASSERT_EQ(KR_TOPAZ_WriteByteAfterErase(0, kUid4.data(), 2, 5, 0x02, &echo), 1);
    EXPECT_EQ(echo, 0x02);
}

TEST_F(TopazTest, BlockCommandsCarryTheBlockNumberAndEightBytes) {
    const Bytes data = H("01 02 04 08 10 20 40 80");
    Canary echo(16);
    ASSERT_EQ(KR_TOPAZ_WriteBlockAfterErase(0, kUid4.data(), 0x21, data.data(), echo.data()), 1);
    // Block commands send the block number as a whole byte. The byte commands would reduce 0x21 to
    // block 1, so blocks above 0x1F can be reached only by block or segment commands.
    EXPECT_EQ(LastPayload(), Request(0x54, H("21") + data + kUid4));
    EXPECT_EQ(echo.Written(8), data);
    EXPECT_TRUE(echo.UntouchedFrom(8));
    EXPECT_EQ(Block(0x21), data);

    const Bytes more = H("F0 00 00 00 00 00 00 01");
    ASSERT_EQ(KR_TOPAZ_WriteBlockWithoutErase(0, kUid4.data(), 0x21, more.data(), echo.data()), 1);
    EXPECT_EQ(LastPayload(), Request(0x1B, H("21") + more + kUid4));
    // Each byte is the OR of the old and the new one: 01 | F0 = F1 at the start and 80 | 01 = 81
    // at the end, with the six between unchanged because zeros add nothing.
    EXPECT_EQ(echo.Written(8), H("F1 02 04 08 10 20 40 81"));

    Canary read(16);
    ASSERT_EQ(KR_TOPAZ_ReadBlock(0, kUid4.data(), 0x21, read.data()), 1);
    EXPECT_EQ(LastPayload(), Request(0x02, H("21") + Bytes(8, 0) + kUid4));
    EXPECT_EQ(read.Written(8), H("F1 02 04 08 10 20 40 81"));
    EXPECT_TRUE(read.UntouchedFrom(8));

    // The segment of block 0x21 holds it at offset 8 x 1.
    int length = 0;
    Canary seg(200);
    // Block 0x21 is 33 = 2 x 16 + 1, so it is the second block of segment 2.
    ASSERT_EQ(KR_TOPAZ_ReadSegment(0, kUid4.data(), 2, &length, seg.data()), 1);
    EXPECT_EQ(Bytes(seg.bytes.begin() + 8, seg.bytes.begin() + 16), Block(0x21));
}

TEST_F(TopazTest, TheTagIgnoresOtherUidsAndLockedOrReadOnlyMemory) {
    unsigned char echo = 0xCC;
    // Differs from the tag's UID in the last byte only, so all four bytes must be compared for the
    // tag to stay silent.
    const Bytes other = H("11 22 33 45");
    EXPECT_EQ(KR_TOPAZ_WriteByteAfterErase(0, other.data(), 2, 0, 0x55, &echo), kNoTag);
    EXPECT_EQ(KR_TOPAZ_WriteByteAfterErase(0, kUid4.data(), 0, 0, 0x55, &echo), kNoTag);  // UID
    // LOCK0 bit 2 locks block 2; lock bits only get set.
    ASSERT_EQ(KR_TOPAZ_WriteByteAfterErase(0, kUid4.data(), 0x0E, 0, 0x04, &echo), 1);
    // Writing 00 with erase succeeds, yet the echo is still 04: the erase has no effect on a lock
    // byte, and block 2 stays locked for the write that follows.
    EXPECT_EQ(KR_TOPAZ_WriteByteAfterErase(0, kUid4.data(), 0x0E, 0, 0x00, &echo), 1);
    EXPECT_EQ(echo, 0x04);
    echo = 0xCC;
    EXPECT_EQ(KR_TOPAZ_WriteByteAfterErase(0, kUid4.data(), 2, 0, 0x55, &echo), kNoTag);
    EXPECT_EQ(echo, 0xCC);
    EXPECT_EQ(tag->Memory(2)[0], 0x00);

    // The field answers Type A search only.
    reader.identity().searchMode = 0x42;
    unsigned char hr0, hr1, uid[8];
    int n;
    EXPECT_EQ(KR_TOPAZ_ReadUID(0, &hr0, &hr1, &n, uid), kNoTag);
}

// The address echo rule for every export that has one; other answers to the byte commands are
// malformed rather than a success with nothing written.
TEST_F(TopazTest, AWrongAddressEchoGivesMinusTwoAndWritesNothing) {
    // The lambdas in the table capture this pointer and block by reference, so both must stay in
    // scope until the loop below has run.
    const uint8_t* u = kUid4.data();
    const Bytes block = Bytes(8, 0x11);
    // One call signature serves all the exports: the output buffer and the length. Exports without
    // a length ignore the second argument, so for them the length check in the loop holds
    // trivially.
    struct Case {
        const char* name;
        Bytes answer;
        int result;
        std::function<int(uint8_t*, int*)> call;
    } cases[] = {
        {"read byte, good", H("73 5A"), 1,
         [&](uint8_t* o, int*) { return KR_TOPAZ_ReadByte(0, u, 0x0E, 3, o); }},
        {"read byte, wrong echo", H("72 5A"), -2,
         [&](uint8_t* o, int*) { return KR_TOPAZ_ReadByte(0, u, 0x0E, 3, o); }},
        {"read byte, three bytes", H("73 5A 00"), -1,
         [&](uint8_t* o, int*) { return KR_TOPAZ_ReadByte(0, u, 0x0E, 3, o); }},
        {"read byte, echo only", H("73"), -1,
         [&](uint8_t* o, int*) { return KR_TOPAZ_ReadByte(0, u, 0x0E, 3, o); }},
        {"write-e, wrong echo", H("74 5A"), -2,
         [&](uint8_t* o, int*) { return KR_TOPAZ_WriteByteAfterErase(0, u, 0x0E, 3, 0x5A, o); }},
        {"write-ne, wrong echo", H("00 5A"), -2,
         [&](uint8_t* o, int*) { return KR_TOPAZ_WriteByteWithoutErase(0, u, 0x0E, 3, 0x5A, o); }},
        {"segment, wrong echo", H("00") + Bytes(128, 1), -2,
         [&](uint8_t* o, int* n) { return KR_TOPAZ_ReadSegment(0, u, 1, n, o); }},
        {"segment, one byte too many", H("10") + Bytes(129, 1), -1,
         [&](uint8_t* o, int* n) { return KR_TOPAZ_ReadSegment(0, u, 1, n, o); }},
        {"segment, no echo", Bytes{}, -1,
         [&](uint8_t* o, int* n) { return KR_TOPAZ_ReadSegment(0, u, 1, n, o); }},
        {"read8, wrong echo", H("04") + block, -2,
         [&](uint8_t* o, int*) { return KR_TOPAZ_ReadBlock(0, u, 5, o); }},
        {"read8, short", H("05") + Bytes(7, 1), -1,
         [&](uint8_t* o, int*) { return KR_TOPAZ_ReadBlock(0, u, 5, o); }},
        {"write-e8, wrong echo", H("06") + block, -2,
         [&](uint8_t* o, int*) { return KR_TOPAZ_WriteBlockAfterErase(0, u, 5, block.data(), o); }},
        {"write-ne8, wrong echo", H("15") + block, -2,
         [&](uint8_t* o, int*) {
             return KR_TOPAZ_WriteBlockWithoutErase(0, u, 5, block.data(), o);
         }},
    };
    for (const Case& c : cases) {
        Canary out(200);
        int length = -7;
        AnswerOnce(c.answer);
        EXPECT_EQ(c.call(out.data(), &length), c.result) << c.name;
        // The one good row proves that the scripted reply and the call fit together. Its answer 73
        // 5A carries the right address, so only 5A reaches the buffer. The remaining rows must
        // leave buffer and length alone and report a malformed reply, whether the result is -1 or
        // -2.
        if (c.result == 1) {
            EXPECT_EQ(out.Written(1), H("5A")) << c.name;
            continue;
        }
        EXPECT_TRUE(out.Untouched()) << c.name;
        EXPECT_EQ(length, -7) << c.name;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED) << c.name;
    }
}

TEST_F(TopazTest, SubcodeEchoAndReaderStatus) {
    unsigned char value = 0xCC;
    // Status 0 with another sub-code first: 0.
    ReplyOnce(0xC0, 0x00, H("10 73 5A"));
    // The sub-code is checked before the address. Here 73 5A would be a good answer, but the 10 in
    // front of it already decides the result, which is 0 and not the -2 of a wrong address.
    EXPECT_EQ(KR_TOPAZ_ReadByte(0, kUid4.data(), 0x0E, 3, &value), 0);
    // Status 0 and no data at all: malformed.
    ReplyOnce(0xC0, 0x00, {});
    EXPECT_EQ(KR_TOPAZ_ReadByte(0, kUid4.data(), 0x0E, 3, &value), -1);
    ReplyOnce(0xC0, 0x85, {});
    // A status is returned as a signed byte: 0x85 is 133, and 133 - 256 = -123. Statuses below
    // 0x80 stay positive, as kNoTag does.
    EXPECT_EQ(KR_TOPAZ_ReadByte(0, kUid4.data(), 0x0E, 3, &value), -123);
    Next(sim::Fault::Kind::Silence);
    EXPECT_EQ(KR_TOPAZ_ReadByte(0, kUid4.data(), 0x0E, 3, &value), -1);
    EXPECT_EQ(value, 0xCC);
}

TEST_F(TopazTest, NullArgumentsAreRefusedBeforeSending) {
    unsigned char b = 0, out[200];
    int n = 0;
    // The count is compared with the one after the calls, which shows that none of them reached
    // the reader. Each call has one null pointer in a different place, among them the UID, the
    // length, the data to write and the echo buffer.
    const size_t before = RequestCount();
    EXPECT_EQ(KR_TOPAZ_ReadUID(0, &b, nullptr, &n, out), -1);
    EXPECT_EQ(KR_TOPAZ_ReadAll(0, nullptr, &n, out), -1);
    EXPECT_EQ(KR_TOPAZ_ReadAll(0, kUid4.data(), nullptr, out), -1);
    EXPECT_EQ(KR_TOPAZ_ReadByte(0, kUid4.data(), 1, 1, nullptr), -1);
    EXPECT_EQ(KR_TOPAZ_ReadSegment(0, kUid4.data(), 1, &n, nullptr), -1);
    EXPECT_EQ(KR_TOPAZ_ReadBlock(0, nullptr, 1, out), -1);
    EXPECT_EQ(KR_TOPAZ_WriteBlockAfterErase(0, kUid4.data(), 1, nullptr, out), -1);
    EXPECT_EQ(KR_TOPAZ_WriteBlockWithoutErase(0, kUid4.data(), 1, out, nullptr), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    EXPECT_EQ(RequestCount(), before);
}

}  // namespace
}  // namespace kr::test
