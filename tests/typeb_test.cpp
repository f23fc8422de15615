// SPDX-License-Identifier: MIT
// Type B activation, AT88RF020, ST SR176/SR512/SRIX4K and the ID card number, end to end against
// the simulator's card models.

#include <cstdio>

#include "card_typeb.h"
#include "identity.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;

// These are the values the card models use when a test places them without options, so they serve
// as expected answers. A test that passes its own uid or password option must not rely on them.
const Bytes kPupi = H("3B7C0E91");
const Bytes kAt88Password = H("4154383852463032");
const Bytes kSrUid = H("D0021A4B3C2D1E0F");
// Reader statuses that come back as the result unchanged, because they are positive as signed
// bytes.
constexpr int kNoCard = 0x14;
constexpr int kNotSupported = 0x19;

// Tests place a card, activate it with one of the helpers and then call the exports. ReplyOnce and
// Next change the next reply. Override can instead pick a later one, which is needed when a single
// export sends several commands. The helpers use ASSERT, which on failure leaves only the helper
// and not the calling test.
class TypeBTest : public SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        // Type B cards answer only while the reader searches for Type B, so this must be set
        // before any activation. It has to follow the base SetUp, which prepares the reader.
        reader.identity().searchMode = 0x42;
    }
    // Makes a card from its kind and options and moves it into the reader. The returned pointer
    // doesn't own the card and is no longer valid once RemoveCards has been called. It is null if
    // T does not match the kind.
    template <class T>
    T* Place(const char* kind, const char* options = "") {
        auto card = sim::MakeCard(kind, options);
        EXPECT_NE(card, nullptr) << kind << ": " << sim::CardError();
        auto* model = dynamic_cast<T*>(card.get());
        reader.AddCard(std::move(card));
        return model;
    }
    // Uses mode 0, the plain request. That is enough for a freshly placed card but would not reach
    // a halted one, which needs mode 1.
    void Activate() {
        int n = 0;
        unsigned char answer[1024];
        ASSERT_EQ(KR_TypeB_Request(0, 0, H("00080108").data(), &n, answer), 1);
    }
    // The order matters: the password check needs an activated card, and writes need the password
    // check.
    void OpenAt88() {
        Activate();
        ASSERT_EQ(KR_AT88RF020_Check(0, kAt88Password.data()), 1);
    }
    void SelectTag() {
        unsigned char chip = 0;
        ASSERT_EQ(KR_ST_Active(0, &chip), 1);
    }
    // The fields, as the tests use them, are the command, how many of its replies to let pass
    // first, the status, the data, and whether to stay silent. {0x4D, 2, 0x85, Bytes{}, false}
    // lets two reads through and answers the third with status 0x85.
    void Override(sim::TypeBReplyOverride o) { sim::OverrideReply(reader, std::move(o)); }
    std::vector<uint8_t> Commands() {
        std::vector<uint8_t> out;
        for (const auto& r : reader.Requests()) out.push_back(r.command);
        return out;
    }
};

// ---- Type B activation and the CPU card ----

TEST_F(TypeBTest, ResetSendsTheModeAsAFlagAndReturnsTheWholeAnswer) {
    Place<sim::TypeBCpuCard>("typeb");
    // Only the low byte of the mode counts, and only 0x53 sets the flag: 0x153 is cut to 0x53 and
    // sends 01, while its neighbour 0x52 sends 00.
    struct Case {
        int mode;
        const char* payload;
    } cases[] = {{0x53, "01"}, {0x41, "00"}, {0x00, "00"}, {0x153, "01"}, {0x52, "00"}};
    for (const Case& c : cases) {
        Canary answer(64);
        int length = -7;
        EXPECT_EQ(KR_TypeB_Reset(0, c.mode, &length, answer.data()), 1) << c.mode;
        EXPECT_EQ(LastCommand(), 0x40);
        EXPECT_EQ(LastPayload(), H(c.payload)) << c.mode;
        // ATQB (50, PUPI, application data, protocol info) and the ATTRIB answer.
        ASSERT_EQ(length, 13);
        // 1 + 4 + 4 + 3 + 1 = 13 bytes, the last being the ATTRIB answer. It is 00 here and 08 in
        // the next test, where the caller supplies the parameters.
        EXPECT_EQ(answer.Written(13), H("50 3B7C0E91 00000000 008171 00"));
        EXPECT_TRUE(answer.UntouchedFrom(13));
    }
}

TEST_F(TypeBTest, RequestAndResetExSendTheSameFrame) {
    Place<sim::TypeBCpuCard>("typeb");
    int length = 0;
    Canary answer(64);
    ASSERT_EQ(KR_TypeB_Request(0, 1, H("00080108").data(), &length, answer.data()), 1);
    EXPECT_EQ(LastCommand(), 0x5F);
    EXPECT_EQ(LastPayload(), H("01 00080108"));
    // A copy, because LastRequest will describe the second command by the time the two are
    // compared. Comparing the whole frame also covers the command byte and framing, not just the
    // payload.
    const Bytes wire = reader.LastRequest().wire;
    EXPECT_EQ(length, 13);
    EXPECT_EQ(answer.Written(13), H("50 3B7C0E91 00000000 008171 08"));  // CID 8 from parameter 4

    Canary again(64);
    ASSERT_EQ(KR_TypeB_ResetEx(0, 1, H("00080108").data(), &length, again.data()), 1);
    EXPECT_EQ(reader.LastRequest().wire, wire);
    EXPECT_EQ(again.Written(13), answer.Written(13));
}

TEST_F(TypeBTest, ApdusReachTheActivatedCardUntilItIsHalted) {
    auto* card = Place<sim::TypeBCpuCard>("typeb", "apdu=0084000004/A1B2C3D49000");
    Activate();
    int n = 0;
    Canary response(64);
    // The card option pairs a command with its response as command/response. The response arrives
    // with its status word included, so four data bytes and 90 00 give a length of 6.
    ASSERT_EQ(KR_TypeB_COS(0, 5, H("0084000004").data(), &n, response.data()), 1);
    EXPECT_EQ(LastCommand(), 0x32);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(response.Written(6), H("A1B2C3D4 9000"));
    EXPECT_EQ(card->Received().size(), 1u);

    // Halt names the card by its PUPI: another PUPI finds no card.
    EXPECT_EQ(KR_TypeB_Halt(0, H("01020304").data()), kNoCard);
    // This succeeds only because the halt with the other PUPI just before left the card active.
    // Swapping the two calls would make the first check pass for the wrong reason, as a halted
    // card answers with the same status.
    EXPECT_EQ(KR_TypeB_Halt(0, kPupi.data()), 1);
    EXPECT_EQ(LastCommand(), 0x41);
    EXPECT_EQ(LastPayload(), kPupi);
    EXPECT_EQ(card->state(), sim::TypeBCard::State::Halted);
    Canary untouched(64);
    n = -7;
    EXPECT_EQ(KR_TypeB_COS(0, 5, H("0084000004").data(), &n, untouched.data()), kNoCard);
    EXPECT_TRUE(untouched.Untouched());
    EXPECT_EQ(n, -7);

    // A request (mode 0) passes a halted card by; a wake-up (mode 1) reaches it.
    unsigned char answer[1024];
    EXPECT_EQ(KR_TypeB_Request(0, 0, H("00080108").data(), &n, answer), kNoCard);
    EXPECT_EQ(KR_TypeB_Request(0, 1, H("00080108").data(), &n, answer), 1);
    EXPECT_EQ(KR_TypeB_COS(0, 5, H("0084000004").data(), &n, response.data()), 1);

    // The session ends when the reader searches for Type A cards.
    reader.identity().searchMode = 0x41;
    EXPECT_EQ(KR_TypeB_COS(0, 5, H("0084000004").data(), &n, response.data()), kNoCard);
    EXPECT_EQ(KR_TypeB_Request(0, 1, H("00080108").data(), &n, answer), kNoCard);
}

TEST_F(TypeBTest, NullOutputsAndMissingInputsAreRefusedBeforeSending) {
    Place<sim::TypeBCpuCard>("typeb");
    int n = 0;
    unsigned char buf[1024];
    EXPECT_EQ(KR_TypeB_Reset(0, 0x53, nullptr, buf), -1);
    EXPECT_EQ(KR_TypeB_Request(0, 1, H("00080108").data(), &n, nullptr), -1);
    EXPECT_EQ(KR_TypeB_Request(0, 1, nullptr, &n, buf), -1);
    EXPECT_EQ(KR_TypeB_Halt(0, nullptr), -1);
    EXPECT_EQ(KR_AT88RF020_Check(0, nullptr), -1);
    EXPECT_EQ(KR_AT88RF020_Read(0, 3, nullptr), -1);
    EXPECT_EQ(KR_ST_Active(0, nullptr), -1);
    EXPECT_EQ(KR_SR176_GetUID(0, nullptr), -1);
    EXPECT_EQ(KR_SR512_LockStatus(0, nullptr), -1);
    EXPECT_EQ(KR_SR512_ReadMulti(0, 0, 1, nullptr, buf), -1);
    EXPECT_EQ(KR_SRIX4K_Check(0, nullptr, buf), -1);
    EXPECT_EQ(KR_ChinaIDV2_RequestCardNo(0, nullptr, buf), -1);
    // Placing a card sends nothing and the test never activates it, so the count must still be
    // zero. A helper such as Activate above would break this check.
    EXPECT_EQ(RequestCount(), 0u);
}

// ---- AT88RF020 ----

TEST_F(TypeBTest, At88PasswordGatesWritesLocksAndTheCounter) {
    auto* card = Place<sim::At88rf020Card>("at88rf020");
    Activate();
    const Bytes page = H("0102030405060708");
    // The steps run from no password, through a wrong one, to the right one, because once the
    // check has succeeded the 0x16 refusal can no longer be seen in this session.
    EXPECT_EQ(KR_AT88RF020_Write(0, 5, page.data()), 0x16) << "no password check yet";
    EXPECT_EQ(KR_AT88RF020_Check(0, H("0000000000000000").data()), 0x15);
    EXPECT_EQ(LastCommand(), 0x42);
    ASSERT_EQ(KR_AT88RF020_Check(0, kAt88Password.data()), 1);
    EXPECT_EQ(LastPayload(), kAt88Password);

    ASSERT_EQ(KR_AT88RF020_Write(0, 5, page.data()), 1);
    EXPECT_EQ(LastCommand(), 0x44);
    EXPECT_EQ(LastPayload(), H("05") + page);
    Canary data(16);
    ASSERT_EQ(KR_AT88RF020_Read(0, 5, data.data()), 1);
    EXPECT_EQ(LastPayload(), H("05"));
    EXPECT_EQ(data.Written(8), page);
    EXPECT_TRUE(data.UntouchedFrom(8));

    // Lock bit 5 of byte 0 protects page 5; the other pages stay writable.
    ASSERT_EQ(KR_AT88RF020_Lock(0, H("20000000").data()), 1);
    EXPECT_EQ(LastCommand(), 0x45);
    EXPECT_EQ(LastPayload(), H("20000000"));
    EXPECT_EQ(KR_AT88RF020_Write(0, 5, page.data()), 0x17);
    EXPECT_EQ(KR_AT88RF020_Write(0, 6, page.data()), 1);

    ASSERT_EQ(KR_AT88RF020_Count(0, H("A1A2A3A4A5A6").data()), 1);
    EXPECT_EQ(LastCommand(), 0x46);
    EXPECT_EQ(LastPayload(), H("A1A2A3A4A5A6"));
    EXPECT_EQ(card->counter(), 1);
    ASSERT_EQ(KR_AT88RF020_Read(0, 2, data.data()), 1);
    // Page 2 holds the counter in its first two bytes, high byte first, and the six bytes sent
    // with the count command after it. One count on a new card gives 00 01.
    EXPECT_EQ(data.Written(8), H("0001 A1A2A3A4A5A6"));

    // Deselect ends the session: the card must be activated and checked again.
    ASSERT_EQ(KR_AT88RF020_DeSel(0), 1);
    EXPECT_EQ(LastCommand(), 0x47);
    EXPECT_TRUE(LastPayload().empty());
    // The refusal is now the missing card and not the 0x16 of a missing password: the session is
    // gone altogether, and the password state with it.
    EXPECT_EQ(KR_AT88RF020_Write(0, 6, page.data()), kNoCard);
    EXPECT_FALSE(card->authenticated());
}

TEST_F(TypeBTest, At88MultiPageReadAndWrite) {
    Place<sim::At88rf020Card>("at88rf020");
    OpenAt88();
    const Bytes pages = H("1111111111111111 2222222222222222");
    // Two pages of eight bytes make the length of 16. The positive result is the number of pages
    // written, so a caller has to compare it with the count asked for and not with 1.
    ASSERT_EQ(KR_AT88RF020_WriteMulti(0, 3, 2, 16, pages.data()), 2);  // d[0]: pages written
    EXPECT_EQ(LastCommand(), 0x49);
    EXPECT_EQ(LastPayload(), H("03 02") + pages);

    Canary data(64);
    int length = -7;
    EXPECT_EQ(KR_AT88RF020_ReadMulti(0, 3, 2, &length, data.data()), 2);
    EXPECT_EQ(LastCommand(), 0x48);
    EXPECT_EQ(LastPayload(), H("03 02"));
    EXPECT_EQ(length, 16);
    EXPECT_EQ(data.Written(16), pages);
    EXPECT_TRUE(data.UntouchedFrom(16));

    // The range runs off the card's end: the first reply byte says how far it got.
    EXPECT_EQ(KR_AT88RF020_ReadMulti(0, 31, 3, &length, data.data()), 1);
    EXPECT_EQ(length, 8);
}

TEST_F(TypeBTest, ReadsWithoutALengthRefuseRepliesLongerThanTheTagGives) {
    // These exports have no length output, so a caller can't learn that more bytes came than its
    // buffer holds. The limit is therefore the exact size of the item. No card is placed, because
    // every reply is scripted.
    struct Case {
        const char* name;
        uint8_t command;
        size_t most;
        std::function<int(unsigned char*)> call;
    } cases[] = {
        {"AT88RF020 page", 0x43, 8, [](unsigned char* d) { return KR_AT88RF020_Read(0, 3, d); }},
        {"SR176 block", 0x4D, 2, [](unsigned char* d) { return KR_SR176_Read(0, 4, d); }},
        {"SR512 block", 0x53, 4, [](unsigned char* d) { return KR_SR512_Read(0, 4, d); }},
        {"SR512 UID", 0x56, 8, [](unsigned char* d) { return KR_SR512_GetUID(0, d); }},
        {"SRIX4K check", 0x55, 3,
         [](unsigned char* d) { return KR_SRIX4K_Check(0, H("010203040506").data(), d); }},
    };
    for (const Case& c : cases) {
        Canary out(32);
        // One byte more than the limit must be refused whole, with nothing copied. The second
        // reply below has exactly the limit and must pass, which pins the bound from both sides.
        ReplyOnce(c.command, 0x00, Bytes(c.most + 1, 0x5A));
        EXPECT_EQ(c.call(out.data()), -1) << c.name;
        EXPECT_EQ(KR_GetLastError(), 3) << c.name;  // malformed
        EXPECT_TRUE(out.Untouched()) << c.name;
        ReplyOnce(c.command, 0x00, Bytes(c.most, 0x5A));
        EXPECT_EQ(c.call(out.data()), 1) << c.name;
        EXPECT_EQ(out.Written(c.most), Bytes(c.most, 0x5A)) << c.name;
        EXPECT_TRUE(out.UntouchedFrom(c.most)) << c.name;
        // A reader status leaves the buffer as it was.
        Canary refused(32);
        ReplyOnce(c.command, 0x85, {});
        EXPECT_EQ(c.call(refused.data()), -123) << c.name;
        EXPECT_TRUE(refused.Untouched()) << c.name;
    }
}

TEST_F(TypeBTest, MultiBlockCommandsWaitCountTimes100ms) {
    Place<sim::Sr512Tag>("sr512");
    SelectTag();
    int length = 0;
    unsigned char data[1024];
    // 150 ms is past the wait of one block, within the wait of four.
    Next(Kind::Delay, 150);
    // The wait is the count times 100 ms. For one block that is 100 ms, which a delay of 150 ms
    // exceeds; for four blocks it is 400 ms, and the same delay is harmless.
    EXPECT_EQ(KR_SR512_ReadMulti(0, 0, 1, &length, data), -1);
    EXPECT_EQ(KR_GetLastError(), 2);  // no reply
    usleep(200000);                   // let the late reply pass before the next command
    Next(Kind::Delay, 150);
    EXPECT_EQ(KR_SR512_ReadMulti(0, 0, 4, &length, data), 4);
    EXPECT_EQ(length, 16);
    Next(Kind::Delay, 150);
    // The same rule for a multi-block write: the count of 1 sets the wait, not the two data bytes.
    EXPECT_EQ(KR_SR176_WriteMulti(0, 4, 1, 2, H("0102").data()), -1);
    // Lets the late reply go by before the test is taken down.
    usleep(200000);
}

TEST_F(TypeBTest, MultiBlockEdges) {
    Place<sim::At88rf020Card>("at88rf020");
    OpenAt88();
    // Taken after OpenAt88, whose two commands would otherwise be counted as sent by the refused
    // calls below.
    const size_t sent = RequestCount();
    const Bytes big(99, 0x11);
    // 98 data bytes fit the payload after the first block and count; 99 are refused unsent.
    EXPECT_EQ(KR_AT88RF020_WriteMulti(0, 3, 12, 99, big.data()), -1);
    EXPECT_EQ(KR_SR176_WriteMulti(0, 3, 12, 99, big.data()), -1);
    EXPECT_EQ(KR_SR512_WriteMulti(0, 3, 12, 99, big.data()), -1);
    EXPECT_EQ(KR_SR512_WriteMulti(0, 3, 12, -1, big.data()), -1);
    EXPECT_EQ(RequestCount(), sent);
    // 98 bytes go out, with the block number and count making a payload of 100. The refusal 0x02
    // then comes as a reply status, because 98 is not a multiple of the page size of 8. Only the
    // size limit is applied before sending.
    EXPECT_EQ(KR_AT88RF020_WriteMulti(0, 3, 12, 98, big.data()), 0x02);  // not whole pages
    EXPECT_EQ(LastPayload().size(), 100u);

    // A status-0 reply without the result byte is malformed.
    int length = -7;
    Canary data(16);
    // The same rule for the three multi-block reads: AT88RF020 with 0x48, SR176 with 0x51 and
    // SR512 with 0x58. The empty reply has status 0, so without this check it could pass for a
    // successful read of nothing.
    for (uint8_t command : {0x48, 0x51, 0x58}) {
        ReplyOnce(command, 0x00, {});
        const int r = command == 0x48   ? KR_AT88RF020_ReadMulti(0, 3, 1, &length, data.data())
                      : command == 0x51 ? KR_SR176_ReadMulti(0, 3, 1, &length, data.data())
                                        : KR_SR512_ReadMulti(0, 3, 1, &length, data.data());
        EXPECT_EQ(r, -1) << int(command);
    }
    for (uint8_t command : {0x49, 0x52, 0x59}) {
        ReplyOnce(command, 0x00, {});
        const int r = command == 0x49   ? KR_AT88RF020_WriteMulti(0, 3, 1, 8, big.data())
                      : command == 0x52 ? KR_SR176_WriteMulti(0, 3, 1, 2, big.data())
                                        : KR_SR512_WriteMulti(0, 3, 1, 4, big.data());
        EXPECT_EQ(r, -1) << int(command);
    }
    // Checked once for all three reads, which share these outputs. It has to come before the next
    // call, because that one does set the length.
    EXPECT_EQ(length, -7);
    EXPECT_TRUE(data.Untouched());
    // The result byte alone: no data, length 0; the result is the byte as 0..255.
    ReplyOnce(0x51, 0x00, H("C8"));
    // C8 is 200. As a status the same byte would be read as signed and come back as -56, so the
    // result byte and the status must not go through the same conversion.
    EXPECT_EQ(KR_SR176_ReadMulti(0, 3, 1, &length, data.data()), 200);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(data.Untouched());
}

TEST_F(TypeBTest, At88PasswordIsMaskedInTheTrace) {
    Place<sim::At88rf020Card>("at88rf020", "paqjjglk=N8A6M2F2L5J5B4C2");
    Activate();
    // The password sent must be the one given to the card, as the call is expected to succeed
    // while it is being traced.
    const std::string t =
        Traced([&] { EXPECT_EQ(KR_AT88RF020_Check(0, H("A0157E53EA289B9A").data()), 1); });
    // Nine bytes are masked for a password of eight: the byte that follows the password is hidden
    // as well. The command 42 and the closing 03 stay readable.
    EXPECT_NE(t.find(" 42 ** ** ** ** ** ** ** ** ** 03\n"), std::string::npos) << t;
    for (const char* b : {"A0", "A3", "A7"})
        EXPECT_EQ(t.find(std::string(" ") + b + " "), std::string::npos) << b << "\n" << t;
}

// ---- ST SR176 ----

TEST_F(TypeBTest, StActivationGivesTheChipIdAndDeactivationEndsIt) {
    Place<sim::Sr176Tag>("sr176", "chip=0x3A");
    unsigned char chip = 0xCC;
    ASSERT_EQ(KR_ST_Active(0, &chip), 1);
    EXPECT_EQ(LastCommand(), 0x4B);
    EXPECT_TRUE(LastPayload().empty());
    EXPECT_EQ(chip, 0x3A);
    ASSERT_EQ(KR_ST_DeActive(0), 1);
    EXPECT_EQ(LastCommand(), 0x4C);
    unsigned char block[2];
    // The tag is still in the field but no longer selected, so a read gets the same status as an
    // empty field.
    EXPECT_EQ(KR_SR176_Read(0, 4, block), kNoCard);

    // A chip ID reply without its byte is malformed.
    chip = 0xCC;
    // Status 0 alone is not enough for success. Returning 1 here would leave the caller with an
    // unset chip ID.
    ReplyOnce(0x4B, 0x00, {});
    EXPECT_EQ(KR_ST_Active(0, &chip), -1);
    EXPECT_EQ(chip, 0xCC);
    // No tag in a Type A field.
    reader.identity().searchMode = 0x41;
    EXPECT_EQ(KR_ST_Active(0, &chip), kNoCard);
}

TEST_F(TypeBTest, Sr176UidComesFromBlocks3To0) {
    Place<sim::Sr176Tag>("sr176", "uid=D002AABBCCDDEEFF");
    SelectTag();
    // Drops the selection command from the log, so that it holds only what the UID read sends.
    reader.ClearRequests();
    Canary uid(16);
    ASSERT_EQ(KR_SR176_GetUID(0, uid.data()), 1);
    const auto log = reader.Requests();
    ASSERT_EQ(log.size(), 4u);
    // The UID is put together from four reads of two bytes, highest block first. Block 3 supplies
    // D0 02, the first two bytes of the result, and block 0 supplies EE FF, the last two.
    const char* blocks[] = {"03", "02", "01", "00"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].command, 0x4D);
        EXPECT_EQ(log[i].payload, H(blocks[i]));
    }
    EXPECT_EQ(uid.Written(8), H("D002AABBCCDDEEFF"));
    EXPECT_TRUE(uid.UntouchedFrom(8));
}

TEST_F(TypeBTest, Sr176UidStopsAtTheFirstNegativeResultOnly) {
    Place<sim::Sr176Tag>("sr176", "uid=D002AABBCCDDEEFF");
    SelectTag();
    // The second read gets no answer: no further read, -1.
    reader.ClearRequests();
    // Lets the first read pass and silences the second. Two recorded requests then prove that the
    // loop ended there and did not go on to blocks 1 and 0.
    Override({0x4D, 1, std::nullopt, std::nullopt, true});
    Canary uid(16);
    EXPECT_EQ(KR_SR176_GetUID(0, uid.data()), -1);
    EXPECT_EQ(RequestCount(), 2u);

    // A status 0x85 (negative) on the third read stops it too.
    reader.ClearRequests();
    Override({0x4D, 2, 0x85, Bytes{}, false});
    EXPECT_EQ(KR_SR176_GetUID(0, uid.data()), -123);
    EXPECT_EQ(RequestCount(), 3u);

    // A positive status on the first read does not: the other three blocks are read, the result
    // is the last read's, and the first block's bytes keep what they held.
    reader.ClearRequests();
    // 0x05 is positive and so does not end the loop. The result of 1 hides that block 3 was never
    // delivered: the first two bytes still hold the CC the buffer was filled with.
    Override({0x4D, 0, 0x05, Bytes{}, false});
    Canary fresh(16);
    EXPECT_EQ(KR_SR176_GetUID(0, fresh.data()), 1);
    EXPECT_EQ(RequestCount(), 4u);
    EXPECT_EQ(fresh.Written(8), H("CCCC AABBCCDDEEFF"));

    // A positive status on the last read is the result.
    Override({0x4D, 3, 0x05, Bytes{}, false});
    EXPECT_EQ(KR_SR176_GetUID(0, fresh.data()), 5);
}

TEST_F(TypeBTest, Sr176BlocksAndLock) {
    auto* tag = Place<sim::Sr176Tag>("sr176");
    SelectTag();
    ASSERT_EQ(KR_SR176_Write(0, 4, H("ABCD").data()), 1);
    EXPECT_EQ(LastCommand(), 0x4E);
    EXPECT_EQ(LastPayload(), H("04 ABCD"));
    Canary block(8);
    ASSERT_EQ(KR_SR176_Read(0, 4, block.data()), 1);
    EXPECT_EQ(block.Written(2), H("ABCD"));
    EXPECT_TRUE(block.UntouchedFrom(2));
    // Shown before any lock is set, so 0x17 here comes from the block itself and not from the lock
    // byte.
    EXPECT_EQ(KR_SR176_Write(0, 1, H("0000").data()), 0x17) << "UID blocks are read-only";

    unsigned char status = 0xCC;
    ASSERT_EQ(KR_SR176_LockStatus(0, &status), 1);
    EXPECT_EQ(LastCommand(), 0x50);
    EXPECT_EQ(status, 0x00);
    ASSERT_EQ(KR_SR176_Lock(0, 0x104), 1);  // low 8 bits: bit 2 locks blocks 4 and 5
    EXPECT_EQ(LastCommand(), 0x4F);
    EXPECT_EQ(LastPayload(), H("04"));
    EXPECT_EQ(tag->LockByte(), 0x04);
    ASSERT_EQ(KR_SR176_LockStatus(0, &status), 1);
    EXPECT_EQ(status, 0x04);
    // Each lock bit covers two blocks, bit n covering 2n and 2n + 1. Bit 2 refuses block 5, while
    // block 6 belongs to bit 3 and can still be written.
    EXPECT_EQ(KR_SR176_Write(0, 5, H("0102").data()), 0x17);
    EXPECT_EQ(KR_SR176_Write(0, 6, H("0102").data()), 1);

    status = 0xCC;
    ReplyOnce(0x50, 0x00, {});
    EXPECT_EQ(KR_SR176_LockStatus(0, &status), -1);
    EXPECT_EQ(status, 0xCC);

    // Four blocks from block 0: the count leads the reply, then 8 bytes (the first multi edge).
    int length = 0;
    Canary data(32);
    ASSERT_EQ(KR_SR176_ReadMulti(0, 0, 4, &length, data.data()), 4);
    EXPECT_EQ(LastCommand(), 0x51);
    EXPECT_EQ(LastPayload(), H("00 04"));
    EXPECT_EQ(length, 8);
    // The blocks come in ascending order, so the UID appears with its block order reversed: block
    // 0 holds its last two bytes, 1E 0F, and block 3 its first two, D0 02.
    EXPECT_EQ(data.Written(8), H("1E0F 3C2D 1A4B D002"));
    // The arguments are first block, block count and byte length: two blocks of two bytes make 4.
    // The length itself isn't sent, only 06 02 and the data.
    EXPECT_EQ(KR_SR176_WriteMulti(0, 6, 2, 4, H("01020304").data()), 2);
    EXPECT_EQ(LastCommand(), 0x52);
    EXPECT_EQ(LastPayload(), H("06 02 01020304"));
}

// ---- ST SR512 / SRIX4K ----

TEST_F(TypeBTest, Sr512WriteCarriesASixthByteOf00) {
    Place<sim::Sr512Tag>("sr512");
    SelectTag();
    ASSERT_EQ(KR_SR512_Write(0, 7, H("11223344").data()), 1);
    EXPECT_EQ(LastCommand(), 0x54);
    // The block number, the four data bytes and a closing 00 that the caller does not supply. The
    // multi-block write below sends no such byte.
    EXPECT_EQ(LastPayload(), H("07 11223344 00"));
    Canary block(8);
    ASSERT_EQ(KR_SR512_Read(0, 7, block.data()), 1);
    EXPECT_EQ(LastCommand(), 0x53);
    EXPECT_EQ(LastPayload(), H("07"));
    EXPECT_EQ(block.Written(4), H("11223344"));
    EXPECT_TRUE(block.UntouchedFrom(4));
    // Block numbers count from 0, so 16 is the first one outside. The status comes from the tag's
    // side; the export sends the number without checking it.
    EXPECT_EQ(KR_SR512_Read(0, 16, block.data()), 0x1B) << "past the SR512's 16 blocks";

    Canary uid(16);
    ASSERT_EQ(KR_SR512_GetUID(0, uid.data()), 1);
    EXPECT_EQ(LastCommand(), 0x56);
    EXPECT_EQ(uid.Written(8), kSrUid);
    EXPECT_TRUE(uid.UntouchedFrom(8));

    int length = 0;
    Canary data(16);
    ASSERT_EQ(KR_SR512_WriteMulti(0, 8, 2, 8, H("AAAAAAAA BBBBBBBB").data()), 2);
    EXPECT_EQ(LastPayload(), H("08 02 AAAAAAAA BBBBBBBB"));
    ASSERT_EQ(KR_SR512_ReadMulti(0, 8, 2, &length, data.data()), 2);
    EXPECT_EQ(LastPayload(), H("08 02"));
    EXPECT_EQ(length, 8);
    EXPECT_EQ(data.Written(8), H("AAAAAAAA BBBBBBBB"));
}

TEST_F(TypeBTest, Sr512LockSendsTwoFlagsAndTheStatusComesFromBlockFF) {
    // Bit 8 or bit 15 of the value sets both flags, bit 0 only the second, and bit 16 is ignored,
    // so 0x10000 locks nothing although it isn't zero. In the status, the second byte stands for
    // blocks 0 to 7.
    struct Case {
        int value;
        const char* payload;
        const char* status;  // lock bytes of block 0xFF afterwards
    } cases[] = {{0x0100, "01 01", "FFFF"},
                 {0x0001, "00 01", "00FF"},
                 {0x0000, "00 00", "0000"},
                 {0x10000, "00 00", "0000"},
                 {0x8000, "01 01", "FFFF"}};
    for (const Case& c : cases) {
        // Each case needs a new tag. The first one locks everything, and on the same tag the
        // expected 00FF of the second case could not appear.
        reader.RemoveCards();
        Place<sim::Sr512Tag>("srix4k");
        SelectTag();
        ASSERT_EQ(KR_SR512_Lock(0, c.value), 1) << c.value;
        EXPECT_EQ(LastCommand(), 0x57);
        EXPECT_EQ(LastPayload(), H(c.payload)) << c.value;
        Canary status(4);
        // Lock status is an ordinary block read, command 0x53 on block FF, of which only two of
        // the four bytes are handed out. A buffer of two bytes is enough for the caller.
        ASSERT_EQ(KR_SR512_LockStatus(0, status.data()), 1);
        EXPECT_EQ(LastCommand(), 0x53);
        EXPECT_EQ(LastPayload(), H("FF"));
        EXPECT_EQ(status.Written(2), H(c.status)) << c.value;
        EXPECT_TRUE(status.UntouchedFrom(2));
    }
    // Locked blocks refuse writes; the lower flag locks blocks 0-7 only.
    reader.RemoveCards();
    Place<sim::Sr512Tag>("sr512");
    SelectTag();
    EXPECT_EQ(KR_SR512_Write(0, 3, H("00000000").data()), 1);
    ASSERT_EQ(KR_SR512_Lock(0, 0x0001), 1);
    EXPECT_EQ(KR_SR512_Write(0, 3, H("00000000").data()), 0x17);
    EXPECT_EQ(KR_SR512_Write(0, 8, H("00000000").data()), 1);

    // The block read's status leaves the output as it was; so does a block of one byte.
    Canary status(4);
    ReplyOnce(0x53, 0x14, {});
    EXPECT_EQ(KR_SR512_LockStatus(0, status.data()), kNoCard);
    ReplyOnce(0x53, 0x00, H("FF"));
    EXPECT_EQ(KR_SR512_LockStatus(0, status.data()), -1);
    // Five bytes are more than a block can hold, so this is malformed just like the single byte
    // above, although the two status bytes would be there.
    ReplyOnce(0x53, 0x00, H("0102030405"));
    EXPECT_EQ(KR_SR512_LockStatus(0, status.data()), -1);
    EXPECT_TRUE(status.Untouched());
}

TEST_F(TypeBTest, OnlyTheSrix4kAnswersTheCheck) {
    auto* tag = Place<sim::Sr512Tag>("srix4k");
    SelectTag();
    const Bytes challenge = H("0102030405 06");
    Canary answer(8);
    ASSERT_EQ(KR_SRIX4K_Check(0, challenge.data(), answer.data()), 1);
    EXPECT_EQ(LastCommand(), 0x55);
    EXPECT_EQ(LastPayload(), challenge);
    // The expected answer is computed by the model itself from the same challenge. It must be
    // asked before RemoveCards below, after which tag no longer points to a card.
    EXPECT_EQ(answer.Written(3), tag->Sign(challenge));
    EXPECT_TRUE(answer.UntouchedFrom(3));
    unsigned char block[4];
    // Block 127 is the last one. The same class serves both tags, and the kind passed to Place
    // decides the number of blocks and whether the check is answered.
    EXPECT_EQ(KR_SR512_Read(0, 127, block), 1) << "the SRIX4K has 128 blocks";

    reader.RemoveCards();
    Place<sim::Sr512Tag>("sr512");
    SelectTag();
    Canary none(8);
    EXPECT_EQ(KR_SRIX4K_Check(0, challenge.data(), none.data()), kNotSupported);
    EXPECT_TRUE(none.Untouched());
    // SR176 commands do not reach an SR512.
    EXPECT_EQ(KR_SR176_Read(0, 0, block), kNotSupported);
}

// ---- China ID card ----

class IdCardTest : public TypeBTest {
  protected:
    // Undoes the Type B setting of the parent fixture. The tests thus begin in the Type A field,
    // where the card can't answer, and pass only if the export really changes the search mode
    // first.
    void SetUp() override {
        TypeBTest::SetUp();
        reader.identity().searchMode = 0x41;  // the export switches it
    }
};

TEST_F(IdCardTest, ChainsSearchModeRequestAndNumber) {
    Place<sim::ChinaIdCard>("idcard", "number=0123456789ABCDEF");
    unsigned char length = 0xCC;
    Canary number(16);
    ASSERT_EQ(KR_ChinaIDV2_RequestCardNo(0, &length, number.data()), 1);
    // The three steps in order: set search mode B with 0x20, wake the card with 0x5F in mode 1,
    // then ask for the number with 0xC2. The caller supplies none of the parameters.
    const auto log = reader.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command, 0x20);
    EXPECT_EQ(log[0].payload, H("42"));
    EXPECT_EQ(log[1].command, 0x5F);
    EXPECT_EQ(log[1].payload, H("01 00080108"));
    EXPECT_EQ(log[2].command, 0xC2);
    EXPECT_EQ(log[2].payload, H("00"));
    // The length counts the number alone. The sub-code in front and the status word 90 00 behind
    // it are checked and left out.
    EXPECT_EQ(length, 8);
    EXPECT_EQ(number.Written(8), H("0123456789ABCDEF"));
    EXPECT_TRUE(number.UntouchedFrom(8));
    EXPECT_EQ(reader.identity().searchMode, 0x42) << "the search mode stays B";
}

TEST_F(IdCardTest, ResultTable) {
    Place<sim::ChinaIdCard>("idcard");
    using O = sim::TypeBReplyOverride;
    // The request count shows how far the chain went, which the result alone can't always tell.
    // One request means it stopped at the search mode, two at the card request, and three that the
    // number command was sent.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int result;
        size_t requests;
    } cases[] = {
        {"search mode silent", [&] { Next(Kind::Silence); }, -5, 1},
        {"search mode refused", [&] { Next(Kind::Status, 0x05); }, -5, 1},
        {"request silent",
         [&] {
             Override(O{0x5F, 0, std::nullopt, std::nullopt, true});
         },
         -4, 2},
        {"request status 0x85",
         [&] {
             // 0x85 is negative as a signed byte and ends the chain, with -4 in place of the
             // status. A positive status at this step does not end it, whereas the search mode
             // step above fails on 0x05 too.
             Override(O{0x5F, 0, 0x85, Bytes{}, false});
         },
         -4, 2},
        {"number silent",
         [&] {
             Override(O{0xC2, 0, std::nullopt, std::nullopt, true});
         },
         -1, 3},
        {"card answers 6A 82",
         [&] {
             // After the sub-code 00 comes only the card's status word. Anything but a number
             // followed by 90 00 gives -1.
             Override(O{0xC2, 0, std::nullopt, H("00 6A82"), false});
         },
         -1, 3},
        {"10 data bytes",
         [&] {
             // The sub-code, eight number bytes and one byte of the status word make 10. With the
             // status word cut short, the number is not handed out even though all of it arrived.
             Override(O{0xC2, 0, std::nullopt, H("00 123456789ABCDEF0 90"), false});
         },
         -1, 3},
        {"number 90 01",
         [&] {
             Override(O{0xC2, 0, std::nullopt, H("00 123456789ABCDEF0 9001"), false});
         },
         -1, 3},
        {"wrong echo",
         [&] {
             // The data would be a complete, good answer, but it starts with 01 where 00 was sent.
             // The echo is checked first, so the result is 0 and not -1.
             Override(O{0xC2, 0, std::nullopt, H("01 123456789ABCDEF0 9000"), false});
         },
         0, 3},
        {"no data",
         [&] {
             Override(O{0xC2, 0, std::nullopt, Bytes{}, false});
         },
         0, 3},
        {"number status 0x21",
         [&] {
             Override(O{0xC2, 0, 0x21, Bytes{}, false});
         },
         0x21, 3},
        {"number status 0xFE",
         [&] {
             // 0xFE read as a signed byte is 254 - 256 = -2. The status of the number command is
             // passed on, unlike those of the first two steps, which are replaced by -5 and -4.
             Override(O{0xC2, 0, 0xFE, Bytes{}, false});
         },
         -2, 3},
    };
    for (const Case& c : cases) {
        // Must precede arrange and the call, because the count below is meant for this row only.
        reader.ClearRequests();
        c.arrange();
        unsigned char length = 0xCC;
        Canary number(16);
        EXPECT_EQ(KR_ChinaIDV2_RequestCardNo(0, &length, number.data()), c.result) << c.name;
        EXPECT_EQ(RequestCount(), c.requests) << c.name;
        EXPECT_EQ(length, 0xCC) << c.name;
        EXPECT_TRUE(number.Untouched()) << c.name;
    }
}

TEST_F(IdCardTest, APositiveRequestStatusGoesOnToTheNumber) {
    Place<sim::ChinaIdCard>("idcard");
    // Only the first 0x5F reply is changed to status 0x05. The number command is still sent and
    // its result of 1 is returned, so the caller doesn't see that the request step reported
    // something.
    Override({0x5F, 0, 0x05, Bytes{}, false});
    unsigned char length = 0;
    unsigned char number[8];
    EXPECT_EQ(KR_ChinaIDV2_RequestCardNo(0, &length, number), 1);
    EXPECT_EQ(RequestCount(), 3u);
    EXPECT_EQ(Bytes(number, number + 8), H("123456789ABCDEF0"));

    // Without a card the reader refuses the number command with its own status.
    reader.RemoveCards();
    reader.ClearRequests();
    // The request step also finds no card, but its status is positive and the chain goes on. That
    // is why three requests are recorded and the result is the status of the number command.
    EXPECT_EQ(KR_ChinaIDV2_RequestCardNo(0, &length, number), kNoCard);
    EXPECT_EQ(RequestCount(), 3u);
    // A card made to refuse answers its status word only.
    Place<sim::ChinaIdCard>("idcard", "sw=6A82");
    Canary untouched(8);
    EXPECT_EQ(KR_ChinaIDV2_RequestCardNo(0, &length, untouched.data()), -1);
    EXPECT_TRUE(untouched.Untouched());
}

// Needs no reader, since options are checked when the card is made. A bad value is reported with
// its whole option, such as chip=300, and an unknown option by its name, frob.
TEST(TypeBCards, BadOptionsAreRefusedByName) {
    struct Case {
        const char* kind;
        const char* options;
        const char* names;
    } cases[] = {{"at88rf020", "password=0102", "password=0102"},
                 {"sr176", "uid=D002", "uid=D002"},
                 {"sr512", "chip=300", "chip=300"},
                 {"idcard", "sw=9", "sw=9"},
                 {"typeb", "pupi=010203", "pupi=010203"},
                 {"srix4k", "frob=1", "frob"}};
    for (const Case& c : cases) {
        EXPECT_EQ(sim::MakeCard(c.kind, c.options), nullptr) << c.kind;
        // CardError describes the failure of the MakeCard call just before, so it has to be read
        // before the next card is made.
        EXPECT_NE(sim::CardError().find(c.names), std::string::npos) << sim::CardError();
    }
}

}  // namespace
}  // namespace kr::test
