// SPDX-License-Identifier: MIT
// FM COS exports end to end: the APDUs they build byte for byte, the reply rules on canned
// responses, and whole transactions against the simulator's FM COS card model.
#include <cstdio>
#include <functional>

#include "card_fmcos.h"
#include "typea_fixture.h"

namespace kr::test {
namespace {

// Drives the exported KR_FM functions in two ways. Scripted tests queue one canned reply with
// CardAnswers, make a call, then compare the sent APDU or the written outputs with fixed bytes.
// Model tests place a simulated card and run real sequences, where later steps depend on earlier
// ones: an initialise command comes before its credit or debit, and a challenge comes before the
// cryptogram or MAC built from it. Calls share the fixture's len, buf and sw, so a result has to
// be checked or copied before the next call replaces it. Mac recomputes the card's MACs
// independently, so the model and the test have to agree on field order, IV and padding.
constexpr uint8_t kApdu = 0x32;
// These are the same 16 bytes as in the keys= option given to PlaceCard. If the two differ, the
// MAC and external authentication checks fail.
const Bytes kKey = H("00112233445566778899AABBCCDDEEFF");
// Six bytes long, which gives the initialise commands Lc 0B: 1 key byte + 4 amount bytes + 6
// terminal bytes.
const Bytes kTerminal = H("112233445566");
// Four bytes of date and three of time, one byte per two decimal digits. With a 4-byte MAC they
// fill the credit commands' Lc 0B (4 + 3 + 4 = 11).
const Bytes kDate = H("20261224");
const Bytes kTime = H("235959");

// Holds the output variables that the tests pass to the exports, and the helpers that bring a
// simulated card to a known state. Scripted tests need just CardAnswers, while model tests start
// with PlaceCard and usually SelectPurse.
class FmCosTest : public TypeATest {
  protected:
    // The card answers the next APDU with exactly these bytes.
    void CardAnswers(const Bytes& response) { ReplyOnce(kApdu, 0x00, response); }

    // Puts a simulated FM COS card in the field and resets it so that it accepts APDUs. The
    // returned application lets a test read the card's internal state, such as balances, without
    // sending a command.
    sim::fmcos::FmCosApplication* PlaceCard(const std::string& options = "") {
        auto* card = Place<sim::Iso14443_4Card>("fmcos", options.c_str());
        int n = 0;
        unsigned char ats[64];
        // EXPECT rather than ASSERT, because a googletest ASSERT can't be used in a function that
        // returns a value.
        EXPECT_EQ(KR_TypeA_Reset(0, 0x52, 1, &n, ats), 1);
        return card ? card->FindApplication<sim::fmcos::FmCosApplication>() : nullptr;
    }
    Bytes Sw() const { return Bytes(sw, sw + 2); }
    // Selects the application by its 9-byte name (P1 04) and demands status 9000, so it doesn't
    // suit a blocked application, which answers 6283. A failed ASSERT leaves this helper alone;
    // the calling test goes on.
    void SelectPurse() {
        const Bytes aid = H("A00000000386980701");
        ASSERT_EQ(KR_FM_Select(0, 0x04, 9, aid.data(), 0x00, &len, buf, sw), 1);
        ASSERT_EQ(Sw(), H("9000"));
    }
    // Checks that the exchange worked, not that the PIN was right: a refused PIN also returns 1.
    // The caller reads the verdict from Sw(). The default is the PIN the model has when no pin
    // option is given.
    void VerifyPin(const Bytes& pin = H("123456")) {
        ASSERT_EQ(KR_FM_VerifyPin(0, 0, static_cast<int>(pin.size()), pin.data(), sw), 1);
    }

    // Eight bits wide, so an answer with 256 data bytes reads as 0 here.
    unsigned char len = 0;
    unsigned char buf[1100] = {};
    // Keeps its old value when an export doesn't write it, so tests preset it to CC CC where they
    // need to prove that it was left alone.
    unsigned char sw[2] = {};
};

// The model's MAC rule, computed with the library's exported cipher.
Bytes Mac(const Bytes& key, const Bytes& iv, Bytes data) {
    // The 80 byte is added even when the data already fills whole blocks. 15 bytes become 16 (two
    // blocks), 18 become 24 (three), and 16 would become 24.
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0x00);
    // The IV has to be exactly 8 bytes: a longer one would overrun chain and a shorter one would
    // leave part of it unset. Callers build it from parts that add up to 8.
    unsigned char chain[8];
    std::copy(iv.begin(), iv.end(), chain);
    for (size_t at = 0; at < data.size(); at += 8) {
        unsigned char block[8];
        for (int i = 0; i < 8; ++i) block[i] = data[at + static_cast<size_t>(i)];
        // chain is passed as both IV and output, so each encrypted block becomes the IV of the
        // next one, and after the loop it holds the last block.
        DES3_CBC(0, key.data(), block, chain, chain);
    }
    // The MAC is the first four of the last block's eight bytes.
    return Bytes(chain, chain + 4);
}

// Every export's APDU, byte for byte; the card's answer is 90 00.
TEST_F(FmCosTest, ApdusByteForByte) {
    // Sixteen different bytes, so a field that is cut at the wrong place or put in the wrong order
    // shows up in the comparison.
    const Bytes d = H("A1A2A3A4A5A6A7A8A9AAABACADAEAFB0");
    // A terminal id shorter than the usual six bytes, to show which commands derive Lc from its
    // length and which keep it fixed.
    const Bytes t4 = H("11223344");
    // Outputs that the exports require but this test doesn't look at.
    unsigned char l1, l2, p1[4], p2[4];
    unsigned short l16;
    // The call is stored as a function so that the loop can queue the answer right before making
    // it. Spaces in the expected hex are just for reading: "8050010 20B" stands for 80 50 01 02
    // 0B.
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* apdu;
    } cases[] = {
        {"challenge", [&] { return KR_FM_GetChallenge(0, 4, buf, sw); }, "0084000004"},
        {"external auth 8", [&] { return KR_FM_ExternalAuthenticate(0, 3, 8, d.data(), sw); },
         "0082000308 A1A2A3A4A5A6A7A8"},
        {"external auth 16: Lc stays 8",
         [&] { return KR_FM_ExternalAuthenticate(0, 3, 16, d.data(), sw); },
         "0082000308 A1A2A3A4A5A6A7A8A9AAABACADAEAFB0"},
        {"internal auth: no Le",
         [&] { return KR_FM_InternalAuthenticate(0, 0, 1, 8, d.data(), &len, buf, sw); },
         "0088000108 A1A2A3A4A5A6A7A8"},
        {"select with Le",
         [&] { return KR_FM_Select(0, 0, 2, H("3F00").data(), 0x0C, &len, buf, sw); },
         "00A4000C02 3F00 00"},
        {"read binary offset form",
         [&] { return KR_FM_ReadBinary(0, 0, 0x8123, 0x10, &len, buf, sw); }, "00B0012310"},
        {"read binary sfi form",
         [&] { return KR_FM_ReadBinary(0, 0x25, 0x0110, 0x10, &len, buf, sw); }, "00B0851010"},
        {"read record sfi 0", [&] { return KR_FM_ReadRecord(0, 0, 2, 0x04, 0, &len, buf, sw); },
         "00B2020400"},
        {"read record sfi 3", [&] { return KR_FM_ReadRecord(0, 3, 1, 0x04, 0x10, &len, buf, sw); },
         "00B2011C10"},
        {"update binary", [&] { return KR_FM_UpdateBinary(0, 0x16, 0x0203, 3, d.data(), sw); },
         "00D6960303 A1A2A3"},
        {"update record", [&] { return KR_FM_UpdaterRecord(0, 1, 2, 4, 2, d.data(), sw); },
         "00DC020C02 A1A2"},
        {"append record", [&] { return KR_FM_AppendRecord(0, 1, 2, d.data(), sw); },
         "00E2000802 A1A2"},
        {"verify", [&] { return KR_FM_VerifyPin(0, 1, 3, H("123456").data(), sw); },
         "0020000103 123456"},
        {"erase DF", [&] { return KR_FM_EraseDF(0, sw); }, "800E000000"},
        {"write key", [&] { return KR_FM_WriteKey(0, 1, 2, 4, d.data(), sw); },
         "80D4010204 A1A2A3A4"},
        {"create file", [&] { return KR_FM_CreateFile(0, 0x0A0B, 3, H("280010").data(), sw); },
         "80E00A0B03 280010"},
        {"protected read, sfi flag set",
         [&] {
             // With the flag set, P1 is 80 | 05 = 85 and P2 is 02, the low byte of offset 0102.
             // The high byte 01 isn't sent.
             return KR_FM_ReadBinaryWithProtected(0, 1, 0x05, 0x0102, 4, d.data(), &l16, buf, sw);
         },
         "04B0850204 A1A2A3A4"},
        {"protected read, flag clear chooses the offset form",
         [&] {
             // The same arguments with the flag clear: the whole offset 0102 goes into P1 P2, and
             // the file number 05 doesn't appear in the APDU.
             return KR_FM_ReadBinaryWithProtected(0, 0, 0x05, 0x0102, 4, d.data(), &l16, buf, sw);
         },
         "04B0010204 A1A2A3A4"},
        {"card block", [&] { return KR_FM_CardBlock(0, 4, d.data(), sw); }, "8416000004 A1A2A3A4"},
        {"application unblock", [&] { return KR_FM_ApplicationUnblock(0, 4, d.data(), sw); },
         "8418000004 A1A2A3A4"},
        {"application block", [&] { return KR_FM_ApplicationBlock(0, 1, 4, d.data(), sw); },
         "841E000104 A1A2A3A4"},
        {"PIN unblock: p1",
         [&] { return KR_FM_PinUnblock(0, 2, 3, d.data(), 2, H("C1C2").data(), sw); },
         "8424020005 A1A2A3 C1C2"},
        {"reload PIN: p2",
         [&] { return KR_FM_ReloadPin(0, 2, 3, d.data(), 2, H("C1C2").data(), sw); },
         "805E000205 A1A2A3 C1C2"},
        {"change PIN: FF counted",
         [&] { return KR_FM_ChangePin(0, 0, 3, H("123456").data(), 3, H("654321").data(), sw); },
         "805E010007 123456 FF 654321"},
        {"initialise for load",
         [&] { return KR_FM_InitializeForLoad(0, 2, 1, 100, 6, kTerminal.data(), &len, buf, sw); },
         "805000020B 01 64000000 112233445566 10"},
        {"initialise for purchase, little-endian amount",
         [&] {
             // 100 is 0x64 and goes out low byte first as 64 00 00 00. P2 carries purse 2, and the
             // last byte, 0F, asks for the 15 bytes that the model returns for a purchase; load
             // asks for 16 (10).
             return KR_FM_InitializeForPurchase(0, 2, 1, 100, 6, kTerminal.data(), &len, buf, sw);
         },
         "8050010 20B 01 64000000 112233445566 0F"},
        {"initialise for purchase, amount passed reversed",
         [&] {
             // Passing the amount already swapped puts 00 00 00 64 on the wire, high byte first.
             // The model tests rely on this through cardAmount.
             return KR_FM_InitializeForPurchase(0, 2, 1, 0x64000000, 6, kTerminal.data(), &len, buf,
                                                sw);
         },
         "8050010 20B 01 00000064 112233445566 0F"},
        {"initialise for purchase, Lc from the terminal length",
         [&] {
             // Lc follows the terminal length here: 1 + 4 + 4 = 09. The four different amount
             // bytes make their reversal visible.
             return KR_FM_InitializeForPurchase(0, 2, 1, 0x01020304, 4, t4.data(), &len, buf, sw);
         },
         "8050010209 01 04030201 11223344 0F"},
        {"initialise for unload: Lc 0B with a 4-byte terminal",
         [&] { return KR_FM_InitializeForUnload(0, 1, 1, 5, 4, t4.data(), &len, buf, sw); },
         "805005010B 01 05000000 11223344 10"},
        {"initialise for cash withdrawal",
         [&] {
             // Differs from the purchase command in P1, 02 instead of 01; the body has the same
             // layout.
             return KR_FM_InitializeForCashWithdraw(0, 1, 1, 5, 6, kTerminal.data(), &len, buf, sw);
         },
         "805002010B 01 05000000 112233445566 0F"},
        {"credit for load",
         [&] {
             return KR_FM_CreditForLoad(0, kDate.data(), kTime.data(), d.data(), &len, buf, sw);
         },
         "805200000B 20261224 235959 A1A2A3A4 10"},
        {"credit for unload",
         [&] {
             // The body is the same as for credit for load. INS, P1 and the closing Le byte tell
             // the two commands apart.
             return KR_FM_CreditForUnload(0, kDate.data(), kTime.data(), d.data(), &len, buf, sw);
         },
         "805403000B 20261224 235959 A1A2A3A4 04"},
        {"debit for purchase",
         [&] {
             // The transaction number 0A0B0C0D goes out low byte first. Lc is 4 + 4 + 3 + 4 = 0F,
             // and Le 08 covers the two 4-byte pieces of the answer.
             return KR_FM_DebitForCappPurchase(0, 0x0A0B0C0D, kDate.data(), kTime.data(), d.data(),
                                               &l1, p1, &l2, p2, sw);
         },
         "805401000F 0D0C0B0A 20261224 235959 A1A2A3A4 08"},
        {"debit for cash withdrawal: the same bytes",
         [&] {
             // Since the APDU equals the purchase debit, the card can tell the two apart only by
             // the initialise command that came before.
             return KR_FM_DebitForCashWithdraw(0, 0x0A0B0C0D, kDate.data(), kTime.data(), d.data(),
                                               &l1, p1, &l2, p2, sw);
         },
         "805401000F 0D0C0B0A 20261224 235959 A1A2A3A4 08"},
        {"overdraw limit: three low bytes",
         [&] {
             // The top byte 7F is dropped and the other three go out low byte first as 01 02 03,
             // so Lc is 3 + 4 + 3 + 4 = 0E.
             return KR_FM_UpdateOverdrawLimit(0, 0x7F030201, kDate.data(), kTime.data(), d.data(),
                                              &l1, p1, sw);
         },
         "805800000E 010203 20261224 235959 A1A2A3A4 04"},
        {"transaction proof: number low byte first",
         [&] { return KR_FM_GetTransactionProve(0, 6, 258, &l1, p1, &l2, p2, sw); },
         "805A000602 0201 08"},
        {"balance", [&] { return KR_FM_GetBalance(0, 2, buf, sw); }, "805C000204"},
    };
    // A bare 90 00 suits every row, even the challenge that asked for four bytes: a two-byte
    // answer is taken as a status without data. The row's name is printed on failure because the
    // loop carries on after a mismatch.
    for (const Case& c : cases) {
        CardAnswers(H("9000"));
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_EQ(LastCommand(), kApdu) << c.what;
        EXPECT_EQ(LastPayload(), H(c.apdu)) << c.what;
    }
}

// Data rule: long, short, two-byte and shorter answers.
TEST_F(FmCosTest, DataRule) {
    // 256 is the smallest count that wraps an 8-bit length to 0.
    Bytes big(256, 0x5A);
    // The rows separate three things that can differ: the reported length, the number of bytes
    // really copied, and whether sw is written at all.
    struct Case {
        Bytes answer;
        int length;      // expected length output
        size_t copied;   // response bytes written
        const char* sw;  // expected sw, or null when sw stays untouched
    } cases[] =
        {
            {H("0102 9000"), 2, 2, "9000"},
            {big + H("9000"), 0, 256, "9000"},  // 256 data bytes: all copied, 8-bit length 0
            {H("6A82"), 0, 0, "6A82"},
            {H("90"), 0, 0, nullptr},
            {Bytes{}, 0, 0, nullptr},
        };
    for (const Case& c : cases) {
        CardAnswers(c.answer);
        Canary resp;
        // Preset to CC, a value that the expected outputs don't contain, so an unwritten output
        // can be told from one set to 0.
        unsigned char s[2] = {0xCC, 0xCC};
        unsigned char n = 0xCC;
        // The result is 1 even for a one-byte or empty answer. A caller notices those only because
        // the length is 0 and sw hasn't changed.
        EXPECT_EQ(KR_FM_ReadBinary(0, 1, 0, 0, &n, resp.data(), s), 1);
        EXPECT_EQ(n, c.length) << c.answer.size();
        // For the big answer this checks 256 bytes while n reads 0, so the length alone doesn't
        // tell a caller how much of its buffer was filled.
        EXPECT_EQ(resp.Written(c.copied),
                  Bytes(c.answer.begin(), c.answer.begin() + static_cast<long>(c.copied)));
        EXPECT_TRUE(resp.UntouchedFrom(c.copied));
        // A null expectation means that the preset CC CC must still be there.
        EXPECT_EQ(Bytes(s, s + 2), c.sw ? H(c.sw) : H("CCCC")) << c.answer.size();
    }
    // The protected read counts in 16 bits.
    CardAnswers(big + H("9000"));
    // The same 256-byte answer fits this wider counter, so it arrives as 256 instead of 0.
    unsigned short n16 = 0xCCCC;
    EXPECT_EQ(KR_FM_ReadBinaryWithProtected(0, 1, 1, 0, 4, H("01020304").data(), &n16, buf, sw), 1);
    EXPECT_EQ(n16, 256);
}

// Covers three reply rules that treat the same kinds of answer differently: commands that return a
// status alone, the challenge with its fixed data length, and external authentication, which takes
// a status only from a two-byte answer.
TEST_F(FmCosTest, StatusChallengeAndBareStatusRules) {
    // Status rule: data before SW1 SW2 is dropped.
    CardAnswers(H("0102 6A82"));
    // sw receives the last two bytes of the answer, 6A 82, and the leading 01 02 is ignored.
    EXPECT_EQ(KR_FM_AppendRecord(0, 1, 1, H("00").data(), sw), 1);
    EXPECT_EQ(Sw(), H("6A82"));

    Canary random(16);
    CardAnswers(H("01020304 9000"));
    EXPECT_EQ(KR_FM_GetChallenge(0, 4, random.data(), sw), 1);
    EXPECT_EQ(random.Written(4), H("01020304"));
    EXPECT_TRUE(random.UntouchedFrom(4));
    EXPECT_EQ(Sw(), H("9000"));
    Canary untouched(16);
    CardAnswers(H("6A81"));
    // A card error isn't a failed call: the result is 1, the error is in sw and the data buffer
    // isn't touched.
    EXPECT_EQ(KR_FM_GetChallenge(0, 4, untouched.data(), sw), 1);
    EXPECT_TRUE(untouched.Untouched());
    EXPECT_EQ(Sw(), H("6A81"));
    // Fewer bytes than asked for: malformed, nothing written.
    CardAnswers(H("0102 9000"));
    // sw still holds 6A81 from the call before, so it is reset to show that the malformed answer
    // leaves it alone.
    sw[0] = sw[1] = 0xCC;
    // Two data bytes came where four were asked for. Unlike a bare status, this makes the call
    // itself fail.
    EXPECT_EQ(KR_FM_GetChallenge(0, 4, untouched.data(), sw), -1);
    EXPECT_TRUE(untouched.Untouched());
    EXPECT_EQ(Sw(), H("CCCC"));

    // Bare status: only a two-byte answer is copied.
    CardAnswers(H("0102 9000"));
    // The four-byte answer gives result 1 but no status. The check below depends on the CC CC set
    // earlier, which the refused challenge left in place.
    EXPECT_EQ(KR_FM_ExternalAuthenticate(0, 0, 8, H("0001020304050607").data(), sw), 1);
    EXPECT_EQ(Sw(), H("CCCC"));
    CardAnswers(H("6300"));
    EXPECT_EQ(KR_FM_ExternalAuthenticate(0, 0, 8, H("0001020304050607").data(), sw), 1);
    EXPECT_EQ(Sw(), H("6300"));
}

// Split, 4-byte and balance rules copy the bytes the card sent, up to four per piece.
TEST_F(FmCosTest, PieceRules) {
    // Data is dealt out four bytes to the first output, then up to four to the second, and
    // anything beyond eight is dropped. Five data bytes therefore give lengths 4 and 1, one gives
    // 1 and 0, and ten give 4 and 4.
    struct Case {
        Bytes answer;
        int l1, l2;
        Bytes part1, part2;  // bytes written; the rest stays canary
        const char* sw;
    } cases[] = {
        {H("1111111122222222 9000"), 4, 4, H("11111111"), H("22222222"), "9000"},
        {H("1111111122222222 3333 9000"), 4, 4, H("11111111"), H("22222222"), "9000"},
        {H("11111111 22 9000"), 4, 1, H("11111111"), H("22"), "9000"},
        {H("11 9000"), 1, 0, H("11"), {}, "9000"},
        {H("9302"), 0, 0, {}, {}, "9302"},
    };
    for (const Case& c : cases) {
        // Eight bytes each, twice the size of a piece, so a write past the fourth byte would
        // damage the canary.
        Canary a(8), b(8);
        unsigned char l1 = 0xCC, l2 = 0xCC;
        sw[0] = sw[1] = 0xCC;
        CardAnswers(c.answer);
        EXPECT_EQ(KR_FM_DebitForCappPurchase(0, 1, kDate.data(), kTime.data(), H("01020304").data(),
                                             &l1, a.data(), &l2, b.data(), sw),
                  1);
        EXPECT_EQ(l1, c.l1) << c.answer.size();
        EXPECT_EQ(l2, c.l2) << c.answer.size();
        EXPECT_EQ(a.Written(c.part1.size()), c.part1);
        EXPECT_TRUE(a.UntouchedFrom(c.part1.size()));
        EXPECT_EQ(b.Written(c.part2.size()), c.part2);
        EXPECT_TRUE(b.UntouchedFrom(c.part2.size()));
        EXPECT_EQ(Sw(), H(c.sw));

        // The same answer under the 4-byte and balance rules: the first piece only.
        Canary r(8), bal(8);
        unsigned char n = 0xCC;
        CardAnswers(c.answer);
        // This rule stops after the first piece, so the length equals l1 and the bytes of the
        // second piece don't appear.
        EXPECT_EQ(KR_FM_UpdateOverdrawLimit(0, 1, kDate.data(), kTime.data(), H("01020304").data(),
                                            &n, r.data(), sw),
                  1);
        EXPECT_EQ(n, c.l1);
        EXPECT_EQ(r.Written(c.part1.size()), c.part1);
        EXPECT_TRUE(r.UntouchedFrom(c.part1.size()));
        CardAnswers(c.answer);
        // The balance call has no length output, so the canary is what shows how many bytes were
        // written.
        EXPECT_EQ(KR_FM_GetBalance(0, 2, bal.data(), sw), 1);
        EXPECT_EQ(bal.Written(c.part1.size()), c.part1);
        EXPECT_TRUE(bal.UntouchedFrom(c.part1.size()));
        EXPECT_EQ(Sw(), H(c.sw));
    }
}

// A failed exchange: the result passes through, length outputs read 0, nothing else is written.
TEST_F(FmCosTest, FailedExchangeZeroesLengthsOnly) {
    // The first round has the reader answer with error code 14, the second gets no answer at all.
    // The export returns 14 in the first case and -1 in the second.
    for (int failure = 0; failure < 2; ++failure) {
        if (failure == 0)
            ReplyOnce(kApdu, 0x14, {});
        else
            Next(sim::Fault::Kind::Silence);
        const int want = failure == 0 ? 0x14 : -1;
        unsigned char l1 = 0xCC, l2 = 0xCC, n = 0xCC;
        Canary a(8), b(8);
        sw[0] = sw[1] = 0xCC;
        EXPECT_EQ(KR_FM_GetTransactionProve(0, 6, 1, &l1, a.data(), &l2, b.data(), sw), want);
        EXPECT_EQ(l1, 0);
        EXPECT_EQ(l2, 0);
        EXPECT_TRUE(a.Untouched() && b.Untouched());
        EXPECT_EQ(Sw(), H("CCCC"));
        // The failure is armed again before each call because it covers a single exchange.
        if (failure == 0)
            ReplyOnce(kApdu, 0x14, {});
        else
            Next(sim::Fault::Kind::Silence);
        Canary resp;
        // sw is still CC CC and n still CC at this point; the failure has to turn n into 0 without
        // writing the response buffer.
        EXPECT_EQ(KR_FM_Select(0, 0, 2, H("3F00").data(), 0, &n, resp.data(), sw), want);
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(resp.Untouched());
        unsigned short n16 = 0xCCCC;
        if (failure == 0)
            ReplyOnce(kApdu, 0x14, {});
        else
            Next(sim::Fault::Kind::Silence);
        // A null data pointer is accepted when its count is 0. Getting the failure code 14 back
        // shows that the command was really sent.
        EXPECT_EQ(KR_FM_ReadBinaryWithProtected(0, 0, 0, 0, 0, nullptr, &n16, resp.data(), sw),
                  want);
        EXPECT_EQ(n16, 0);
    }
}

// Refused before anything is sent: data fields over 255 bytes and null outputs.
TEST_F(FmCosTest, RefusedBeforeSending) {
    // At 255 bytes it can back the largest single part used below, and its 31 bytes are easy to
    // spot in the sent payload.
    const Bytes big(255, 0x31);
    unsigned char n = 0xCC;
    // Rows come in pairs around the limit. 200 + 55 = 255 is sent and 200 + 56 = 256 is refused.
    // Changing a PIN adds one byte for the FF separator, so 127 + 127 + 1 fits and 127 + 128 + 1
    // doesn't. Initialising adds five bytes, so a 250-byte terminal fits and a 251-byte one
    // doesn't.
    struct Case {
        const char* what;
        std::function<int()> call;
        bool refused;
    } cases[] = {
        {"unblock 200+56",
         [&] { return KR_FM_PinUnblock(0, 0, 200, big.data(), 56, big.data(), sw); }, true},
        {"unblock 200+55",
         [&] { return KR_FM_PinUnblock(0, 0, 200, big.data(), 55, big.data(), sw); }, false},
        {"reload 255+1", [&] { return KR_FM_ReloadPin(0, 0, 255, big.data(), 1, big.data(), sw); },
         true},
        {"change 127+128+1",
         [&] { return KR_FM_ChangePin(0, 0, 127, big.data(), 128, big.data(), sw); }, true},
        {"change 127+127+1",
         [&] { return KR_FM_ChangePin(0, 0, 127, big.data(), 127, big.data(), sw); }, false},
        {"load, 251-byte terminal",
         [&] { return KR_FM_InitializeForLoad(0, 2, 1, 1, 251, big.data(), &n, buf, sw); }, true},
        {"load, 250-byte terminal",
         [&] { return KR_FM_InitializeForLoad(0, 2, 1, 1, 250, big.data(), &n, buf, sw); }, false},
        {"unload, 251-byte terminal",
         [&] { return KR_FM_InitializeForUnload(0, 2, 1, 1, 251, big.data(), &n, buf, sw); }, true},
        {"null sw", [&] { return KR_FM_GetBalance(0, 2, buf, nullptr); }, true},
        {"null length", [&] { return KR_FM_ReadRecord(0, 1, 1, 4, 0, nullptr, buf, sw); }, true},
        {"null data with a length", [&] { return KR_FM_UpdateBinary(0, 1, 0, 4, nullptr, sw); },
         true},
    };
    for (const Case& c : cases) {
        const size_t before = RequestCount();
        // A refused call sends nothing and would leave its queued answer unused, so refused rows
        // get none.
        if (!c.refused) CardAnswers(H("9000"));
        n = 0xCC;
        const int r = c.call();
        EXPECT_EQ(r, c.refused ? -1 : 1) << c.what;
        // The request count proves that a refusal happened before sending, which the result -1
        // alone can't: silence from the reader gives -1 too.
        EXPECT_EQ(RequestCount(), before + (c.refused ? 0 : 1)) << c.what;
        if (c.refused) {
            // A refusal leaves the length output as it was, whereas a failed exchange sets it to
            // 0.
            EXPECT_EQ(n, 0xCC) << c.what;
        }
    }
    // A single count is cut to 8 bits: 0x104 sends four bytes.
    CardAnswers(H("9000"));
    // 0x104 keeps its low byte 04, so this is sent as a four-byte record and not refused as too
    // long.
    EXPECT_EQ(KR_FM_AppendRecord(0, 1, 0x104, big.data(), sw), 1);
    EXPECT_EQ(LastPayload(), H("00E2000804 31313131"));
}

// The card model: files, SFIs, PIN, challenge and external authentication.
TEST_F(FmCosTest, ModelFilesAndSecurity) {
    PlaceCard("keys=00112233445566778899AABBCCDDEEFF");
    // A file that doesn't exist gives status 6A82, yet the result is 1 because the exchange itself
    // worked.
    EXPECT_EQ(KR_FM_Select(0, 0, 2, H("1234").data(), 0, &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("6A82"));
    SelectPurse();
    // The outer length 0D is 13: tag 84 with its length and nine name bytes makes 11, and the
    // empty A5 adds 2.
    EXPECT_EQ(Bytes(buf, buf + len), H("6F0D 8409A00000000386980701 A500"));

    // Reading by short file id 15 also makes that file current, which the read after it depends
    // on.
    EXPECT_EQ(KR_FM_ReadBinary(0, 0x15, 0, 5, &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(Bytes(buf, buf + len), Bytes({'F', 'M', 'C', 'O', 'S'}));
    // Then the same file as the current one, at an offset.
    EXPECT_EQ(KR_FM_ReadBinary(0, 0, 6, 5, &len, buf, sw), 1);
    EXPECT_EQ(Bytes(buf, buf + len), Bytes({'M', 'O', 'D', 'E', 'L'}));

    // 0016 needs the PIN; 0015 external authentication.
    EXPECT_EQ(KR_FM_UpdateBinary(0, 0x16, 0, 2, H("ABCD").data(), sw), 1);
    EXPECT_EQ(Sw(), H("6982"));
    // The wrong PIN uses up one of three tries, and the low digit of 63C2 is the number left.
    EXPECT_EQ(KR_FM_VerifyPin(0, 0, 3, H("111111").data(), sw), 1);
    EXPECT_EQ(Sw(), H("63C2"));
    VerifyPin();
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(KR_FM_UpdateBinary(0, 0x16, 0, 2, H("ABCD").data(), sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(KR_FM_ReadBinary(0, 0x16, 0, 2, &len, buf, sw), 1);
    EXPECT_EQ(Bytes(buf, buf + len), H("ABCD"));

    // Records by SFI.
    EXPECT_EQ(KR_FM_AppendRecord(0, 1, 3, H("010203").data(), sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    // The appended record is read back as number 2, so the file already held one record.
    EXPECT_EQ(KR_FM_ReadRecord(0, 1, 2, 4, 0, &len, buf, sw), 1);
    EXPECT_EQ(Bytes(buf, buf + len), H("010203"));
    EXPECT_EQ(Sw(), H("9000"));
    // Two bytes replace a three-byte record. The next read returns just 09 09, so the record takes
    // the new length and keeps no old tail.
    EXPECT_EQ(KR_FM_UpdaterRecord(0, 1, 2, 4, 2, H("0909").data(), sw), 1);
    EXPECT_EQ(KR_FM_ReadRecord(0, 1, 2, 4, 0, &len, buf, sw), 1);
    EXPECT_EQ(Bytes(buf, buf + len), H("0909"));
    EXPECT_EQ(KR_FM_ReadRecord(0, 1, 9, 4, 0, &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("6A83"));

    // The PIN has been verified by now and this file still refuses the write: the two access
    // conditions are separate.
    EXPECT_EQ(KR_FM_UpdateBinary(0, 0x15, 0, 2, H("ABCD").data(), sw), 1);
    EXPECT_EQ(Sw(), H("6982"));
    unsigned char challenge[8], crypt[8];
    ASSERT_EQ(KR_FM_GetChallenge(0, 8, challenge, sw), 1);
    DES3(0, H("00112233445566778899AABBCCDDEEFF").data(), challenge, crypt);
    // One flipped bit makes the cryptogram wrong, and the card answers 6300.
    crypt[0] ^= 1;
    EXPECT_EQ(KR_FM_ExternalAuthenticate(0, 0, 8, crypt, sw), 1);
    EXPECT_EQ(Sw(), H("6300"));
    // The second attempt starts from a new challenge, and the cryptogram has to be computed from
    // that one.
    ASSERT_EQ(KR_FM_GetChallenge(0, 8, challenge, sw), 1);
    DES3(0, kKey.data(), challenge, crypt);
    EXPECT_EQ(KR_FM_ExternalAuthenticate(0, 0, 8, crypt, sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(KR_FM_UpdateBinary(0, 0x15, 0, 2, H("ABCD").data(), sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    // 16 cryptogram bytes behind Lc 08: the card sees a wrong length.
    EXPECT_EQ(
        KR_FM_ExternalAuthenticate(0, 0, 16, H("00112233445566778899AABBCCDDEEFF").data(), sw), 1);
    EXPECT_EQ(Sw(), H("6700"));
}

// Uses up the PIN tries, unblocks the PIN and changes it. The card has no keys here, so MAC bytes
// can be arbitrary.
TEST_F(FmCosTest, ModelPinRetryAndChange) {
    auto* app = PlaceCard();
    // Three tries: two left, one left, then 6983 when the last is spent. The fourth attempt shows
    // that the PIN stays blocked.
    for (const char* want : {"63C2", "63C1", "6983", "6983"}) {
        EXPECT_EQ(KR_FM_VerifyPin(0, 0, 2, H("0000").data(), sw), 1);
        EXPECT_EQ(Sw(), H(want));
    }
    EXPECT_EQ(app->PinTries(), 0);
    // Without card keys the unblock checks no MAC.
    EXPECT_EQ(KR_FM_PinUnblock(0, 0, 8, H("0000000000000000").data(), 4, H("00000000").data(), sw),
              1);
    EXPECT_EQ(Sw(), H("9000"));
    // The new PIN is shorter than the old one, so the card has to split the data at the FF
    // separator and not at a fixed position.
    EXPECT_EQ(KR_FM_ChangePin(0, 0, 3, H("123456").data(), 2, H("4321").data(), sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    VerifyPin(H("4321"));
    EXPECT_EQ(Sw(), H("9000"));
}

// A whole load and purchase with MACs under the model's rule, the refusals on the way, the
// transaction proof and the balance.
TEST_F(FmCosTest, ModelPurchaseFlow) {
    auto* app = PlaceCard("keys=00112233445566778899AABBCCDDEEFF,balance=500");
    SelectPurse();
    // The card reads amounts high byte first: pass them with their bytes reversed.
    auto cardAmount = [](uint32_t v) { return static_cast<int>(__builtin_bswap32(v)); };

    // Load 1000 into the purse.
    ASSERT_EQ(
        KR_FM_InitializeForLoad(0, 2, 1, cardAmount(1000), 6, kTerminal.data(), &len, buf, sw), 1);
    ASSERT_EQ(Sw(), H("9000"));
    ASSERT_EQ(len, 16);
    // Copied because later calls reuse buf. Bytes 0-3 are the old balance, 4-5 the online counter,
    // 8-11 go into the IV and 12-15 are the card's MAC.
    const Bytes init(buf, buf + 16);
    // 500 is 1F4, and the counter is 0 because no load has been made yet.
    EXPECT_EQ(Bytes(init.begin(), init.begin() + 6), H("000001F4 0000"));
    Bytes iv(init.begin() + 8, init.begin() + 12);
    // The IV is the card's four bytes, the online counter 0000 and the fixed 8000, eight bytes in
    // all.
    iv = iv + H("0000 8000");
    // The card's MAC covers the old balance 500, the amount 1000 (3E8), type 02 and the terminal.
    EXPECT_EQ(Bytes(init.begin() + 12, init.end()),
              Mac(kKey, iv, H("000001F4 000003E8 02") + kTerminal));
    // The terminal's MAC uses the same IV but leaves out the balance and adds date and time. The
    // card credits the purse on the strength of this one.
    const Bytes mac2 = Mac(kKey, iv, H("000003E8 02") + kTerminal + kDate + kTime);
    ASSERT_EQ(KR_FM_CreditForLoad(0, kDate.data(), kTime.data(), mac2.data(), &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(len, 4);
    EXPECT_EQ(app->purse(2).balance, 1500);

    // A purchase beyond the balance, then one of 300 with a wrong and then a right MAC.
    ASSERT_EQ(
        KR_FM_InitializeForPurchase(0, 2, 1, cardAmount(2000), 6, kTerminal.data(), &len, buf, sw),
        1);
    EXPECT_EQ(Sw(), H("9401"));
    EXPECT_EQ(len, 0);
    // The wrong MAC goes first on purpose: the second round expects the same balance and counter,
    // which proves that the refused debit changed neither.
    for (bool right : {false, true}) {
        ASSERT_EQ(KR_FM_InitializeForPurchase(0, 2, 1, cardAmount(300), 6, kTerminal.data(), &len,
                                              buf, sw),
                  1);
        ASSERT_EQ(Sw(), H("9000"));
        ASSERT_EQ(len, 15);
        // Bytes 0-3 are the balance (1500 is 5DC), 4-5 the offline counter, 6-8 the overdraw limit
        // and 11-14 the card's part of the IV.
        const Bytes p(buf, buf + 15);
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 9), H("000005DC 0000 000000"));
        // The IV joins the card's four bytes, the offline counter 0000 and 0007, the low half of
        // the transaction number that the debit below sends.
        const Bytes piv = Bytes(p.begin() + 11, p.end()) + H("0000") + H("0007");
        Bytes mac1 = Mac(kKey, piv, H("0000012C 06") + kTerminal + kDate + kTime);
        if (!right) mac1[3] ^= 0xFF;
        unsigned char l1 = 0xCC, l2 = 0xCC, tac[4], cardMac[4];
        // The number 7 is swapped like an amount, so the card reads 00000007. It has to match both
        // the IV above and the number in the first piece's MAC below.
        ASSERT_EQ(KR_FM_DebitForCappPurchase(0, cardAmount(7), kDate.data(), kTime.data(),
                                             mac1.data(), &l1, tac, &l2, cardMac, sw),
                  1);
        if (!right) {
            EXPECT_EQ(Sw(), H("9302"));
            // Both lengths were CC before, so a sum of 0 means that the export cleared each of
            // them.
            EXPECT_EQ(l1 + l2, 0);
            continue;
        }
        EXPECT_EQ(Sw(), H("9000"));
        EXPECT_EQ(l1, 4);
        EXPECT_EQ(l2, 4);
        const uint8_t zero[8] = {};
        // The first piece uses an all-zero IV and covers the full four-byte transaction number as
        // well as amount, type, terminal, date and time.
        EXPECT_EQ(Bytes(tac, tac + 4),
                  Mac(kKey, Bytes(zero, zero + 8),
                      H("0000012C 06") + kTerminal + H("00000007") + kDate + kTime));
        // The second piece covers the amount alone, under the same IV as the terminal's MAC.
        EXPECT_EQ(Bytes(cardMac, cardMac + 4), Mac(kKey, piv, H("0000012C")));

        // The proof of offline transaction 0 gives the same pieces.
        unsigned char m1[4], m2[4];
        // Asks by type 06 and the offline counter value that the initialise answer showed, 0, not
        // by the terminal's number 7.
        ASSERT_EQ(KR_FM_GetTransactionProve(0, 6, 0, &l1, m1, &l2, m2, sw), 1);
        EXPECT_EQ(Sw(), H("9000"));
        EXPECT_EQ(Bytes(m1, m1 + 4), Bytes(tac, tac + 4));
        EXPECT_EQ(Bytes(m2, m2 + 4), Bytes(cardMac, cardMac + 4));
    }
    unsigned char balance[4];
    ASSERT_EQ(KR_FM_GetBalance(0, 2, balance, sw), 1);
    EXPECT_EQ(Bytes(balance, balance + 4), H("000004B0"));  // 1200, as the card sent it
    // A debit without its initialise command.
    unsigned char l1, l2, a[4], b[4];
    // The purchase above has used up its initialise command. The bytes in buf merely fill the MAC
    // field.
    ASSERT_EQ(KR_FM_DebitForCappPurchase(0, 1, kDate.data(), kTime.data(), buf, &l1, a, &l2, b, sw),
              1);
    EXPECT_EQ(Sw(), H("6985"));
    // The deposit wants the PIN before its balance.
    ASSERT_EQ(KR_FM_GetBalance(0, 1, balance, sw), 1);
    EXPECT_EQ(Sw(), H("6982"));
    // The transaction log holds the purchase, newest first.
    ASSERT_EQ(KR_FM_ReadRecord(0, 0x18, 1, 4, 0, &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    // The record starts with the offline counter (2 bytes), the overdraw limit (3), the amount 300
    // (4) and type 06 (1).
    EXPECT_EQ(Bytes(buf, buf + 10), H("0000 000000 0000012C 06"));
}

// Follows balances and counters through both purses: number 2 goes below zero, and number 1 is
// loaded, drawn from and emptied.
TEST_F(FmCosTest, ModelUnloadWithdrawAndOverdraw) {
    auto* app = PlaceCard("balance=100");  // no keys: flow and balances only
    SelectPurse();
    VerifyPin();
    auto cardAmount = [](uint32_t v) { return static_cast<int>(__builtin_bswap32(v)); };
    const Bytes anyMac = H("00000000");
    // The overdraw limit of the purse lets a purchase go below zero.
    unsigned char n, r[4];
    // Three low bytes are sent, low byte first, so 320000 goes out as 00 00 32 and the card reads
    // 50. cardAmount wouldn't work here: it swaps four bytes and would leave 50 in the byte that
    // is dropped.
    ASSERT_EQ(KR_FM_UpdateOverdrawLimit(0, 0x320000, kDate.data(), kTime.data(), anyMac.data(), &n,
                                        r, sw),
              1);
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(app->purse(2).overdraw, 50u);
    ASSERT_EQ(
        KR_FM_InitializeForPurchase(0, 2, 1, cardAmount(140), 6, kTerminal.data(), &len, buf, sw),
        1);
    EXPECT_EQ(Sw(), H("9000"));
    unsigned char l1, l2, a[4], b[4];
    ASSERT_EQ(KR_FM_DebitForCappPurchase(0, 1, kDate.data(), kTime.data(), anyMac.data(), &l1, a,
                                         &l2, b, sw),
              1);
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(app->purse(2).balance, -40);

    // The deposit: load, withdraw, unload.
    ASSERT_EQ(KR_FM_InitializeForLoad(0, 1, 1, cardAmount(90), 6, kTerminal.data(), &len, buf, sw),
              1);
    ASSERT_EQ(KR_FM_CreditForLoad(0, kDate.data(), kTime.data(), anyMac.data(), &len, buf, sw), 1);
    ASSERT_EQ(KR_FM_InitializeForCashWithdraw(0, 1, 1, cardAmount(20), 6, kTerminal.data(), &len,
                                              buf, sw),
              1);
    ASSERT_EQ(KR_FM_DebitForCashWithdraw(0, 2, kDate.data(), kTime.data(), anyMac.data(), &l1, a,
                                         &l2, b, sw),
              1);
    EXPECT_EQ(Sw(), H("9000"));
    ASSERT_EQ(
        KR_FM_InitializeForUnload(0, 1, 1, cardAmount(80), 6, kTerminal.data(), &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("9401"));
    ASSERT_EQ(
        KR_FM_InitializeForUnload(0, 1, 1, cardAmount(70), 6, kTerminal.data(), &len, buf, sw), 1);
    ASSERT_EQ(KR_FM_CreditForUnload(0, kDate.data(), kTime.data(), anyMac.data(), &len, buf, sw),
              1);
    EXPECT_EQ(Sw(), H("9000"));
    EXPECT_EQ(len, 4);
    EXPECT_EQ(app->purse(1).balance, 0);
    // The load and the unload each raise the online counter, the withdrawal raises the offline
    // one, and the refused unload counts nowhere.
    EXPECT_EQ(app->purse(1).online, 2);
    EXPECT_EQ(app->purse(1).offline, 1);
    // The unload initialise with a 4-byte terminal id announces 11 bytes but carries 9.
    ASSERT_EQ(KR_FM_InitializeForUnload(0, 1, 1, 0, 4, kTerminal.data(), &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("6700"));
}

// Management commands carry a MAC over their header and data from the last challenge.
TEST_F(FmCosTest, ModelBlocksTheApplicationWithAMac) {
    PlaceCard("keys=00112233445566778899AABBCCDDEEFF,balance=10");
    SelectPurse();
    // Fetches a 4-byte challenge, pads it with four zeros to form the IV, and MACs the given
    // header. It has to run right before the command it protects, and it overwrites sw.
    auto challenged = [&](const Bytes& header) {
        unsigned char challenge[8];
        EXPECT_EQ(KR_FM_GetChallenge(0, 4, challenge, sw), 1);
        return Mac(kKey, Bytes(challenge, challenge + 4) + Bytes(4, 0x00), header);
    };
    // The header is CLA INS P1 P2 Lc, and its Lc 04 counts the MAC itself. It has to match the
    // command sent, so P2 is 01 here as in the call.
    Bytes mac = challenged(H("841E000104"));
    mac[0] ^= 0x01;
    EXPECT_EQ(KR_FM_ApplicationBlock(0, 1, 4, mac.data(), sw), 1);
    EXPECT_EQ(Sw(), H("9302"));
    // The MAC is rebuilt from a new challenge instead of undoing the flipped bit.
    mac = challenged(H("841E000104"));
    EXPECT_EQ(KR_FM_ApplicationBlock(0, 1, 4, mac.data(), sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    unsigned char balance[4];
    EXPECT_EQ(KR_FM_GetBalance(0, 2, balance, sw), 1);
    EXPECT_EQ(Sw(), H("6A81"));
    // Calls the export directly because SelectPurse insists on 9000, and a blocked application
    // answers 6283.
    EXPECT_EQ(KR_FM_Select(0, 4, 9, H("A00000000386980701").data(), 0, &len, buf, sw), 1);
    EXPECT_EQ(Sw(), H("6283"));  // selected, but blocked
    mac = challenged(H("8418000004"));
    EXPECT_EQ(KR_FM_ApplicationUnblock(0, 4, mac.data(), sw), 1);
    EXPECT_EQ(Sw(), H("9000"));
    // The balance is still 10 (0A), so blocking and unblocking didn't change the purse.
    EXPECT_EQ(KR_FM_GetBalance(0, 2, balance, sw), 1);
    EXPECT_EQ(Bytes(balance, balance + 4) + Sw(), H("0000000A 9000"));
}

// A key of two bytes, a PIN of one byte and an unknown option each yield no card. For the first
// two the error text has to quote the faulty option.
TEST_F(FmCosTest, ModelRefusesBadOptions) {
    EXPECT_EQ(sim::MakeCard("fmcos", "keys=0011"), nullptr);
    EXPECT_NE(sim::CardError().find("keys=0011"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("fmcos", "pin=01"), nullptr);
    EXPECT_NE(sim::CardError().find("pin=01"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("fmcos", "colour=red"), nullptr);
}

// PINs and keys go to the trace as **.
TEST_F(FmCosTest, TraceMasksPinsAndKeys) {
    // The trace of four calls is collected in one string, so each pattern below has to identify
    // its own command by its header.
    const std::string t = Traced([&] {
        CardAnswers(H("9000"));
        KR_FM_VerifyPin(0, 0, 3, H("A1A2A3").data(), sw);
        CardAnswers(H("9000"));
        KR_FM_ChangePin(0, 0, 2, H("B1B2").data(), 2, H("C1C2").data(), sw);
        CardAnswers(H("9000"));
        KR_FM_WriteKey(0, 1, 0, 4, H("9A9B9C9D").data(), sw);
        CardAnswers(H("9000"));
        KR_FM_ReloadPin(0, 0, 2, H("E1E2").data(), 4, H("55667788").data(), sw);
    });
    // Lc is 03 but four bytes are masked: the byte that follows the APDU in the frame is hidden
    // along with the PIN.
    EXPECT_NE(t.find(" 32 00 20 00 00 03 ** ** ** ** 03\n"), std::string::npos) << t;
    // The FF between the two PINs stays readable, so the trace still shows where the old one ends.
    EXPECT_NE(t.find(" 32 80 5E 01 00 05 ** ** FF ** ** ** 03\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" 32 80 D4 01 00 04 ** ** ** ** ** 03\n"), std::string::npos) << t;
    // Just the two PIN bytes are hidden; the MAC 55 66 77 88 stays in clear.
    EXPECT_NE(t.find(" 32 80 5E 00 00 06 ** ** 55 66 77 88 ** 03\n"), std::string::npos) << t;
    // The spaces around each value make it match a whole byte. These values come from the PINs and
    // the key and don't occur in the headers or the MAC.
    for (const char* secret : {"A1", "A3", "B1", "C2", "9A", "9D", "E1"})
        EXPECT_EQ(t.find(std::string(" ") + secret + " "), std::string::npos) << secret << "\n"
                                                                              << t;
}

}  // namespace
}  // namespace kr::test
