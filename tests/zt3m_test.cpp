// SPDX-License-Identifier: MIT
// The ZT3M purse steps end to end against the simulated reader's SAM and card: request bytes,
// results, outputs, and the two process-wide status values before and after each outcome.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "card_zt3m.h"
#include "identity.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;
// One command byte serves the purse steps tested here. The first payload byte, the sub-code, tells
// them apart (01 SAM reset, 19 balance), and a good reply repeats it.
constexpr uint8_t kCmd = 0xC4;
// Also the card status after a step whose reply carries no status word, so it does not by itself
// mean success.
constexpr int kSwDone = 0x9000;

const Bytes kTerminal = H("010203040506");
// Seven bytes: 2026-12-24, 09:30:00. They come back unchanged in the purse records.
const Bytes kWhen = H("20261224093000");  // date and time, BCD

// These two read the process-wide status values, which outlive a single test. Tests therefore set
// them with Dirty before checking what a step leaves.
int CardSw() { return KR_ZT3M_GetStatus(0); }
int ReaderStatus() { return KR_ZT3M_GetStatus(1); }

// The members are public because the case table of RefusalsLeaveStatusValues calls them through a
// Zt3mTest reference from lambdas.
class Zt3mTest : public SimReaderTest {
  public:
    void SetUp() override {
        // The base class goes first: Fresh needs the reader.
        SimReaderTest::SetUp();
        Fresh();
    }
    // A new card in the field and a SAM that was never reset.
    void Fresh() {
        reader.RemoveCards();
        Sam() = sim::Zt3mSam{};
        auto made = sim::MakeCard("zt3m", "");
        ASSERT_NE(made, nullptr);
        // The plain pointer is taken before the move. The reader owns the card afterwards, so the
        // pointer is good until the next RemoveCards.
        card = dynamic_cast<sim::Zt3mCard*>(made.get());
        reader.AddCard(std::move(made));
    }
    void RemoveCard() {
        reader.RemoveCards();
        // Cleared with the removal, so that code testing card for null sees that there is none.
        card = nullptr;
    }
    // A reference to the reader's live state: assigning to it changes what the next step meets.
    sim::Zt3mSam& Sam() { return reader.State<sim::Zt3mSam>(); }
    // SAM reset and initialisation with the card's purse key, then the card request.
    void Open(const Bytes& key = sim::Zt3mFactoryKey()) {
        unsigned char n = 0, atr[256];
        ASSERT_EQ(KR_ZT3M_SamReset(0, 0, &n, atr), 1);
        ASSERT_EQ(KR_ZT3M_SamInitial(0, 1, 2, kTerminal.data(), key.data(), 3), 1);
        Canary answer;
        ASSERT_EQ(KR_ZT3M_Request(0, answer.data()), 1);
    }
    // Sets both status values to something a step must overwrite.
    void Dirty() {
        // The reply is scripted, so this works in whatever state the SAM is and with no card in
        // the field. Status 7 becomes the reader value; behind the echo 19, the bytes 12 34 become
        // the card value.
        ReplyOnce(kCmd, 0x07, H("19 12 34"));
        int balance = 0;
        ASSERT_EQ(KR_ZT3M_Balance(0, &balance), -2);
        ASSERT_EQ(CardSw(), 0x1234);
        ASSERT_EQ(ReaderStatus(), 7);
    }
    sim::Zt3mCard* card = nullptr;
};

// The values are process-wide: a fresh process (the test binary run again for this test alone)
// shows them as they are at load.
TEST(Zt3mStatusAtLoadDeathTest, BothAreZero) {
    // The threadsafe style starts the test binary anew for the child, instead of forking a process
    // in which earlier tests have already set the values.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 stands for both values being zero, 3 for anything else. _Exit skips the exit
    // handlers and static destructors.
    EXPECT_EXIT(std::_Exit(KR_ZT3M_GetStatus(0) == 0 && KR_ZT3M_GetStatus(1) == 0 ? 0 : 3),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(Zt3mTest, SamStepsAndPurseSession) {
    // Leaves 0x1234 and 7 behind, so that the 0x9000 and 0 expected below must come from this
    // step.
    Dirty();
    Canary atr;
    unsigned char atrLength = 0xCC;
    ASSERT_EQ(KR_ZT3M_SamReset(0, 0x05, &atrLength, atr.data()), 1);
    EXPECT_EQ(LastPayload(), H("01 05"));
    EXPECT_EQ(LastCommand(), kCmd);
    EXPECT_EQ(atrLength, Sam().atr.size());
    EXPECT_EQ(atr.Written(atrLength), Sam().atr);
    EXPECT_TRUE(atr.UntouchedFrom(atrLength));
    EXPECT_EQ(CardSw(), kSwDone);
    EXPECT_EQ(ReaderStatus(), 0);

    Dirty();
    const Bytes key = sim::Zt3mFactoryKey();
    ASSERT_EQ(KR_ZT3M_SamInitial(0, 0xA1, 0xB2, kTerminal.data(), key.data(), 0xC3), 1);
    EXPECT_EQ(LastPayload(), H("02 A1 B2") + kTerminal + key + H("C3"));
    // 1 sub-code + 2 + 6 terminal + 16 key + 1 = 26.
    EXPECT_EQ(LastPayload().size(), 26u);
    EXPECT_TRUE(Sam().initialised);
    EXPECT_EQ(Sam().terminal, kTerminal);
    EXPECT_EQ(CardSw(), kSwDone);
    EXPECT_EQ(ReaderStatus(), 0);

    Canary id(8);
    int value = -1;
    // Four different bytes, so that a wrong byte order in the result would show.
    Sam().counter = 0x01020304;
    ASSERT_EQ(KR_ZT3M_SamGetInfo(0, 0x09, id.data(), &value), 1);
    EXPECT_EQ(LastPayload(), H("03 09"));
    EXPECT_EQ(id.Written(6), Sam().id);
    EXPECT_TRUE(id.UntouchedFrom(6));
    EXPECT_EQ(value, 0x01020304);
    // Back to 0, because the debit below reports the counter and expects it to be 1.
    Sam().counter = 0;

    Canary answer;
    ASSERT_EQ(KR_ZT3M_Request(0, answer.data()), 1);
    EXPECT_EQ(LastPayload(), H("10"));
    // The answer is the card's 8-byte serial followed by two more bytes.
    EXPECT_EQ(answer.Written(10), card->serial + H("01 01"));
    EXPECT_TRUE(answer.UntouchedFrom(10));

    int balance = -1;
    ASSERT_EQ(KR_ZT3M_Balance(0, &balance), 1);
    EXPECT_EQ(LastPayload(), H("19"));
    EXPECT_EQ(balance, 10000);

    Dirty();
    Canary debit;
    // The amount travels as four bytes, high byte first: 256 is 00 00 01 00.
    ASSERT_EQ(KR_ZT3M_Debit(0, 0x09, 256, kWhen.data(), debit.data()), 1);
    EXPECT_EQ(LastPayload(), H("1A 09 00 00 01 00") + kWhen);
    // Transaction number, balance after, the SAM's counter.
    EXPECT_EQ(debit.Written(10), H("0001 00002610 00000001"));
    EXPECT_TRUE(debit.UntouchedFrom(10));
    // 10000 - 256 = 9744, which is the 0x2610 in the debit's answer.
    EXPECT_EQ(card->balance, 9744u);
    EXPECT_EQ(CardSw(), kSwDone);
    EXPECT_EQ(ReaderStatus(), 0);

    Canary consume;
    ASSERT_EQ(KR_ZT3M_Consume(0, 0x06, 0x304, kWhen.data(), consume.data()), 1);
    EXPECT_EQ(LastPayload(), H("1B 06 00 00 03 04") + kWhen);
    // 0x304 is 772, so 8972 remains.
    EXPECT_EQ(card->balance, 9744u - 0x304);

    Canary records;
    int count = -1;
    ASSERT_EQ(KR_ZT3M_Record(0, &count, records.data()), 1);
    EXPECT_EQ(LastPayload(), H("1C"));
    // Two records of 2 + 3 + 4 + 1 + 6 + 7 = 23 bytes. Asserted, as the comparison below relies on
    // 46 bytes being there.
    ASSERT_EQ(count, 46);
    // Newest first: number, overdraw limit, amount, type, terminal, date and time.
    EXPECT_EQ(records.Written(46), H("0002 000000 00000304 06") + kTerminal + kWhen +
                                       H("0001 000000 00000100 09") + kTerminal + kWhen);
    EXPECT_TRUE(records.UntouchedFrom(46));
}

TEST_F(Zt3mTest, FilesAndKeys) {
    Open();
    int count = -1;
    Canary data;
    ASSERT_EQ(KR_ZT3M_ReadPublicFile(0, &count, data.data()), 1);
    EXPECT_EQ(LastPayload(), H("13"));
    EXPECT_EQ(count, 50);

    Bytes pub(50);
    // Rising bytes from 0x40 to 0x71, so that a shifted or shortened write cannot compare equal.
    for (size_t i = 0; i < pub.size(); ++i) pub[i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_EQ(KR_ZT3M_WritePublicFile(0, 0x07, pub.data()), 1);
    EXPECT_EQ(LastPayload(), H("14 07") + pub);
    EXPECT_EQ(card->publicFile, pub);

    Bytes holder(100, 0x5A);
    ASSERT_EQ(KR_ZT3M_WriteHolderFile(0, 2, holder.data()), 1);
    EXPECT_EQ(LastPayload(), H("16 02") + holder);
    Canary back;
    // The request names the file but no length; how much was read comes back in count.
    ASSERT_EQ(KR_ZT3M_ReadHolderFile(0, 2, &count, back.data()), 1);
    EXPECT_EQ(LastPayload(), H("15 02"));
    EXPECT_EQ(count, 100);
    EXPECT_EQ(back.Written(100), holder);
    EXPECT_TRUE(back.UntouchedFrom(100));

    Bytes next(16, 0x77);
    const Bytes key = sim::Zt3mFactoryKey();
    Canary answer;
    ASSERT_EQ(KR_ZT3M_ChangeKey(0, key.data(), 0x02, next.data(), 0x05, answer.data()), 1);
    // The wire order is not the argument order: both keys go first, then the two single bytes.
    // That makes 1 + 16 + 16 + 2 = 35.
    EXPECT_EQ(LastPayload(), H("12") + key + next + H("02 05"));
    EXPECT_EQ(LastPayload().size(), 35u);
    // The argument 0x02 picks the key that is replaced. It also comes back in the answer, followed
    // by the 05.
    EXPECT_EQ(card->keys[2], next);
    EXPECT_EQ(answer.Written(10), card->serial + H("02 05"));
}

// The 1024-byte limit of one user-file write, and the data landing where the offset says.
TEST_F(Zt3mTest, UserFileLimit) {
    Open();
    // One byte above the limit, so that the refused call with length 1025 also has a real buffer
    // behind it.
    Bytes big(1025);
    // The pattern repeats after 256 bytes, so data landing at a wrong offset is noticed unless it
    // is off by a multiple of 256.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(KR_ZT3M_WriteUserFile(0, 1, 0x0102, 1024, big.data()), 1);
    const Bytes sent = LastPayload();
    // A header of four bytes (sub-code, file, offset high and low) and 1024 bytes of data.
    ASSERT_EQ(sent.size(), 1028u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), H("18 01 01 02"));
    EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()), Bytes(big.begin(), big.begin() + 1024));
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 1024, card->userFiles[1].begin() + 0x102));

    Canary data;
    int count = -1;
    // The offset is 258 + 500 = 758 = 0x02F6 and the length 300 = 0x012C. As the write began at
    // 0x0102, this returns the source bytes 500 to 799.
    ASSERT_EQ(KR_ZT3M_ReadUserFile(0, 1, 0x0102 + 500, 300, &count, data.data()), 1);
    EXPECT_EQ(LastPayload(), H("17 01 02 F6 01 2C"));
    ASSERT_EQ(count, 300);
    EXPECT_EQ(data.Written(300), Bytes(big.begin() + 500, big.begin() + 800));
    EXPECT_TRUE(data.UntouchedFrom(300));

    Dirty();
    const size_t before = RequestCount();
    // 0x10000 has zeros in its low 16 bits: cut to 16 bits it would pass for an empty write.
    for (int length : {1025, -1, 0x10000}) {
        // A length out of range gives -2, the same result as a refusal by the card, though no
        // request goes out.
        EXPECT_EQ(KR_ZT3M_WriteUserFile(0, 1, 0, length, big.data()), -2) << length;
    }
    EXPECT_EQ(RequestCount(), before) << "nothing is sent";
    EXPECT_EQ(CardSw(), 0x1234) << "neither status value changes";
    EXPECT_EQ(ReaderStatus(), 7);

    // With length 0 the data pointer is not needed and may be null; the request is the header
    // alone.
    ASSERT_EQ(KR_ZT3M_WriteUserFile(0, 2, 0, 0, nullptr), 1);
    EXPECT_EQ(LastPayload(), H("18 02 00 00"));
}

// One row of the refusal table: arrange brings SAM and card into a state, step makes the one call
// under test, and the two numbers are the status values expected after it.
struct Refusal {
    const char* name;
    std::function<void(Zt3mTest&)> arrange;
    std::function<int()> step;
    int readerStatus;
    int cardSw;
};

// Steps the card or the reader refuses: -2, the status values as the reply left them, outputs
// untouched, and the card's purse unchanged.
TEST_F(Zt3mTest, RefusalsLeaveStatusValues) {
    // Static, so that the lambdas can use both without capturing them. They keep their contents
    // from row to row, which is why the loop sets them again.
    static Canary out;
    static int value;
    const Bytes key = sim::Zt3mFactoryKey();
    const Bytes wrong(16, 0xEE);
    // A reader status with kSwDone means that the reply brought no status word; the rows with
    // kCardRefused expect the card's own. The debit of 10001 is one more than the opening balance,
    // and the user file read would run to 4000 + 200 = 4200.
    const std::vector<Refusal> cases = {
        {"no request yet", [](Zt3mTest&) {}, [] { return KR_ZT3M_Balance(0, &value); },
         sim::zt3m::kNotRequested, kSwDone},
        {"no card in the field", [](Zt3mTest& t) { t.RemoveCard(); },
         [] { return KR_ZT3M_Request(0, out.data()); }, sim::zt3m::kNoCard, kSwDone},
        {"SAM not reset", [](Zt3mTest&) {},
         [] { return KR_ZT3M_SamGetInfo(0, 0, out.data(), &value); }, sim::zt3m::kSamNotReset,
         kSwDone},
        {"debit beyond the balance", [](Zt3mTest& t) { t.Open(); },
         [] { return KR_ZT3M_Debit(0, 9, 10001, kWhen.data(), out.data()); },
         sim::zt3m::kCardRefused, 0x9401},
        {"debit with another key in the SAM", [&](Zt3mTest& t) { t.Open(wrong); },
         [] { return KR_ZT3M_Debit(0, 9, 1, kWhen.data(), out.data()); }, sim::zt3m::kCardRefused,
         0x9302},
        {"consume after a SAM reset",
         [](Zt3mTest& t) {
             t.Open();
             unsigned char n;
             // A second reset undoes the SAM initialisation that Open made, so the consume finds
             // the SAM not ready.
             ASSERT_EQ(KR_ZT3M_SamReset(0, 0, &n, out.data()), 1);
             out = Canary();
         },
         [] { return KR_ZT3M_Consume(0, 6, 1, kWhen.data(), out.data()); }, sim::zt3m::kCardRefused,
         0x6985},
        {"holder file 3", [](Zt3mTest& t) { t.Open(); },
         [] { return KR_ZT3M_ReadHolderFile(0, 3, &value, out.data()); }, sim::zt3m::kCardRefused,
         0x6A82},
        {"key change with a wrong key", [](Zt3mTest& t) { t.Open(); },
         [&] { return KR_ZT3M_ChangeKey(0, wrong.data(), 1, key.data(), 2, out.data()); },
         sim::zt3m::kCardRefused, 0x6300},
        {"no record yet", [](Zt3mTest& t) { t.Open(); },
         [] { return KR_ZT3M_Record(0, &value, out.data()); }, sim::zt3m::kCardRefused, 0x6A83},
        {"user file read past its end", [](Zt3mTest& t) { t.Open(); },
         [] { return KR_ZT3M_ReadUserFile(0, 1, 4000, 200, &value, out.data()); },
         sim::zt3m::kCardRefused, 0x6B00},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.arrange(*this);
        // Taken after arrange, which may replace or remove the card, and before the step. With no
        // card there is nothing to compare.
        const uint32_t balance = card ? card->balance : 0;
        // Must follow arrange, whose own steps write the status values. The scripted reply leaves
        // the SAM and the card as arranged.
        Dirty();
        out = Canary();
        value = -7;
        EXPECT_EQ(c.step(), -2);
        EXPECT_EQ(ReaderStatus(), c.readerStatus);
        EXPECT_EQ(CardSw(), c.cardSw);
        EXPECT_TRUE(out.Untouched());
        EXPECT_EQ(value, -7);
        if (card) {
            EXPECT_EQ(card->balance, balance);
        }
    }
}

// Replies as a reader may send them, judged byte for byte.
TEST_F(Zt3mTest, RepliesAtTheEdges) {
    int balance = -7;
    ReplyOnce(kCmd, 0x05, H("19 6A 82"));
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), -2);
    EXPECT_EQ(CardSw(), 0x6A82);
    EXPECT_EQ(ReaderStatus(), 5);
    EXPECT_EQ(balance, -7);

    // Status 0 but another sub-code first: not a success; its bytes 1 and 2 are taken as SW.
    ReplyOnce(kCmd, 0x00, H("18 00 00 01 00"));
    // The four bytes behind the wrong echo would read as a balance of 256. The untouched -7 shows
    // that the echo is checked before the value is used.
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), -2);
    EXPECT_EQ(ReaderStatus(), 0);
    EXPECT_EQ(CardSw(), 0x0000);
    EXPECT_EQ(balance, -7);

    Dirty();
    ReplyOnce(kCmd, 0x00, {});
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), -2) << "no echo at all";
    // 0x9000 after a failed call: the step resets the card value when it starts, and an empty
    // reply has nothing to replace it. The result has to be checked first.
    EXPECT_EQ(CardSw(), kSwDone);
    EXPECT_EQ(ReaderStatus(), 0);

    Dirty();
    ReplyOnce(kCmd, 0x21, H("19"));
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), -2) << "a refusal with the echo alone";
    EXPECT_EQ(CardSw(), kSwDone);
    EXPECT_EQ(ReaderStatus(), 0x21);

    // Two bytes are needed to form a status word, so the lone 6A is dropped and not padded.
    ReplyOnce(kCmd, 0xFF, H("19 6A"));
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), -2) << "one byte behind the echo is no status word";
    EXPECT_EQ(CardSw(), kSwDone);
    EXPECT_EQ(ReaderStatus(), 0xFF);

    ReplyOnce(kCmd, 0x00, H("19 00 00 01 00"));
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), 1);
    // 00 00 01 00, high byte first.
    EXPECT_EQ(balance, 256);
    ReplyOnce(kCmd, 0x00, H("19 80 00 00 01 99"));
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), 1) << "more than four bytes: the first four count";
    // The top bit makes the int negative, -2147483647. The fifth byte, 99, is ignored.
    EXPECT_EQ(balance, static_cast<int>(0x80000001u));
    balance = -7;
    ReplyOnce(kCmd, 0x00, H("19 00 01 00"));
    // The echo and the status are good but the value is incomplete, which counts as malformed (-1)
    // and not as a refusal (-2).
    EXPECT_EQ(KR_ZT3M_Balance(0, &balance), -1) << "three bytes";
    EXPECT_EQ(balance, -7);
}

// Answers too short (or too long) for what an export reads are malformed: -1, outputs untouched.
TEST_F(Zt3mTest, MalformedAnswers) {
    Canary out;
    int value = -7;
    ReplyOnce(kCmd, 0x00, H("10 01 02 03 04 05 06 07"));
    EXPECT_EQ(KR_ZT3M_Request(0, out.data()), -1) << "7 bytes after the echo";
    ReplyOnce(kCmd, 0x00, H("12 01 02 03 04 05 06 07"));
    const Bytes key(16, 1);
    EXPECT_EQ(KR_ZT3M_ChangeKey(0, key.data(), 1, key.data(), 1, out.data()), -1);
    // Six bytes of ID and four of counter are needed, 10 in all, so 9 are one short and neither
    // output is written.
    ReplyOnce(kCmd, 0x00, H("03 01 02 03 04 05 06 07 08 09"));
    EXPECT_EQ(KR_ZT3M_SamGetInfo(0, 0, out.data(), &value), -1) << "9 bytes after the echo";
    // Eleven bytes for a request of 10. Copying them would write past a buffer sized for the
    // requested length, so the answer is turned down whole.
    ReplyOnce(kCmd, 0x00, H("17") + Bytes(11, 0x42));
    EXPECT_EQ(KR_ZT3M_ReadUserFile(0, 1, 0, 10, &value, out.data()), -1) << "more than asked";
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(value, -7);
    // The step itself went through: the status values say so.
    EXPECT_EQ(CardSw(), kSwDone);
    EXPECT_EQ(ReaderStatus(), 0);

    unsigned char length = 0xCC;
    // 256 would wrap to 0 in the unsigned char length; 255 below is the longest answer that can be
    // reported.
    ReplyOnce(kCmd, 0x00, H("01") + Bytes(256, 0x3B));
    EXPECT_EQ(KR_ZT3M_SamReset(0, 0, &length, out.data()), -1) << "256 bytes: no 8-bit length";
    // This output is cleared even on failure, unlike the others here, which keep their old
    // contents.
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(out.Untouched());
    ReplyOnce(kCmd, 0x00, H("01") + Bytes(255, 0x3B));
    EXPECT_EQ(KR_ZT3M_SamReset(0, 0, &length, out.data()), 1);
    EXPECT_EQ(length, 255);
}

TEST_F(Zt3mTest, LinkFailures) {
    Dirty();
    unsigned char length = 0xCC;
    Canary out;
    // The reply arrives with a bad check byte, so its status is not taken over and the 7 from
    // Dirty stays.
    Next(Kind::CorruptCheck);
    EXPECT_EQ(KR_ZT3M_SamReset(0, 0, &length, out.data()), -1);
    EXPECT_EQ(length, 0) << "the SAM reset's length is written on every return";
    EXPECT_EQ(CardSw(), kSwDone) << "reset when the step started";
    EXPECT_EQ(ReaderStatus(), 7) << "no reply frame parsed: the earlier value stays";

    int value = -7;
    Next(Kind::Silence);
    // Unlike the SAM reset, this step leaves its count alone when the link fails.
    EXPECT_EQ(KR_ZT3M_Record(0, &value, out.data()), -1);
    EXPECT_EQ(ReaderStatus(), 7);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(value, -7);

    // With the link closed, the step fails like one without an answer: -1 and no output.
    KR_ComFree();
    EXPECT_EQ(KR_ZT3M_Balance(0, &value), -1) << "no link";
    EXPECT_EQ(value, -7);
}

TEST_F(Zt3mTest, BadArgumentsSendNothing) {
    // Sets the values that must still be there at the end, after the whole row of calls.
    Dirty();
    const size_t before = RequestCount();
    unsigned char length = 0xCC;
    int value = 0;
    Canary out;
    EXPECT_EQ(KR_ZT3M_SamReset(0, 0, nullptr, out.data()), -1);
    // The length pointer is valid here, so the length is set to 0 although the call fails for the
    // missing answer buffer.
    EXPECT_EQ(KR_ZT3M_SamReset(0, 0, &length, nullptr), -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(KR_ZT3M_SamInitial(0, 0, 0, nullptr, out.data(), 0), -1);
    EXPECT_EQ(KR_ZT3M_SamGetInfo(0, 0, out.data(), nullptr), -1);
    EXPECT_EQ(KR_ZT3M_Request(0, nullptr), -1);
    EXPECT_EQ(KR_ZT3M_ChangeKey(0, out.data(), 0, nullptr, 0, out.data()), -1);
    EXPECT_EQ(KR_ZT3M_ReadPublicFile(0, nullptr, out.data()), -1);
    EXPECT_EQ(KR_ZT3M_WritePublicFile(0, 0, nullptr), -1);
    EXPECT_EQ(KR_ZT3M_ReadHolderFile(0, 1, &value, nullptr), -1);
    EXPECT_EQ(KR_ZT3M_WriteHolderFile(0, 1, nullptr), -1);
    EXPECT_EQ(KR_ZT3M_ReadUserFile(0, 1, 0, 1, nullptr, out.data()), -1);
    // A null pointer is refused because the length is 1; with length 0 the same call is accepted.
    EXPECT_EQ(KR_ZT3M_WriteUserFile(0, 1, 0, 1, nullptr), -1);
    EXPECT_EQ(KR_ZT3M_Balance(0, nullptr), -1);
    EXPECT_EQ(KR_ZT3M_Debit(0, 0, 1, nullptr, out.data()), -1);
    EXPECT_EQ(KR_ZT3M_Consume(0, 0, 1, out.data(), nullptr), -1);
    EXPECT_EQ(KR_ZT3M_Record(0, &value, nullptr), -1);
    EXPECT_EQ(RequestCount(), before);
    // The arguments are checked before the step starts, so the card value is not even reset to
    // 0x9000 as it is on a link failure.
    EXPECT_EQ(CardSw(), 0x1234);
    EXPECT_EQ(ReaderStatus(), 7);
}

TEST_F(Zt3mTest, TraceHidesKeysAndSamBlocks) {
    const std::string t = Traced([&] {
        // The three blocks share no byte with each other or with the plain parameters 61 to 65, so
        // a byte found in the trace points to its source.
        const Bytes block6 = H("A1 A2 A3 A4 A5 A6");
        const Bytes key1 = H("B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");
        const Bytes key2 = H("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
        unsigned char n;
        Canary out;
        // The results are not looked at: what counts is what the trace shows of the requests.
        KR_ZT3M_SamReset(0, 0, &n, out.data());
        KR_ZT3M_SamInitial(0, 0x61, 0x62, block6.data(), key1.data(), 0x63);
        KR_ZT3M_Request(0, out.data());
        KR_ZT3M_ChangeKey(0, key1.data(), 0x64, key2.data(), 0x65, out.data());
    });
    std::string masked16;
    for (int i = 0; i < 16; ++i) masked16 += " **";
    std::string masked6;
    for (int i = 0; i < 6; ++i) masked6 += " **";
    // The single-byte parameters stay readable. The check byte before the closing 03 is masked as
    // well, since it is computed over the hidden bytes too.
    EXPECT_NE(t.find(" C4 02 61 62" + masked6 + masked16 + " 63 ** 03\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" C4 12" + masked16 + masked16 + " 64 65 ** 03\n"), std::string::npos) << t;
    std::string sent;  // the request lines alone: a reply's check byte may be any value
    std::istringstream lines(t);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" send ") != std::string::npos) sent += line + "\n";
    // Samples from the start, middle and end of the blocks. The spaces around them match a whole
    // byte of the dump and not digits inside other text.
    for (const char* secret : {"A1", "A4", "B0", "B9", "BF", "D0", "D7", "DF"}) {
        EXPECT_EQ(sent.find(std::string(" ") + secret + " "), std::string::npos) << secret << "\n"
                                                                                 << t;
    }
}

}  // namespace
}  // namespace kr::test
