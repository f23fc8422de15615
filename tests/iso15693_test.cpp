// SPDX-License-Identifier: MIT
// ISO 15693 tags and the ST25DV transfer end to end: the compact requests byte for byte, the
// tag states, locks and the multi-tag inventory against the tag models, the read timeout per
// block, the byte-wide length limits, and the negated status of the transfer.

#include <chrono>
#include <cstdio>
#include <string>

#include "card_iso15693.h"
#include "identity.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;
using sim::VicinityTag;

// Runs the KR_ISO15693 calls and the ST25DV transfer against a simulated reader with tag models in
// its field. A test places its tags, keeps a pointer to a model where it needs one, makes a call
// and then compares four things: the result, the request that reached the reader, the caller's
// buffers and the state of the tag. ReplyOnce and Next alter the reply to come, so they stand
// directly before the call they are meant for. Canary buffers show how far a call wrote, and
// RequestCount shows whether it sent anything at all.
const Bytes kUid = H("5A 4B 3C 2D 1E 01 04 E0");  // the default iso15693 tag
// UIDs are held low byte first, the order in which ISO 15693 sends them, so the fixed E0 comes
// last. Tests that place this tag spell the same bytes in the uid= option; the two must be changed
// together.
const Bytes kUid2 = H("11 22 33 44 55 66 04 E0");
// The UID of the st25dv model when no uid= option is given. The expected replies below rely on
// that default.
const Bytes kStUid = H("1A 2B 3C 4D 5E 24 02 E0");

// A refusal by the tag itself comes back as its error code added to kTagError, which keeps it
// apart from the statuses of the reader.
int TagError(uint8_t code) { return sim::iso15693::kTagError + code; }
// The ISO15693 calls return this value as it is, while KR_ST25DV_Transfer returns it negated.
constexpr int kNoTag = sim::iso15693::kNoTag;

// Every test starts with an empty line-up of its own tags and the reader already searching for ISO
// 15693, so the test bodies only place tags and make calls.
class Iso15693Test : public SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        // In another search mode the tags stay silent and the calls report kNoTag. The assertion
        // is fatal because GoogleTest then skips the test body, which could only fail for the
        // wrong reason.
        ASSERT_EQ(KR_SearchCardModeEx(0, 0x31, 0x00), 1);
    }
    // Builds a tag model from its option string and puts it in the field. The reader owns the card
    // from then on; the returned pointer is borrowed and must not be used after RemoveCards. It is
    // null when the card is not a T.
    template <class T = VicinityTag>
    T* Place(const char* kind = "iso15693", const char* options = "") {
        auto card = sim::MakeCard(kind, options);
        EXPECT_NE(card, nullptr) << kind << ":" << options << " " << sim::CardError();
        // This has to come before the move below, which leaves card empty.
        auto* model = dynamic_cast<T*>(card.get());
        reader.AddCard(std::move(card));
        return model;
    }
    std::string ErrorText() {
        char text[256] = "";
        KR_GetLastErrorText(text, sizeof text);
        return text;
    }
};

TEST_F(Iso15693Test, InventoryGivesTheDsfidAndTheUidOfOneTag) {
    Place("iso15693", "dsfid=0x3E");
    Canary data;
    // No test expects a length of 0xCC, so finding it afterwards proves that the call did not
    // store one.
    unsigned char length = 0xCC;
    EXPECT_EQ(KR_ISO15693_Inventory(0, data.data(), &length), 1);
    EXPECT_EQ(LastCommand(), 0x70);
    EXPECT_EQ(LastPayload(), Bytes{});
    // One DSFID byte and eight UID bytes make 9.
    EXPECT_EQ(length, 9);
    EXPECT_EQ(data.Written(9), H("3E") + kUid);
    EXPECT_TRUE(data.UntouchedFrom(9));
}

TEST_F(Iso15693Test, TheFieldAnswersOnlyInTheIso15693SearchModeWithTheAntennaOn) {
    Place();
    Canary data;
    unsigned char length = 0xCC;
    ASSERT_EQ(KR_SearchCardMode(0, 0x41), 1);
    EXPECT_EQ(KR_ISO15693_Inventory(0, data.data(), &length), kNoTag);
    ASSERT_EQ(KR_SearchCardModeEx(0, 0x31, 0x00), 1);
    // The antenna is switched off in the model directly, without a request, so the search mode set
    // just before stays in force and the antenna is the only cause of the second failure.
    reader.identity().antennaOn = false;
    EXPECT_EQ(KR_ISO15693_Inventory(0, data.data(), &length), kNoTag);
    EXPECT_TRUE(data.Untouched());
    EXPECT_EQ(length, 0xCC);
    reader.identity().antennaOn = true;
    // The same tag answers again, so the two failures came from the mode and the antenna and not
    // from a missing tag.
    EXPECT_EQ(KR_ISO15693_Inventory(0, data.data(), &length), 1);
}

// The flags argument of select is not sent: the UID alone addresses the tag.
TEST_F(Iso15693Test, SelectSendsTheUidWithoutFlagsAndTheSelectFlagThenReachesTheTag) {
    auto* a = Place();
    auto* b = Place("iso15693", "uid=11223344556604E0");
    ASSERT_NE(b, nullptr);
    // Flags of 0x22 are passed, yet the payload below is the eight UID bytes alone.
    EXPECT_EQ(KR_ISO15693_Select(0, 0x22, kUid2.data()), 1);
    EXPECT_EQ(LastCommand(), 0x72);
    EXPECT_EQ(LastPayload(), kUid2);
    EXPECT_EQ(b->state(), VicinityTag::State::Selected);
    EXPECT_EQ(a->state(), VicinityTag::State::Ready);

    // Only this tag gets a marked block, so the data read back tells which of the two answered.
    b->Block(0) = H("B0 B0 B0 B0");
    unsigned char data[16], length = 0;
    // 0x12 is the select flag 0x10 plus the data rate flag 0x02. The UID passed belongs to the
    // other tag, but without the address flag 0x20 it does not choose the tag: the selected one
    // answers.
    EXPECT_EQ(KR_ISO15693_Read(0, 0x12, kUid.data(), 0, 1, data, &length), 1) << "select flag";
    EXPECT_EQ(Bytes(data, data + length), H("B0 B0 B0 B0"));
    // Unaddressed, both tags answer.
    EXPECT_EQ(KR_ISO15693_Read(0, 0x02, kUid.data(), 0, 1, data, &length),
              sim::iso15693::kCollision);

    // Selecting the other tag puts the first back to ready; a tag not in the field is not found.
    EXPECT_EQ(KR_ISO15693_Select(0, 0x00, kUid.data()), 1);
    EXPECT_EQ(a->state(), VicinityTag::State::Selected);
    EXPECT_EQ(b->state(), VicinityTag::State::Ready);
    // This UID belongs to neither of the two placed tags.
    EXPECT_EQ(KR_ISO15693_Select(0, 0x22, kStUid.data()), kNoTag);
}

TEST_F(Iso15693Test, StayQuietAndResetToReady) {
    auto* a = Place();
    auto* b = Place("iso15693", "uid=11223344556604E0");
    EXPECT_EQ(KR_ISO15693_Stay_Quiet(0, kUid.data()), 1);
    EXPECT_EQ(LastCommand(), 0x71);
    EXPECT_EQ(LastPayload(), kUid);
    EXPECT_EQ(a->state(), VicinityTag::State::Quiet);

    // A quiet tag leaves inventory to the others, and still answers addressed requests.
    unsigned char data[1024], length = 0;
    ASSERT_EQ(KR_ISO15693_Inventory(0, data, &length), 1);
    // Byte 0 is the DSFID, so the UID takes bytes 1 to 8.
    EXPECT_EQ(Bytes(data + 1, data + 9), kUid2);
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 0, 1, data, &length), 1);
    EXPECT_EQ(KR_ISO15693_Stay_Quiet(0, kUid2.data()), 1);
    // Both tags are quiet now, and an inventory that nobody answers is a kNoTag result, not a
    // success with length 0.
    EXPECT_EQ(KR_ISO15693_Inventory(0, data, &length), kNoTag);

    // 0x22 holds the address flag 0x20, which is what lets the request reach a quiet tag.
    EXPECT_EQ(KR_ISO15693_Reset_To_Ready(0, 0x22, kUid.data()), 1);
    EXPECT_EQ(LastCommand(), 0x73);
    EXPECT_EQ(LastPayload(), H("22") + kUid);
    EXPECT_EQ(a->state(), VicinityTag::State::Ready);
    EXPECT_EQ(b->state(), VicinityTag::State::Quiet);
    // Unaddressed, it reaches the selected tag but not a quiet one.
    ASSERT_EQ(KR_ISO15693_Select(0, 0x22, kUid.data()), 1);
    // The UID of the quiet tag is passed on purpose: with flags 0x02 it has no effect, and the
    // selected tag is the one that returns to ready.
    EXPECT_EQ(KR_ISO15693_Reset_To_Ready(0, 0x02, kUid2.data()), 1);
    EXPECT_EQ(a->state(), VicinityTag::State::Ready);
    EXPECT_EQ(b->state(), VicinityTag::State::Quiet);
    // The same UID with the address flag set does wake the quiet tag.
    EXPECT_EQ(KR_ISO15693_Reset_To_Ready(0, 0x22, kUid2.data()), 1);
    EXPECT_EQ(b->state(), VicinityTag::State::Ready);
}

TEST_F(Iso15693Test, ReadSendsFlagsUidFirstBlockAndCountAndCopiesTheBlocks) {
    auto* tag = Place();
    // Every block gets a value of its own, 0x10 plus its number, so a read that starts at the
    // wrong block shows: block 2 reads 12 12 12 12.
    for (int b = 0; b < tag->Blocks(); ++b)
        tag->Block(b) = Bytes(4, static_cast<uint8_t>(0x10 + b));
    Canary data;
    unsigned char length = 0xCC;
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 2, 3, data.data(), &length), 1);
    EXPECT_EQ(LastCommand(), 0x74);
    EXPECT_EQ(LastPayload(), H("22") + kUid + H("02 03"));
    // Three blocks of 4 bytes each.
    EXPECT_EQ(length, 12);
    EXPECT_EQ(data.Written(12), H("12121212 13131313 14141414"));
    EXPECT_TRUE(data.UntouchedFrom(12));

    // Past the last block the tag answers with an error; nothing is written.
    Canary none;
    // Set back to the marker, since the 12 of the first read would hide whether the failing call
    // touched it.
    length = 0xCC;
    // The default tag has blocks 0 to 27. Two blocks from 27 also ask for 28, and the whole read
    // fails: block 27 is not handed over as a partial result.
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 27, 2, none.data(), &length),
              TagError(sim::iso15693::kErrNoBlock));
    EXPECT_TRUE(none.Untouched());
    EXPECT_EQ(length, 0xCC);
}

// 20 s per block asked: a reply 700 ms late still counts for one block, where the 100 ms of the
// other commands has long run out. A block count of 0 waits no time at all.
TEST_F(Iso15693Test, ReadWaitsTwentySecondsPerBlock) {
    Place();
    unsigned char data[1024], length = 0;
    // 700 ms lies far inside the 20 s of a one-block read.
    Next(Kind::Delay, 700);
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 0, 1, data, &length), 1);
    EXPECT_EQ(length, 4);

    // The same delay is too long for a command with the 100 ms wait. The error text names the
    // wait, so the test checks the limit that was used and not just the failure.
    Next(Kind::Delay, 700);
    EXPECT_EQ(KR_ISO15693_Get_System_Information(0, 0x22, kUid.data(), data, &length), -1);
    EXPECT_NE(ErrorText().find("within 100 ms"), std::string::npos) << ErrorText();
    // The call gave up after about 100 ms, so its reply is still some 600 ms away. A shorter pause
    // would let that reply arrive during the next call.
    usleep(800 * 1000);  // let the late reply pass

    // With no reply at all, the result cannot depend on whether an answer beats a wait of 0 blocks
    // x 20 s = 0 ms.
    Next(Kind::Silence);
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 0, 0, data, &length), -1);
    EXPECT_NE(ErrorText().find("within 0 ms"), std::string::npos) << ErrorText();
}

TEST_F(Iso15693Test, WriteCarriesAtMostNinetyDataBytes) {
    auto* tag = Place();
    const Bytes four = H("DE AD BE EF");
    EXPECT_EQ(KR_ISO15693_Write(0, 0x22, kUid.data(), 5, 4, four.data()), 1);
    EXPECT_EQ(LastCommand(), 0x75);
    EXPECT_EQ(LastPayload(), H("22") + kUid + H("05") + four);
    // Flags 1, UID 8, block number 1 and data 4 make 14 bytes.
    EXPECT_EQ(LastPayload().size(), 14u);
    EXPECT_EQ(tag->Block(5), four);

    // 90 bytes fill the 100-byte payload (the 4-byte block refuses them); 91 never leave.
    const Bytes big(91, 0x5A);
    // The ten bytes before the data plus 90 give the 100 checked below. The result is the reader's
    // status, which shows that this request did go out.
    EXPECT_EQ(KR_ISO15693_Write(0, 0x22, kUid.data(), 6, 90, big.data()), sim::kStatusBadParameter);
    EXPECT_EQ(LastPayload().size(), 100u);
    // Counted after the 90-byte request, so the three calls that follow must add nothing.
    const size_t sent = RequestCount();
    EXPECT_EQ(KR_ISO15693_Write(0, 0x22, kUid.data(), 6, 91, big.data()), -1);
    EXPECT_EQ(KR_ISO15693_Write(0, 0x22, kUid.data(), 6, -1, big.data()), -1);
    EXPECT_EQ(KR_ISO15693_Write(0, 0x22, kUid.data(), 6, 4, nullptr), -1);
    EXPECT_EQ(RequestCount(), sent);
    // Neither the refused 90 bytes nor the calls that were never sent changed the block.
    EXPECT_EQ(tag->Block(6), Bytes(4, 0));
}

TEST_F(Iso15693Test, MultiWriteOf255BytesSendsA266BytePayload) {
    // 255 does not divide by 4, so the tag gets 5-byte blocks: 51 x 5 = 255.
    auto* tag = Place("iso15693", "blocks=64,size=5");
    Bytes data(255);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(KR_ISO15693_MultiWrite(0, 0x22, kUid.data(), 0, 51, 255, data.data()), 1);
    EXPECT_EQ(LastCommand(), 0x7E);
    // Flags 1, UID 8, first block 1, block count 1 and data 255 make 266 bytes.
    EXPECT_EQ(LastPayload().size(), 266u);
    EXPECT_EQ(LastPayload(), H("22") + kUid + H("00 33") + data);
    EXPECT_EQ(tag->Block(0), H("00 01 02 03 04"));
    // Block 50 starts at byte 50 x 5 = 250, which is 0xFA, so the last block proves that the data
    // arrived whole and in order.
    EXPECT_EQ(tag->Block(50), H("FA FB FC FD FE"));

    // The length argument is one byte: 256 is refused, not cut to 0.
    const size_t sent = RequestCount();
    // A fill unlike the first data, so that a write that got through would show in block 0.
    const Bytes more(256, 0x77);
    EXPECT_EQ(KR_ISO15693_MultiWrite(0, 0x22, kUid.data(), 0, 51, 256, more.data()), -1);
    EXPECT_EQ(RequestCount(), sent);
    EXPECT_EQ(tag->Block(0), H("00 01 02 03 04"));
}

TEST_F(Iso15693Test, MultiWriteStopsAtALockedBlock) {
    auto* tag = Place("iso15693", "lock=2");
    const Bytes data(16, 0xAB);
    // The tag writes block by block and stops at locked block 2. Blocks 0 and 1 keep the new data
    // although the call fails; nothing is rolled back.
    EXPECT_EQ(KR_ISO15693_MultiWrite(0, 0x02, kUid.data(), 0, 4, 16, data.data()),
              TagError(sim::iso15693::kErrLocked));
    EXPECT_EQ(tag->Block(1), Bytes(4, 0xAB));
    EXPECT_EQ(tag->Block(2), Bytes(4, 0x00));
    EXPECT_EQ(tag->Block(3), Bytes(4, 0x00));
}

TEST_F(Iso15693Test, LockBlockAndBlockSecurityStatus) {
    auto* tag = Place();
    EXPECT_EQ(KR_ISO15693_Lock_Block(0, 0x22, kUid.data(), 2), 1);
    EXPECT_EQ(LastCommand(), 0x76);
    EXPECT_EQ(LastPayload(), H("22") + kUid + H("02"));
    EXPECT_TRUE(tag->BlockLocked(2));
    // Locking twice and writing to a locked block give different error codes, so a caller can tell
    // them apart.
    EXPECT_EQ(KR_ISO15693_Lock_Block(0, 0x22, kUid.data(), 2),
              TagError(sim::iso15693::kErrAlreadyLocked));
    const Bytes four(4, 0x01);
    EXPECT_EQ(KR_ISO15693_Write(0, 0x22, kUid.data(), 2, 4, four.data()),
              TagError(sim::iso15693::kErrLocked));

    Canary status;
    unsigned char length = 0xCC;
    EXPECT_EQ(KR_ISO15693_Get_Block_Security(0, 0x22, kUid.data(), 0, 4, status.data(), &length),
              1);
    EXPECT_EQ(LastCommand(), 0x7C);
    EXPECT_EQ(LastPayload(), H("22") + kUid + H("00 04"));
    EXPECT_EQ(length, 4);
    // One byte per block asked, 01 for a locked one; block 2 is the third.
    EXPECT_EQ(status.Written(4), H("00 00 01 00"));
    EXPECT_TRUE(status.UntouchedFrom(4));
}

TEST_F(Iso15693Test, AfiAndDsfidAreWrittenAndLocked) {
    auto* tag = Place();
    // Holds the write and lock functions of one value with their command codes. The member pointer
    // lets the loop read that value in the tag model, so both values go through the same checks.
    struct Case {
        int (*write)(int, int, const unsigned char*, int);
        int (*lock)(int, int, const unsigned char*);
        uint8_t writeCode, lockCode;
        uint8_t VicinityTag::*value;
    } cases[] = {
        {KR_ISO15693_Write_AFI, KR_ISO15693_Lock_AFI, 0x77, 0x78, &VicinityTag::afi},
        {KR_ISO15693_Write_DSFID, KR_ISO15693_Lock_DSFID, 0x79, 0x7A, &VicinityTag::dsfid},
    };
    // The order inside the loop matters: the first write must come before the lock, which stays in
    // force. The second round still succeeds on the same tag, so locking the AFI leaves the DSFID
    // open.
    for (const Case& c : cases) {
        EXPECT_EQ(c.write(0, 0x22, kUid.data(), 0xA5), 1);
        EXPECT_EQ(LastCommand(), c.writeCode);
        EXPECT_EQ(LastPayload(), H("22") + kUid + H("A5"));
        EXPECT_EQ(tag->*c.value, 0xA5);
        EXPECT_EQ(c.lock(0, 0x22, kUid.data()), 1);
        EXPECT_EQ(LastCommand(), c.lockCode);
        EXPECT_EQ(LastPayload(), H("22") + kUid);
        // 0x01 differs from the stored 0xA5, so the last check of the loop would notice a write
        // that was reported as refused but done.
        EXPECT_EQ(c.write(0, 0x22, kUid.data(), 0x01), TagError(sim::iso15693::kErrLocked));
        EXPECT_EQ(c.lock(0, 0x22, kUid.data()), TagError(sim::iso15693::kErrAlreadyLocked));
        EXPECT_EQ(tag->*c.value, 0xA5);
    }
}

TEST_F(Iso15693Test, SystemInformationInItsByteOrder) {
    Place("iso15693", "blocks=64,size=8,ic=0x17,afi=0x02,dsfid=0x03");
    Canary info;
    unsigned char length = 0xCC;
    EXPECT_EQ(KR_ISO15693_Get_System_Information(0, 0x02, kUid.data(), info.data(), &length), 1);
    EXPECT_EQ(LastCommand(), 0x7B);
    EXPECT_EQ(LastPayload(), H("02") + kUid);
    EXPECT_EQ(length, 14);
    // After the information flags and the UID come DSFID 03, AFI 02, the block count less one (64
    // gives 3F), the block size less one (8 gives 07) and the IC reference 17. DSFID and AFI
    // differ so that swapped bytes show.
    EXPECT_EQ(info.Written(14), H("0F") + kUid + H("03 02 3F 07 17"));
    EXPECT_TRUE(info.UntouchedFrom(14));
}

TEST_F(Iso15693Test, MultiInventoryListsEveryTagThatIsNotQuiet) {
    Place("iso15693", "afi=0x01,dsfid=0x0A");
    Place("iso15693", "uid=11223344556604E0,afi=0x02");
    Place<sim::St25dvTag>("st25dv", "afi=0x01");
    Canary data;
    unsigned char length = 0xCC;
    EXPECT_EQ(KR_ISO15693_Multi_Inventory(0, 0x00, 0x00, data.data(), &length), 1);
    EXPECT_EQ(LastCommand(), 0x7D);
    EXPECT_EQ(LastPayload(), H("00 00"));
    // One count byte and three records of 9 bytes, each a DSFID and a UID: 1 + 3 x 9 = 28.
    EXPECT_EQ(length, 28);
    EXPECT_EQ(data.Written(28), H("03") + H("0A") + kUid + H("00") + kUid2 + H("00") + kStUid);
    EXPECT_TRUE(data.UntouchedFrom(28));

    // An AFI of 0 matches every tag, another value only the tags that carry it. In the same way 0
    // for most sets no limit, while 1 stops after the first record.
    struct Case {
        int afi, most;
        Bytes records;
    } cases[] = {
        {0x01, 0, H("02") + H("0A") + kUid + H("00") + kStUid},
        {0x00, 1, H("01") + H("0A") + kUid},
        {0x02, 0, H("01") + H("00") + kUid2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KR_ISO15693_Multi_Inventory(0, c.afi, c.most, data.data(), &length), 1);
        EXPECT_EQ(Bytes(data.data(), data.data() + length), c.records) << c.afi << " " << c.most;
    }
    ASSERT_EQ(KR_ISO15693_Stay_Quiet(0, kUid2.data()), 1);
    // The only tag with AFI 0x02 is quiet now, so the result is kNoTag and not a list with a count
    // of 0.
    EXPECT_EQ(KR_ISO15693_Multi_Inventory(0, 0x02, 0, data.data(), &length), kNoTag);
}

// A reply of more than 255 bytes is copied whole; its length byte holds n modulo 256.
TEST_F(Iso15693Test, ALongReadKeepsItsLengthModulo256) {
    auto* tag = Place("iso15693", "blocks=80");
    tag->Block(63) = H("63 63 63 63");
    Canary data;
    unsigned char length = 0xCC;
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 0, 65, data.data(), &length), 1);
    // 65 blocks x 4 bytes = 260, of which the length byte keeps 4. A caller has to work out the
    // true size from the blocks it asked for.
    EXPECT_EQ(length, 260 - 256);
    // Block 63 lies at 63 x 4 = 252, far beyond the 4 bytes the length speaks of, so finding it
    // proves that the copy did not stop there.
    EXPECT_EQ(Bytes(data.data() + 252, data.data() + 256), H("63 63 63 63"));
    EXPECT_TRUE(data.UntouchedFrom(260));
}

TEST_F(Iso15693Test, StatusesPassThroughAndFailuresWriteNothing) {
    Place();
    // The status is taken as a signed byte: 0x85 is 133 - 256 = -123, and 0xFF becomes -1, the
    // same result as a failed exchange. With 0x01 the result equals success although no data is
    // handed over.
    struct Case {
        const char* what;
        uint8_t status;
        int result;
    } cases[] = {{"0x85", 0x85, -123},
                 {"0xFF", 0xFF, -1},
                 {"0x01, which reads as the success code", 0x01, 1}};
    for (const Case& c : cases) {
        Canary data;
        unsigned char length = 0xCC;
        // The reply carries four data bytes, a full block, so untouched buffers show that the
        // status alone made the call drop them.
        ReplyOnce(0x74, c.status, H("01 02 03 04"));
        EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 0, 1, data.data(), &length), c.result)
            << c.what;
        EXPECT_TRUE(data.Untouched()) << c.what;
        EXPECT_EQ(length, 0xCC) << c.what;
    }
    // Three kinds of damaged reply, all of which end in -1 with both outputs as they were.
    for (Kind k : {Kind::CorruptCheck, Kind::WrongLength, Kind::WrongCommand}) {
        Canary data;
        unsigned char length = 0xCC;
        Next(k);
        EXPECT_EQ(KR_ISO15693_Inventory(0, data.data(), &length), -1);
        EXPECT_TRUE(data.Untouched());
        EXPECT_EQ(length, 0xCC);
        usleep(150 * 1000);
    }
}

TEST_F(Iso15693Test, NullOutputsAndUidsAreRefusedBeforeSending) {
    Place();
    unsigned char data[1024], length = 0;
    // A result of -1 could also come from a failed exchange. Only the unchanged request count
    // proves that the arguments were refused first.
    const size_t before = RequestCount();
    EXPECT_EQ(KR_ISO15693_Inventory(0, nullptr, &length), -1);
    EXPECT_EQ(KR_ISO15693_Inventory(0, data, nullptr), -1);
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, kUid.data(), 0, 1, data, nullptr), -1);
    EXPECT_EQ(KR_ISO15693_Read(0, 0x22, nullptr, 0, 1, data, &length), -1);
    EXPECT_EQ(KR_ISO15693_Get_System_Information(0, 0x02, kUid.data(), nullptr, &length), -1);
    EXPECT_EQ(KR_ISO15693_Get_Block_Security(0, 0x02, kUid.data(), 0, 1, data, nullptr), -1);
    EXPECT_EQ(KR_ISO15693_Multi_Inventory(0, 0, 0, nullptr, &length), -1);
    EXPECT_EQ(KR_ISO15693_Select(0, 0x22, nullptr), -1);
    EXPECT_EQ(KR_ISO15693_Stay_Quiet(0, nullptr), -1);
    EXPECT_EQ(KR_ISO15693_Lock_AFI(0, 0x22, nullptr), -1);
    EXPECT_EQ(KR_ST25DV_Transfer(0, H("02 2B").data(), 2, nullptr, &length), -1);
    EXPECT_EQ(KR_ST25DV_Transfer(0, nullptr, 2, data, &length), -1);
    EXPECT_EQ(RequestCount(), before);
}

// The transfer hands a reader status back negated, taken unsigned.
TEST_F(Iso15693Test, St25dvTransferNegatesTheReaderStatus) {
    Place<sim::St25dvTag>("st25dv");
    const Bytes request = H("02 2B");
    // Unlike the ISO15693 calls, which turn 0x85 into -123, the transfer gives -133. A status of
    // 0x01 yields -1, the same result as the silence tested below.
    struct Case {
        uint8_t status;
        int result;
    } cases[] = {{0x02, -2}, {0x01, -1}, {0x85, -133}, {0xFF, -255}};
    for (const Case& c : cases) {
        Canary response;
        unsigned char length = 0xCC;
        ReplyOnce(0x8F, c.status, H("00 11 22"));
        EXPECT_EQ(KR_ST25DV_Transfer(0, request.data(), 2, response.data(), &length), c.result);
        EXPECT_TRUE(response.Untouched());
        EXPECT_EQ(length, 0xCC);
    }
    Canary response;
    unsigned char length = 0xCC;
    Next(Kind::Silence);
    EXPECT_EQ(KR_ST25DV_Transfer(0, request.data(), 2, response.data(), &length), -1);
    // With the field empty the reader does answer, so the result is its negated status and not the
    // -1 of a missing reply.
    reader.RemoveCards();
    EXPECT_EQ(KR_ST25DV_Transfer(0, request.data(), 2, response.data(), &length), -kNoTag);
    EXPECT_TRUE(response.Untouched());
}

TEST_F(Iso15693Test, St25dvTransferCarriesRawRequestsToTheMailbox) {
    auto* st = Place<sim::St25dvTag>("st25dv");
    Place();  // a tag of another maker ignores the ST commands
    Canary response;
    unsigned char length = 0xCC;
    // Addressed system information: the request goes out unchanged, the answer keeps its flags.
    const Bytes info = H("22 2B") + kStUid;
    EXPECT_EQ(
        KR_ST25DV_Transfer(0, info.data(), static_cast<int>(info.size()), response.data(), &length),
        1);
    EXPECT_EQ(LastCommand(), 0x8F);
    EXPECT_EQ(LastPayload(), info);
    EXPECT_EQ(length, 15);
    // The first 00 is the response flags byte, which the transfer keeps and Get_System_Information
    // leaves out: 15 bytes here against 14 there. 7F and 03 are counts less one, so 128 blocks of
    // 4 bytes.
    EXPECT_EQ(response.Written(15), H("00 0F") + kStUid + H("00 00 7F 03 24"));
    EXPECT_TRUE(response.UntouchedFrom(15));

    // Write a message (length - 1 first), read its length and the message back.
    const Bytes write = H("02 AA 02 03 C0 FF EE 01");
    EXPECT_EQ(KR_ST25DV_Transfer(0, write.data(), static_cast<int>(write.size()), response.data(),
                                 &length),
              1);
    EXPECT_EQ(Bytes(response.data(), response.data() + length), H("00"));
    EXPECT_EQ(st->Mailbox(), H("C0 FF EE 01"));
    const Bytes size = H("02 AB 02");
    EXPECT_EQ(KR_ST25DV_Transfer(0, size.data(), 3, response.data(), &length), 1);
    EXPECT_EQ(Bytes(response.data(), response.data() + length), H("00 03"));
    // Offset 1 and a count less one of 1 ask for two bytes, FF EE. The last byte of the message
    // stays unread, so the mailbox still counts as full for the write that follows.
    const Bytes read = H("02 AC 02 01 01");
    EXPECT_EQ(KR_ST25DV_Transfer(0, read.data(), 5, response.data(), &length), 1);
    EXPECT_EQ(Bytes(response.data(), response.data() + length), H("00 FF EE"));
    // A second message waits until the first is taken: the tag's error answer is data, result 1.
    EXPECT_EQ(KR_ST25DV_Transfer(0, write.data(), static_cast<int>(write.size()), response.data(),
                                 &length),
              1);
    // The first byte is the response flags with the error bit set, the second the tag's error
    // code. Callers must look at it, as the result only says that the exchange worked.
    EXPECT_EQ(Bytes(response.data(), response.data() + length), H("01 0F"));
}

// Password bytes of the ST25DV password commands print as "**"; the wire carries them unchanged.
TEST_F(Iso15693Test, St25dvPasswordsAreMaskedInTheTrace) {
    auto* st = Place<sim::St25dvTag>("st25dv", "pwd1=A1A2A3A4A5A6A7A8");
    // All requests run inside the lambda so that their trace ends up in one string, which is
    // searched afterwards.
    const std::string t = Traced([&] {
        unsigned char response[1024], length = 0;
        const Bytes four = H("0B 0B 0B 0B");
        // Before the password is presented the tag refuses this write. The same write passes at
        // the end of the lambda, which shows that the session made the difference.
        EXPECT_EQ(KR_ISO15693_Write(0, 0x02, kStUid.data(), 1, 4, four.data()),
                  TagError(sim::iso15693::kErrUnknown));
        // The password number 01 follows the UID, and the eight password bytes come last.
        const Bytes present = H("22 B3 02") + kStUid + H("01 A1 A2 A3 A4 A5 A6 A7 A8");
        EXPECT_EQ(KR_ST25DV_Transfer(0, present.data(), static_cast<int>(present.size()), response,
                                     &length),
                  1);
        EXPECT_EQ(Bytes(response, response + length), H("00"));
        EXPECT_EQ(LastPayload(), present);
        EXPECT_TRUE(st->SessionOpen(1));
        // The new password is sent while session 1 is open. This request is unaddressed, so its
        // password starts at another place than in the one above, and the mask has to find both.
        const Bytes change = H("02 B1 02 01 B1 B2 B3 B4 B5 B6 B7 B8");
        EXPECT_EQ(KR_ST25DV_Transfer(0, change.data(), static_cast<int>(change.size()), response,
                                     &length),
                  1);
        EXPECT_EQ(st->Password(1), H("B1 B2 B3 B4 B5 B6 B7 B8"));
        EXPECT_EQ(KR_ISO15693_Write(0, 0x02, kStUid.data(), 1, 4, four.data()), 1);
    });

    // Nine masks follow the password number: eight for the password and one for the byte between
    // it and the closing 03.
    EXPECT_NE(t.find(" 8F 22 B3 02 1A 2B 3C 4D 5E 24 02 E0 01 ** ** ** ** ** ** ** ** ** 03\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(" 8F 02 B1 02 01 ** ** ** ** ** ** ** ** ** 03\n"), std::string::npos) << t;
    // A sample of bytes from both passwords, searched with a space on each side so that only whole
    // printed bytes match. B1 and B3 are left out because they are also the command codes, which
    // the trace does show.
    for (const char* secret : {"A1", "A5", "A8", "B2", "B8"}) {
        EXPECT_EQ(t.find(std::string(" ") + secret + " "), std::string::npos) << secret << "\n"
                                                                              << t;
    }
}

TEST_F(Iso15693Test, TagOptionsAreCheckedByName) {
    // The rows stand on both sides of the limits: 256 blocks and 32 bytes pass, 0 blocks and 33
    // bytes do not. Lock=28 is the first number past the default tag's blocks 0 to 27. The st25dv
    // kind does not take the blocks option.
    struct Case {
        const char* kind;
        const char* options;
        const char* error;  // "" when the options are good
    } cases[] = {
        {"iso15693", "blocks=256,size=32,uid=0102030405060708", ""},
        {"iso15693", "blocks=0", "option blocks=0"},
        {"iso15693", "size=33", "option size=33"},
        {"iso15693", "uid=0102", "option uid=0102"},
        {"iso15693", "lock=28", "option lock=28"},
        {"iso15693", "colour=red", "colour"},
        {"st25dv", "pwd1=0102", "option pwd1=0102"},
        {"st25dv", "blocks=4", "blocks"},
    };
    for (const Case& c : cases) {
        auto card = sim::MakeCard(c.kind, c.options);
        // A card must come back exactly when the row names no error.
        EXPECT_EQ(card != nullptr, *c.error == '\0') << c.kind << ":" << c.options;
        if (*c.error) {
            EXPECT_NE(sim::CardError().find(c.error), std::string::npos) << sim::CardError();
        }
    }
}

}  // namespace
}  // namespace kr::test
