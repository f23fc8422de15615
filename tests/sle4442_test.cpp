// SPDX-License-Identifier: MIT
// SLE4442 memory cards end to end against the simulator's card model: the result values, the
// verified writes with their pause and read-back, protection, the PSC and its error counter, and
// the sub-codes the card shares with the LCD reader.
#include <chrono>
#include <cstdio>
#include <map>

#include "card_sle4442.h"
#include "frames.h"
#include "identity.h"
#include "lcd.h"
#include "sim_fixture.h"
#include "subcommand.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;
using Clock = std::chrono::steady_clock;

// The PSC that SetUp builds the card with, so a test that sends these bytes gives the right code.
const Bytes kPsc = H("12 34 56");

// Scripted answers for single sub-codes, for the read-backs that a fault on the next reply cannot
// reach (the write's reply comes first). Ahead of every reader model; declines when unscripted.
std::map<uint8_t, sim::Reply>& Scripted() {
    static std::map<uint8_t, sim::Reply> m;
    return m;
}
const sim::SubcodeRegistrar kScripted(
    0xC3, 0x01, 0x08,
    [](sim::Reader&, const sim::Request& q, sim::Reply& r) {
        // The first payload byte is the sub-code. An entry is erased as it is used, so a script
        // answers one request and the next request with that sub-code reaches the card model
        // again.
        auto it = Scripted().find(q.payload[0]);
        if (it == Scripted().end()) return false;
        r = it->second;
        Scripted().erase(it);
        return true;
    },
    1000);

// Adds an SLE4442 model to the simulated reader. Tests drive the library through its exports, then
// compare the return value, the payloads that were sent and the state of the model.
class SleTest : public SimReaderTest {
  public:
    void SetUp() override {
        SimReaderTest::SetUp();
        // The script map is static and outlives a test, so it is emptied here and in TearDown; a
        // leftover entry would answer a request of the next test.
        Scripted().clear();
        auto c = sim::MakeCard("sle4442", "psc=123456");
        ASSERT_NE(c, nullptr);
        // Taken before the move, since ownership goes to the reader. The cast is unchecked and
        // relies on the "sle4442" kind asked for above.
        card = static_cast<sim::Sle4442Card*>(c.get());
        reader.AddCard(std::move(c));
    }
    void TearDown() override {
        Scripted().clear();
        SimReaderTest::TearDown();
    }
    // The reader's answer to sub-code `sub` the next time it comes: status 0, the echo, answer.
    static void Script(uint8_t sub, const Bytes& answer, uint8_t status = 0) {
        sim::Reply r;
        r.status = status;
        // The echo always goes in front, so an empty answer gives a reply of the echo alone, not
        // one without data. Scripting the same sub-code again replaces the earlier entry.
        r.data = Bytes{sub} + answer;
        Scripted()[sub] = r;
    }
    // A failed assertion leaves only this helper: the test is marked as failed, but its body goes
    // on.
    void Verify() {
        unsigned char code = 0xCC;
        ASSERT_EQ(KR_SLE_VerifyPSC(0, kPsc.data(), &code), 1);
    }
    // Reads the model's memory directly, without a request, so it does not disturb the request
    // log. The range at to at + n must lie inside the memory, as nothing checks it.
    Bytes Main(size_t at, size_t n) {
        return Bytes(card->main.begin() + long(at), card->main.begin() + long(at + n));
    }
    // The payloads of the requests since `from`, all of command 0xC3.
    std::vector<Bytes> Sent(size_t from) {
        std::vector<Bytes> out;
        const auto log = reader.Requests();
        for (size_t i = from; i < log.size(); ++i) {
            EXPECT_EQ(log[i].command, 0xC3);
            out.push_back(log[i].payload);
        }
        return out;
    }
    // A public way to Next, which is protected in the base fixture: the arrange lambdas hold a
    // SleTest reference, and through that a test body may not call Next itself.
    void Fail(Kind kind, int value = 0) { Next(kind, value); }
    sim::Sle4442Card* card = nullptr;
};

TEST_F(SleTest, ReadsReturn1000ReadMainMemoryTheCount) {
    Canary answer;
    EXPECT_EQ(KR_SLE_Reset(0, answer.data()), 1000);
    EXPECT_EQ(LastPayload(), H("01"));
    EXPECT_EQ(answer.Written(4), H("A2 13 10 91"));
    EXPECT_TRUE(answer.UntouchedFrom(4));

    Canary prom;
    EXPECT_EQ(KR_SLE_ReadPROM(0, prom.data()), 1000);
    EXPECT_EQ(LastPayload(), H("04"));
    EXPECT_EQ(prom.Written(4), H("F0 FF FF FF"));  // the ATR bytes 0-3 come protected
    EXPECT_TRUE(prom.UntouchedFrom(4));

    unsigned char first = 0xCC;
    Canary security;
    EXPECT_EQ(KR_SLE_ReadSecurityLogic(0, &first, security.data()), 1000);
    EXPECT_EQ(LastPayload(), H("06"));
    // 0x07 is the full error counter. The reply's first byte goes to its own output and the three
    // PSC bytes go to the buffer.
    EXPECT_EQ(first, 0x07);
    EXPECT_EQ(security.Written(3), H("00 00 00"));  // the PSC is hidden until verified
    EXPECT_TRUE(security.UntouchedFrom(3));

    Canary data;
    // Only the low address byte is sent, so 0x102 reads from 0x02. The memory starts with the ATR
    // A2 13 10 91, hence 10 91 and then three erased bytes.
    EXPECT_EQ(KR_SLE_ReadMainMemory(0, 0x102, 5, data.data()), 5);
    EXPECT_EQ(LastPayload(), H("02 02 05"));
    EXPECT_EQ(data.Written(5), H("10 91 FF FF FF"));
    EXPECT_TRUE(data.UntouchedFrom(5));

    unsigned char code = 0xCC;
    EXPECT_EQ(KR_SLE_VerifyPSC(0, kPsc.data(), &code), 1);
    EXPECT_EQ(LastPayload(), H("08 12 34 56"));
    // Success leaves the code output alone; the canary value is still there.
    EXPECT_EQ(code, 0xCC);
    EXPECT_EQ(KR_SLE_ReadSecurityLogic(0, &first, security.data()), 1000);
    EXPECT_EQ(security.Written(3), kPsc);

    const Bytes three = H("D0 D1 D2");
    // A write returns 1 for success, not the number of bytes as the main memory read does.
    EXPECT_EQ(KR_SLE_WriteMainMemory(0, 0x20, 3, three.data()), 1);
}

TEST_F(SleTest, VerifiedWriteSendsPausesAndReadsBack) {
    Verify();
    // Counted after Verify, so that its request is not among those compared below.
    const size_t from = RequestCount();
    const Bytes data = H("D0 D1 D2");
    const auto start = Clock::now();
    EXPECT_EQ(KR_SLE_WriteMainMemory(0, 0x20, 3, data.data()), 1);
    // The pause lies between the write and the read-back, so the whole call takes at least 100 ms.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(Sent(from), (std::vector<Bytes>{H("03 20 D0 D1 D2"), H("02 20 03")}));
    EXPECT_EQ(Main(0x20, 3), data);

    // 98 bytes fit the payload; 99 are refused before sending.
    const Bytes big(99, 0x5A);
    EXPECT_EQ(KR_SLE_WriteMainMemory(0, 0x40, 98, big.data()), 1);
    EXPECT_EQ(Main(0x40, 98), Bytes(98, 0x5A));
    // A write payload is the sub-code, the address and the data, so 98 bytes make 100 in all.
    // Requests that are too long and null data must leave the request count as it was.
    const size_t before = RequestCount();
    EXPECT_EQ(KR_SLE_WriteMainMemory(0, 0x40, 99, big.data()), -1);
    EXPECT_EQ(KR_SLE_WriteProtectedDataMemory(0, 0x00, 99, big.data()), -1);
    EXPECT_EQ(KR_SLE_WriteMainMemory(0, 0x40, 3, nullptr), -1);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
}

// The result is 1 when the read-back equals the data and -2 when bytes came back but differ or are
// too few. It is -1 when an exchange fails or the read-back brings nothing. A positive status to
// the write, such as 0x31, still leads to the read-back; 0x85 ends the call after one request.
TEST_F(SleTest, VerifiedWriteResults) {
    struct Case {
        const char* name;
        bool verify;
        int address, count;
        Bytes data;
        std::function<void(SleTest&)> arrange;
        int result;
        std::vector<Bytes> sent;
    };
    const Bytes d = H("D0 D1 D2");
    // clang-format off
    const Case cases[] = {
        // The card refuses writes before the PSC (0x31, a positive status): the read-back finds
        // the old bytes.
        {"not verified", false, 0x20, 3, d, nullptr, -2, {H("03 20 D0 D1 D2"), H("02 20 03")}},
        {"not verified, bytes already there", false, 0x20, 3, H("FF FF FF"), nullptr, 1,
         {H("03 20 FF FF FF"), H("02 20 03")}},
        // A protected byte keeps its content without an error: the last byte differs.
        {"last byte protected", true, 0x10, 3, d, [](SleTest& t) { t.card->Protect(0x12); }, -2,
         {H("03 10 D0 D1 D2"), H("02 10 03")}},
        {"count 0", true, 0x20, 0, {}, nullptr, -1, {H("03 20"), H("02 20 00")}},
        {"write refused 0x85", true, 0x20, 3, d, [](SleTest& t) { t.Fail(Kind::Status, 0x85); },
         -1, {H("03 20 D0 D1 D2")}},
        {"write with a wrong echo", true, 0x20, 3, d,
         [](SleTest& t) { t.Fail(Kind::WrongEcho); }, -1, {H("03 20 D0 D1 D2")}},
        {"write unanswered", true, 0x20, 3, d, [](SleTest& t) { t.Fail(Kind::Silence); }, -1,
         {H("03 20 D0 D1 D2")}},
        {"read-back refused", true, 0x20, 3, d, [](SleTest&) { Script(0x02, {}, 0x24); }, -1,
         {H("03 20 D0 D1 D2"), H("02 20 03")}},
        {"read-back empty", true, 0x20, 3, d, [](SleTest&) { Script(0x02, {}); }, -1,
         {H("03 20 D0 D1 D2"), H("02 20 03")}},
        {"read-back short", true, 0x20, 3, d, [](SleTest&) { Script(0x02, H("D0 D1")); }, -2,
         {H("03 20 D0 D1 D2"), H("02 20 03")}},
        {"read-back differs in its last byte", true, 0x20, 3, d,
         [](SleTest&) { Script(0x02, H("D0 D1 D3")); }, -2, {H("03 20 D0 D1 D2"), H("02 20 03")}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The card is shared by all rows, so memory and verification start afresh. Protection is
        // not undone: 0x12 stays protected after its row, which is why the other rows write at
        // 0x20.
        card->main.fill(0xFF);
        card->verified = false;
        // Verify has to come before arrange, because a fault applies to the next reply and would
        // otherwise hit the verification instead of the write.
        if (c.verify) Verify();
        if (c.arrange) c.arrange(*this);
        const size_t from = RequestCount();
        EXPECT_EQ(KR_SLE_WriteMainMemory(0, c.address, c.count, c.data.data()), c.result);
        EXPECT_EQ(Sent(from), c.sent);
    }
}

TEST_F(SleTest, ProtectionWritesAreVerifiedAndReallyProtect) {
    Verify();
    const Bytes data = H("41 42");
    // The bytes must be in main memory first: the protecting write takes effect only where its
    // data equal what is stored.
    ASSERT_EQ(KR_SLE_WriteMainMemory(0, 0x04, 2, data.data()), 1);
    const size_t from = RequestCount();
    ASSERT_EQ(KR_SLE_WriteProtectedDataMemory(0, 0x04, 2, data.data()), 1);
    EXPECT_EQ(Sent(from), (std::vector<Bytes>{H("05 04 41 42"), H("02 04 02")}));
    Canary prom;
    ASSERT_EQ(KR_SLE_ReadPROM(0, prom.data()), 1000);
    // A cleared bit marks a protected byte, with bit n standing for address n. F0 already covers 0
    // to 3; clearing bits 4 and 5 gives C0.
    EXPECT_EQ(prom.Written(4), H("C0 FF FF FF"));

    const Bytes other = H("51 52");
    EXPECT_EQ(KR_SLE_WriteMainMemory(0, 0x04, 2, other.data()), -2);
    EXPECT_EQ(Main(0x04, 2), data);
    // Data that do not match the memory protect nothing, and the read-back says so.
    EXPECT_EQ(KR_SLE_WriteProtectedDataMemory(0, 0x06, 2, other.data()), -2);
    EXPECT_FALSE(card->IsProtected(0x06));
}

TEST_F(SleTest, PscVerifyCountsErrorsAndLocksAtZero) {
    const Bytes wrong = H("00 00 00");
    unsigned char code = 0xCC, first = 0;
    unsigned char sec[3];
    // Each wrong PSC clears one more bit of the counter: 0x07 becomes 0x06, then 0x04, and a third
    // one makes it 0x00.
    for (uint8_t left : {0x06, 0x04}) {
        EXPECT_EQ(KR_SLE_VerifyPSC(0, wrong.data(), &code), -1);
        EXPECT_EQ(code, sim::sle::kWrongPsc);
        ASSERT_EQ(KR_SLE_ReadSecurityLogic(0, &first, sec), 1000);
        EXPECT_EQ(first, left);
    }
    Verify();  // a right PSC fills the counter again
    EXPECT_EQ(card->counter, 0x07);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(KR_SLE_VerifyPSC(0, wrong.data(), &code), -1);
    EXPECT_EQ(card->counter, 0x00);
    // With the counter at zero even the right PSC is refused, and the code tells this from a wrong
    // PSC.
    EXPECT_EQ(KR_SLE_VerifyPSC(0, kPsc.data(), &code), -1);
    EXPECT_EQ(code, sim::sle::kLocked);
    EXPECT_FALSE(card->verified);
    const Bytes d = H("01");
    // The write is not verified by PSC, so the memory keeps FF and the read-back differs, giving
    // -2 and not -1.
    EXPECT_EQ(KR_SLE_WriteMainMemory(0, 0x30, 1, d.data()), -2);
}

TEST_F(SleTest, VerifyPscFailuresGoToTheCode) {
    struct Case {
        const char* name;
        Kind kind;
        int value;
        uint8_t code;
    };
    const Case cases[] = {
        {"status 0x01", Kind::Status, 0x01, 0x01}, {"status 0x85", Kind::Status, 0x85, 0x85},
        {"no reply", Kind::Silence, 0, 0xFF},      {"bad check byte", Kind::CorruptCheck, 0, 0xFF},
        {"wrong echo", Kind::WrongEcho, 0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char code = 0xCC;
        Next(c.kind, c.value);
        EXPECT_EQ(KR_SLE_VerifyPSC(0, kPsc.data(), &code), -1);
        EXPECT_EQ(code, c.code);
    }
    const size_t before = RequestCount();
    EXPECT_EQ(KR_SLE_VerifyPSC(0, kPsc.data(), nullptr), -1);
    unsigned char code = 0xCC;
    EXPECT_EQ(KR_SLE_VerifyPSC(0, nullptr, &code), -1);
    EXPECT_EQ(KR_SLE_WritePSC(0, nullptr), -1);
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(SleTest, PscChangeIsReadBack) {
    const Bytes next = H("AB CD EF");
    Verify();
    size_t from = RequestCount();
    const auto start = Clock::now();
    ASSERT_EQ(KR_SLE_WritePSC(0, next.data()), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100)) << "no pause";
    EXPECT_EQ(Sent(from), (std::vector<Bytes>{H("07 AB CD EF"), H("06")}));
    EXPECT_EQ(Bytes(card->psc.begin(), card->psc.end()), next);
    // A reset drops the verification; the new PSC opens the card.
    unsigned char answer[8], code = 0;
    ASSERT_EQ(KR_SLE_Reset(0, answer), 1000);
    EXPECT_FALSE(card->verified);
    EXPECT_EQ(KR_SLE_VerifyPSC(0, kPsc.data(), &code), -1);
    EXPECT_EQ(KR_SLE_VerifyPSC(0, next.data(), &code), 1);

    struct Case {
        const char* name;
        std::function<void(SleTest&)> arrange;
        int result;
        size_t requests;
    };
    const Case cases[] = {
        {"not verified: the card keeps its PSC hidden",
         [](SleTest& t) { t.card->verified = false; }, -2, 2},
        {"read-back differs", [](SleTest&) { Script(0x06, H("07 AB CD EE")); }, -2, 2},
        {"read-back of three bytes", [](SleTest&) { Script(0x06, H("07 AB CD")); }, -2, 2},
        {"read-back refused", [](SleTest&) { Script(0x06, {}, 0x24); }, -1, 2},
        {"write refused 0x90", [](SleTest& t) { t.Fail(Kind::Status, 0x90); }, -1, 1},
        {"write with a wrong echo", [](SleTest& t) { t.Fail(Kind::WrongEcho); }, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card->verified = true;
        c.arrange(*this);
        from = RequestCount();
        EXPECT_EQ(KR_SLE_WritePSC(0, next.data()), c.result);
        EXPECT_EQ(RequestCount() - from, c.requests);
    }
}

TEST_F(SleTest, PlainReadsPassOnTheExchangesValue) {
    struct Case {
        const char* name;
        uint8_t status;
        Bytes data;
        int result;
    };
    const Case cases[] = {
        {"only the echo", 0x00, H("02"), 0},
        {"wrong echo", 0x00, H("03 41 42"), 0},
        {"no echo at all: status 0, nothing read", 0x00, {}, 0},
        {"status 0x85", 0x85, {}, -123},
        {"status 0x24", 0x24, H("02 41"), 0x24},
        {"more than asked", 0x00, H("02 41 42 43"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canary data;
        ReplyOnce(0xC3, c.status, c.data);
        EXPECT_EQ(KR_SLE_ReadMainMemory(0, 0x10, 2, data.data()), c.result);
        EXPECT_TRUE(data.Untouched());
    }
    Canary out;
    unsigned char first = 0xCC;
    ReplyOnce(0xC3, 0x00, H("04 00 00 00 00 00"));
    EXPECT_EQ(KR_SLE_ReadPROM(0, out.data()), -1) << "a protection memory of five bytes";
    ReplyOnce(0xC3, 0x00, H("05"));
    EXPECT_EQ(KR_SLE_Reset(0, out.data()), 0);
    ReplyOnce(0xC3, 0x00, {});
    EXPECT_EQ(KR_SLE_Reset(0, out.data()), 0) << "no echo at all";
    ReplyOnce(0xC3, 0x31, {});
    EXPECT_EQ(KR_SLE_ReadSecurityLogic(0, &first, out.data()), 0x31);
    // A security memory reply of no bytes succeeds and writes neither output.
    ReplyOnce(0xC3, 0x00, H("06"));
    EXPECT_EQ(KR_SLE_ReadSecurityLogic(0, &first, out.data()), 1000);
    EXPECT_EQ(first, 0xCC);
    EXPECT_TRUE(out.Untouched());
    const size_t before = RequestCount();
    EXPECT_EQ(KR_SLE_Reset(0, nullptr), -1);
    EXPECT_EQ(KR_SLE_ReadMainMemory(0, 0, 1, nullptr), -1);
    EXPECT_EQ(KR_SLE_ReadPROM(0, nullptr), -1);
    EXPECT_EQ(KR_SLE_ReadSecurityLogic(0, nullptr, out.data()), -1);
    EXPECT_EQ(KR_SLE_ReadSecurityLogic(0, &first, nullptr), -1);
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(SleTest, TheCardSharesSubcodesWithTheLcd) {
    unsigned char clock[8];
    // With the card in the slot, sub-codes 0x01-0x08 are its own; the LCD keeps the others.
    EXPECT_EQ(KR_Config_Clock_Get(0, clock), 1);
    Canary data;
    EXPECT_EQ(KR_SLE_ReadMainMemory(0, 0, 4, data.data()), 4);
    // Without the card the LCD model answers them again.
    reader.RemoveCards();
    const Bytes flash = H("5A 5B");
    ASSERT_EQ(KR_WriteFlash(0, 0x100, 2, flash.data()), 1);
    int n = 0;
    Canary back;
    EXPECT_EQ(KR_ReadFlash(0, 0x100, 2, &n, back.data()), 1);
    // Sub-code 0x01 is also the card's reset. Here it is followed by the address 0x100 in four
    // bytes and the count 2 in two, both low byte first.
    EXPECT_EQ(LastPayload(), H("01 00 01 00 00 02 00"));
    EXPECT_EQ(back.Written(2), flash);
    EXPECT_EQ(KR_SLE_ReadMainMemory(0, 0, 4, data.data()), 1) << "the reader's unknown sub-code";
}

TEST_F(SleTest, TheTraceHidesThePsc) {
    const std::string t = Traced([&] {
        unsigned char code = 0;
        // Values that differ from the right PSC and from each other, so that a leak in the trace
        // shows which call it came from.
        const Bytes wrong = H("A7 B8 C9");
        const Bytes next = H("E1 E2 E3");
        KR_SLE_VerifyPSC(0, wrong.data(), &code);
        KR_SLE_VerifyPSC(0, kPsc.data(), &code);
        KR_SLE_WritePSC(0, next.data());
    });
    // Four bytes are masked for a PSC of three: the one that follows it in the frame is hidden
    // too.
    EXPECT_NE(t.find(" C3 08 ** ** ** ** 03\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" C3 07 ** ** ** ** 03\n"), std::string::npos) << t;
    // The read-back of the security memory after the change: the counter, then the PSC hidden.
    EXPECT_NE(t.find(" C3 00 06 07 ** ** ** ** 03\n"), std::string::npos) << t;
    // The spaces on both sides make a match a whole byte of the trace, not two digits inside a
    // longer number.
    for (const char* secret : {" A7 ", " B8 ", " C9 ", " 34 ", " 56 ", " E1 ", " E2 ", " E3 "}) {
        EXPECT_EQ(t.find(secret), std::string::npos) << secret << "\n" << t;
    }
}

// Needs no reader or link: MakeCard returns null for a bad option, and CardError then contains the
// option's text.
TEST(SleCardOptions, RefusedOptionsAreNamed) {
    EXPECT_EQ(sim::MakeCard("sle4442", "psc=1234"), nullptr);
    EXPECT_NE(sim::CardError().find("psc=1234"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("sle4442", "errors=4"), nullptr);
    EXPECT_NE(sim::CardError().find("errors=4"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("sle4442", "colour=red"), nullptr);
    EXPECT_NE(sim::CardError().find("colour"), std::string::npos) << sim::CardError();
    auto c = sim::MakeCard("sle4442", "errors=1,data=4142");
    ASSERT_NE(c, nullptr);
    auto* card = static_cast<sim::Sle4442Card*>(c.get());
    EXPECT_EQ(card->Attempts(), 1);
    // The data option fills main memory from address 32 (0x20) on, so its first byte, 0x41, is
    // found there.
    EXPECT_EQ(card->main[32], 0x41);
}

}  // namespace
}  // namespace kr::test
