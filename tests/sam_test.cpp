// SPDX-License-Identifier: MIT
// SAM slots end to end against the simulator's three slots and SAM model: the slot-to-command
// mapping, the ATR per slot, rate and PPS state, the APDU exchange and its 100-byte limit.
#include "sam.h"

#include <chrono>
#include <functional>

#include "identity.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;

// Puts a simulated SAM in each of the three slots, so a test starts with cards inserted but not
// yet reset; APDUs and PPS are refused until it calls Reset for the slot.
class SamTest : public SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        for (int slot = 1; slot <= 3; ++slot) {
            auto card = sim::MakeCard("sam", "slot=" + std::to_string(slot));
            ASSERT_NE(card, nullptr);
            // The raw pointer has to be taken here, because the next line moves the card into the
            // reader. Slot 1 lands at index 0.
            sams[slot - 1] = static_cast<sim::SamCard*>(card.get());
            reader.AddCard(std::move(card));
        }
    }
    // Takes slots 1 to 3 only; there is no fallback to slot 1 here, so 0 would index out of
    // bounds.
    sim::SamSlot& Slot(int slot) { return reader.State<sim::SamSlots>().slots[size_t(slot - 1)]; }
    // Powers a slot and drops the ATR, for tests that only need the SAM ready.
    int Reset(int slot) {
        int n = 0;
        unsigned char atr[64];
        return KR_SAM_Reset(0, slot, &n, atr);
    }
    sim::SamCard* sams[3] = {};
};

// One export with the request it must produce. The expected code is base plus 4 for slot 2 and
// plus 8 for slot 3, so COS with base 0x12 gives 0x16 and 0x1A.
struct Mapping {
    const char* name;
    uint8_t base;  // slot 1's code
    std::function<int(int slot)> call;
    Bytes payload;
};

TEST_F(SamTest, EachSlotHasItsCommandCodesAndOtherSlotsMeanSlot1) {
    int n = 0;
    unsigned char out[1100];
    const Bytes apdu = H("00 84 00 00 08");
    // ResetBaud gets 0x103 but expects payload 03: only the low byte is sent. Reset and ResetEx
    // share code 0x11 and differ in the parameter byte. The lambdas hold n, out and apdu by
    // reference, so those must outlive the table.
    const Mapping cases[] = {
        {"ResetBaud", 0x10, [](int s) { return KR_SAM_ResetBaud(0, s, 0x103); }, H("03")},
        {"Reset", 0x11, [&](int s) { return KR_SAM_Reset(0, s, &n, out); }, {}},
        {"ResetEx", 0x11, [&](int s) { return KR_SAM_ResetEx(0, s, 0x01, &n, out); }, H("01")},
        {"COS", 0x12, [&](int s) { return KR_SAM_COS(0, s, 5, apdu.data(), &n, out); }, apdu},
        {"PPSBaud", 0x13, [](int s) { return KR_SAM_PPSBaud(0, s, 0x11); }, H("11")},
        {"PPSBaudEx", 0x13, [](int s) { return KR_SAM_PPSBaudEx(0, s, 0x11, 0x13); }, H("11 13")},
    };
    // 0x102 has 2 as its low byte yet must count as slot 1, which shows that the whole int is
    // compared and not a truncated byte.
    for (int slot : {1, 2, 3, 0, 4, -1, 0x102}) {
        ASSERT_EQ(Reset(slot), 1);  // powered, for the APDU and the PPS
        for (const Mapping& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " slot " + std::to_string(slot));
            const int offset = slot == 2 ? 4 : slot == 3 ? 8 : 0;
            EXPECT_EQ(c.call(slot), 1);
            EXPECT_EQ(LastCommand(), c.base + offset);
            EXPECT_EQ(LastPayload(), c.payload);
        }
    }
}

TEST_F(SamTest, ResetGivesTheSlotsAtr) {
    for (int slot = 1; slot <= 3; ++slot) {
        SCOPED_TRACE(slot);
        // No valid length is negative, so -5 reveals a call that never wrote n.
        int n = -5;
        Canary atr;
        ASSERT_EQ(KR_SAM_Reset(0, slot, &n, atr.data()), 1);
        const Bytes expected = sams[slot - 1]->Atr();
        EXPECT_EQ(n, int(expected.size()));
        EXPECT_EQ(atr.Written(expected.size()), expected);
        // Together with the line above this pins the write to exactly the ATR's length, with
        // nothing behind it.
        EXPECT_TRUE(atr.UntouchedFrom(expected.size()));
        EXPECT_TRUE(Slot(slot).powered);
    }
    // If the ATRs were equal, the loop could not tell slot 2's answer from slot 1's.
    EXPECT_NE(sams[0]->Atr(), sams[1]->Atr());
    int n = 0;
    unsigned char atr[64];
    ASSERT_EQ(KR_SAM_ResetEx(0, 2, 0x5A, &n, atr), 1);
    EXPECT_EQ(Slot(2).resetParameter, H("5A"));
}

TEST_F(SamTest, RateAndPpsStayInTheirSlot) {
    ASSERT_EQ(KR_SAM_ResetBaud(0, 2, 0x03), 1);
    EXPECT_EQ(LastCommand(), 0x14);
    EXPECT_EQ(LastPayload(), H("03"));
    EXPECT_EQ(Slot(2).rate, 0x03);
    // Still -1, as no rate has been sent to slot 1; the command for slot 2 must not leak into it.
    EXPECT_EQ(Slot(1).rate, -1);
    // PPS needs a freshly reset SAM.
    EXPECT_EQ(KR_SAM_PPSBaud(0, 1, 0x11), sim::sam::kNotPowered);
    ASSERT_EQ(Reset(1), 1);
    ASSERT_EQ(KR_SAM_PPSBaudEx(0, 1, 0x11, 0x13), 1);
    EXPECT_EQ(LastCommand(), 0x13);
    EXPECT_EQ(LastPayload(), H("11 13"));
    EXPECT_EQ(Slot(1).pps, H("11 13"));
    // No reset comes between the two PPS calls: the second is accepted and replaces the stored
    // bytes, leaving 18 and not 11 13 18.
    ASSERT_EQ(KR_SAM_PPSBaud(0, 1, 0x18), 1);
    EXPECT_EQ(LastPayload(), H("18"));
    EXPECT_EQ(Slot(1).pps, H("18"));
    EXPECT_TRUE(Slot(3).pps.empty());
}

TEST_F(SamTest, ApduExchangeCarriesTheSamsResponseUnjudged) {
    ASSERT_EQ(Reset(3), 1);
    int n = -5;
    Canary r;
    const Bytes challenge = H("00 84 00 00 08");
    ASSERT_EQ(KR_SAM_COS(0, 3, 5, challenge.data(), &n, r.data()), 1);
    EXPECT_EQ(LastCommand(), 0x1A);
    EXPECT_EQ(LastPayload(), challenge);
    // Eight challenge bytes plus the two status bytes.
    ASSERT_EQ(n, 10);
    EXPECT_EQ(r.Written(10), sams[2]->challenge + H("90 00"));
    EXPECT_TRUE(r.UntouchedFrom(10));

    struct Case {
        const char* apdu;
        Bytes response;
    };
    // The first response is 14 bytes: 6F 0A wraps ten bytes (84 08 and the eight-byte name from
    // the command), then 90 00 follows.
    const Case cases[] = {
        {"00 A4 04 00 08 D2 76 00 00 85 53 41 4D", H("6F 0A 84 08 D2 76 00 00 85 53 41 4D 90 00")},
        {"00 A4 00 00 02 3F 01", H("90 00")},
        {"00 A4 00 00 02 2F 00", H("6A 82")},
        {"00 84 00 00 10", H("67 00")},
        {"00 B0 00 00 10", H("6D 00")},  // a status word is a success of the exchange
        {"80 84 00 00 08", H("6E 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apdu);
        const Bytes apdu = H(c.apdu);
        // A fresh canary for each case, so bytes left by a longer earlier response cannot hide a
        // stray write.
        Canary out;
        n = -5;
        ASSERT_EQ(KR_SAM_COS(0, 3, int(apdu.size()), apdu.data(), &n, out.data()), 1);
        EXPECT_EQ(LastPayload(), apdu);
        EXPECT_EQ(n, int(c.response.size()));
        EXPECT_EQ(out.Written(c.response.size()), c.response);
        EXPECT_TRUE(out.UntouchedFrom(c.response.size()));
    }
}

TEST_F(SamTest, ApduOfMoreThan100BytesIsRefusedBeforeSending) {
    ASSERT_EQ(Reset(1), 1);
    // Five header bytes and 96 data bytes make 101, the smallest length over the limit. The length
    // byte 5F (95) matches the 100-byte form sent at the end.
    Bytes apdu = H("00 B0 00 00 5F") + Bytes(96, 0xAB);
    ASSERT_EQ(apdu.size(), 101u);
    int n = -5;
    Canary out;
    // Counted after the reset, so that any request from the refused calls below would show as a
    // difference.
    size_t before = RequestCount();
    EXPECT_EQ(KR_SAM_COS(0, 1, 101, apdu.data(), &n, out.data()), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    EXPECT_EQ(KR_SAM_COS(0, 1, -1, apdu.data(), &n, out.data()), -1);
    EXPECT_EQ(KR_SAM_COS(0, 1, 5, nullptr, &n, out.data()), -1);
    EXPECT_EQ(KR_SAM_COS(0, 1, 5, apdu.data(), nullptr, out.data()), -1);
    EXPECT_EQ(KR_SAM_COS(0, 1, 5, apdu.data(), &n, nullptr), -1);
    EXPECT_EQ(KR_SAM_Reset(0, 1, &n, nullptr), -1);
    EXPECT_EQ(KR_SAM_ResetEx(0, 1, 0, nullptr, out.data()), -1);
    EXPECT_EQ(RequestCount(), before);
    EXPECT_EQ(n, -5);
    EXPECT_TRUE(out.Untouched());

    apdu.pop_back();  // 100 bytes fit
    ASSERT_EQ(KR_SAM_COS(0, 1, 100, apdu.data(), &n, out.data()), 1);
    EXPECT_EQ(LastPayload(), apdu);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out.Written(2), H("6D 00"));
}

TEST_F(SamTest, RefusalsPassThroughAndWriteNothing) {
    int n = -5;
    Canary out;
    const Bytes apdu = H("00 84 00 00 04");
    // Before a reset the reader refuses APDUs; an empty slot refuses resets.
    EXPECT_EQ(KR_SAM_COS(0, 2, 5, apdu.data(), &n, out.data()), sim::sam::kNotPowered);
    // With the slots empty, the same reset that works elsewhere must return the reader's refusal
    // code.
    reader.RemoveCards();
    EXPECT_EQ(KR_SAM_Reset(0, 1, &n, out.data()), sim::sam::kNoSam);
    EXPECT_FALSE(Slot(1).powered);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_REFUSED);
    // Status 0x85 is returned as a signed byte, 133 - 256 = -123. The reply carries data on
    // purpose: it must not reach the buffer.
    ReplyOnce(0x11, 0x85, H("3B 00"));
    EXPECT_EQ(KR_SAM_Reset(0, 1, &n, out.data()), -123);
    // 0x16 is the APDU command for slot 2. Status 0xFF also becomes -1, the value of a failed
    // exchange, so only KR_GetLastStatus tells them apart.
    ReplyOnce(0x16, 0xFF, {});
    EXPECT_EQ(KR_SAM_COS(0, 2, 5, apdu.data(), &n, out.data()), -1);
    EXPECT_EQ(KR_GetLastStatus(), 0xFF);
    Next(Kind::Silence);
    EXPECT_EQ(KR_SAM_ResetEx(0, 3, 0, &n, out.data()), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_REPLY);
    // Below 0x80 the status keeps its positive value.
    Next(Kind::Status, 0x24);
    EXPECT_EQ(KR_SAM_PPSBaudEx(0, 1, 1, 2), 0x24);
    // Neither n nor out is reset between the calls above, so these two checks cover every one of
    // them.
    EXPECT_EQ(n, -5);
    EXPECT_TRUE(out.Untouched());
}

TEST_F(SamTest, TheApduWaitsLongerThanTheRateCommands) {
    ASSERT_EQ(Reset(1), 1);
    const Bytes apdu = H("00 84 00 00 04");
    int n = 0;
    unsigned char out[64];
    Next(Kind::Delay, 500);  // within the APDU's 1 s
    EXPECT_EQ(KR_SAM_COS(0, 1, 5, apdu.data(), &n, out), 1);
    // This goes last because its reply arrives after the library has given up, and a further
    // command could meet it.
    Next(Kind::Delay, 500);  // beyond the rate command's 100 ms
    EXPECT_EQ(KR_SAM_ResetBaud(0, 1, 2), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_REPLY);
}

// Needs no reader: MakeCard returns null for a bad option and CardError quotes it. The text is
// read right after each failure, before another call can change it.
TEST(SamCardOptions, RefusedOptionsAreNamed) {
    EXPECT_EQ(sim::MakeCard("sam", "slot=4"), nullptr);
    EXPECT_NE(sim::CardError().find("slot=4"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("sam", "slot=0"), nullptr);
    EXPECT_NE(sim::CardError().find("slot=0"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("sam", "atr=3B"), nullptr);
    EXPECT_NE(sim::CardError().find("atr=3B"), std::string::npos) << sim::CardError();
    // Options are separated by commas and the ATR is plain hex; a given ATR is used as it stands,
    // here three bytes, while the single byte above is refused.
    auto card = sim::MakeCard("sam", "slot=2,atr=3B0211");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(static_cast<sim::SamCard*>(card.get())->Atr(), H("3B 02 11"));
}

}  // namespace
}  // namespace kr::test
