// SPDX-License-Identifier: MIT
// Ultralight and Ultralight C pages, keys and protection, and the ISO 14443-4 activation and APDU
// exchange, end to end against the card models.
#include <functional>

#include "typea_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;
using Ul = sim::UltralightCard;

// Key the ulc model holds before a key is written to it, in the byte order KR_UltraLightCAuth
// takes. The key pages store both 8-byte halves reversed, so a dump of pages 0x2C to 0x2F does not
// show these bytes in this order.
const Bytes kFactoryKey = H("49454D4B41455242214E4143554F5946");  // "IEMKAERB!NACUOYF"
const Bytes kKey = H("000102030405060708090A0B0C0D0E0F");

// Reads the model's memory directly, with no request to the reader, so it works for pages that
// refuse a read over the air and leaves LastCommand and LastPayload alone. The two iterators come
// from separate Memory calls, which must therefore refer to the same storage.
Bytes Page(Ul* c, int p) { return Bytes(c->Memory(p).begin(), c->Memory(p).end()); }

// The steps share one card and build on each other: pages 4, 14 and 15 written early are what the
// later wrap and lock checks compare with.
TEST_F(TypeATest, UltralightPages) {
    auto* ul = Place<Ul>("ul", "uid=04112233445566");
    Activate();
    // Four bytes more than a read returns, so that a write past byte 16 shows up in UntouchedFrom.
    Canary out(20);
    EXPECT_EQ(KR_UltraLightRead(0, 0, out.data()), 1);
    EXPECT_EQ(LastCommand(), 0x29);
    EXPECT_EQ(LastPayload(), H("00"));
    // Pages 0 to 3 of the 7-byte UID with its two check bytes: 88^04^11^22 = BF closes page 0, and
    // 33^44^55^66 = 44 opens page 2. Page 3 still has no one-time bits set.
    EXPECT_EQ(out.Written(16), H("041122BF 33445566 44480000 00000000"));
    EXPECT_TRUE(out.UntouchedFrom(16));

    EXPECT_EQ(KR_UltraLightWrite(0, 4, H("DEADBEEF").data()), 1);
    EXPECT_EQ(LastCommand(), 0x34);
    EXPECT_EQ(LastPayload(), H("04 DEADBEEF"));
    // Eight bytes fill pages 14 and 15 in one request, which carries the start page and the data
    // but no length.
    EXPECT_EQ(KR_UltraLightWriteMultiBlock(0, 14, 8, H("0102030405060708").data()), 1);
    EXPECT_EQ(LastPayload(), H("0E 0102030405060708"));
    // A read past the last page wraps to page 0.
    EXPECT_EQ(KR_UltraLightRead(0, 14, out.data()), 1);
    // A read returns four pages, here 14, 15, 0 and 1.
    EXPECT_EQ(out.Written(16), H("01020304 05060708 041122BF 33445566"));

    // The 16-byte block write reaches one page; UID pages and locked pages refuse.
    EXPECT_EQ(KR_WriteaBlock(0, 5, 16, H("CAFEF00D000000000000000000000000").data()), 1);
    EXPECT_EQ(Page(ul, 5), H("CAFEF00D"));
    // This refusal differs from the NAK further down: the card stays activated, so the next write
    // works without another Activate.
    EXPECT_EQ(KR_UltraLightWrite(0, 1, H("00000000").data()), Refusal(sim::typea::kAccessDenied));
    // 0x10 in the third byte is bit 4, hence page 4. The write to page 4 that worked above is
    // refused from here on.
    EXPECT_EQ(KR_UltraLightWrite(0, 2, H("00001000").data()), 1);  // lock bit of page 4
    EXPECT_EQ(KR_UltraLightWrite(0, 4, H("00000000").data()), Refusal(sim::typea::kAccessDenied));
    EXPECT_EQ(Page(ul, 4), H("DEADBEEF"));
    // One-time bits only add up.
    EXPECT_EQ(KR_UltraLightWrite(0, 3, H("F0000001").data()), 1);
    EXPECT_EQ(KR_UltraLightWrite(0, 3, H("0F000000").data()), 1);
    // The card ORs a write into page 3: F0|0F = FF in the first byte and 01|00 = 01 in the last,
    // so writing zeros clears nothing.
    EXPECT_EQ(Page(ul, 3), H("FF000001"));
    // Page 16 is one past the last page, 15. Starting there is refused, whereas starting at 14 and
    // running over the end wraps.
    EXPECT_EQ(KR_UltraLightRead(0, 16, out.data()), Refusal(sim::typea::kCardNak));
    // A NAK puts the tag out of the activation.
    EXPECT_EQ(KR_UltraLightRead(0, 0, out.data()), Refusal(sim::typea::kNoCard));
    Activate();
    // Activated first, so that the refusal tells of the missing authentication command and not of
    // a missing card.
    EXPECT_EQ(KR_UltraLightCAuth(0, kFactoryKey.data()), Refusal(sim::typea::kNotSupported));
}

TEST_F(TypeATest, UltralightCKeyPagesHoldEachHalfBackwards) {
    auto* ulc = Place<Ul>("ulc");
    Activate();
    EXPECT_EQ(ulc->Key(), kFactoryKey);
    EXPECT_EQ(KR_UltraLightCAuth(0, kFactoryKey.data()), 1);

    // Drops the requests of the activation and authentication, so that indexes 0 and 1 below are
    // the two key writes.
    reader.ClearRequests();
    EXPECT_EQ(KR_UltraLightCWriteKey(0, kKey.data()), 1);
    ASSERT_EQ(RequestCount(), 2u);
    EXPECT_EQ(reader.Requests()[0].command, 0x34);
    // Both requests fill two pages. The first half 00..07 goes out as 07..00 to pages 0x2C and
    // 0x2D, the second half 08..0F as 0F..08 to 0x2E and 0x2F.
    EXPECT_EQ(reader.Requests()[0].payload, H("2C 07 06 05 04 03 02 01 00"));
    EXPECT_EQ(reader.Requests()[1].command, 0x34);
    EXPECT_EQ(reader.Requests()[1].payload, H("2E 0F 0E 0D 0C 0B 0A 09 08"));
    EXPECT_EQ(Page(ulc, 0x2C), H("07060504"));
    EXPECT_EQ(Page(ulc, 0x2F), H("0B0A0908"));
    // Key() undoes the reversal, so it compares equal to the key as the caller passed it.
    EXPECT_EQ(ulc->Key(), kKey);

    // The key pages never read back.
    unsigned char out[16];
    EXPECT_EQ(KR_UltraLightRead(0, 0x2C, out), Refusal(sim::typea::kCardNak));
    Activate();
    // A read that starts below the key pages succeeds: it covers 0x2A to 0x2D, and the last 8
    // bytes, pages 0x2C and 0x2D, come back as zeros although they hold 07060504 03020100.
    EXPECT_EQ(KR_UltraLightRead(0, 0x2A, out), 1);
    EXPECT_EQ(Bytes(out + 8, out + 16), Bytes(8, 0));

    Activate();
    // The new key counts at the next activation, and the old one is refused. Activating again
    // keeps this failed attempt apart from the good one after it.
    EXPECT_EQ(KR_UltraLightCAuth(0, kFactoryKey.data()), Refusal(sim::typea::kAuthFailed));
    Activate();
    EXPECT_EQ(KR_UltraLightCAuth(0, kKey.data()), 1);
}

TEST_F(TypeATest, UltralightCWriteKeyStopsAfterARefusedFirstHalf) {
    // Protection starts at the first key page, so the write of the first half is already refused.
    auto* ulc = Place<Ul>("ulc", "auth0=0x2C");
    Activate();  // not authenticated: the key pages are protected
    reader.ClearRequests();
    EXPECT_EQ(KR_UltraLightCWriteKey(0, kKey.data()), Refusal(sim::typea::kNotAuthenticated));
    // One request means the second half was not sent. Going on after a refusal could leave a key
    // made of one new and one old half.
    EXPECT_EQ(RequestCount(), 1u);
    EXPECT_EQ(ulc->Key(), kFactoryKey);

    // A failure on the link stops it too.
    reader.ClearRequests();
    Fail(Kind::Silence);
    // A link failure gives -1, not the Refusal value of a card that answered.
    EXPECT_EQ(KR_UltraLightCWriteKey(0, kKey.data()), -1);
    EXPECT_EQ(RequestCount(), 1u);
}

TEST_F(TypeATest, UltralightCAuthenticationProtection) {
    auto* ulc = Place<Ul>("ulc");
    Activate();
    // The two arguments land in the first bytes of pages 0x2A and 0x2B: the first protected page,
    // then the access mode.
    EXPECT_EQ(KR_UltraLightCConfigAuthProtection(0, 0x10, 0x00), 1);
    EXPECT_EQ(Page(ulc, 0x2A), H("10000000"));
    EXPECT_EQ(Page(ulc, 0x2B), H("00000000"));

    // Mode 0 guards reads and writes of page 0x10, mode 1 guards writes alone, and authentication
    // opens both.
    struct Case {
        int auth1;
        bool authenticate;
        int read, write;  // results for page 0x10
    } cases[] = {
        {0x00, false, Refusal(sim::typea::kNotAuthenticated),
         Refusal(sim::typea::kNotAuthenticated)},
        {0x01, false, 1, Refusal(sim::typea::kNotAuthenticated)},
        {0x00, true, 1, 1},
    };
    for (const Case& c : cases) {
        // Set in the model's memory because page 0x2B lies above the first protected page, 0x10,
        // and a write through the reader would need authentication.
        ulc->Memory(Ul::kAuth1Page)[0] = static_cast<uint8_t>(c.auth1);
        Activate();
        if (c.authenticate) {
            ASSERT_EQ(KR_UltraLightCAuth(0, kFactoryKey.data()), 1);
        }
        unsigned char out[16];
        EXPECT_EQ(KR_UltraLightRead(0, 0x10, out), c.read) << c.auth1 << c.authenticate;
        EXPECT_EQ(KR_UltraLightWrite(0, 0x10, H("01020304").data()), c.write)
            << c.auth1 << c.authenticate;
    }
    // Pages below AUTH0 stay open; a halt ends the authentication.
    Activate();
    // 0x0F is the last page below the limit of 0x10, written here before authenticating.
    EXPECT_EQ(KR_UltraLightWrite(0, 0x0F, H("01020304").data()), 1);
    EXPECT_EQ(KR_UltraLightCAuth(0, kFactoryKey.data()), 1);
    EXPECT_EQ(KR_CardHalt(0), 1);
    unsigned short atqa = 0;
    // 0x52 is the wake-up request, which a halted card answers; it would ignore the plain request
    // 0x26. The card is then selected again but not authenticated, so page 0x10 refuses the write.
    ASSERT_EQ(KR_RequestCard(0, 0x52, &atqa), 1);
    unsigned char sak = 0, len = 0, uid[10];
    ASSERT_EQ(KR_AntiCollideAndSelect(0, 1, &sak, &len, uid), 7);
    EXPECT_EQ(KR_UltraLightWrite(0, 0x10, H("01020304").data()),
              Refusal(sim::typea::kNotAuthenticated));
}

TEST_F(TypeATest, TypeAResetReturnsTheAts) {
    Place<sim::Iso14443_4Card>("iso14443-4", "ats=0578800270");
    Canary ats(16);
    // A value no reset here returns, so an untouched length can be told from a written one.
    int len = 0x3C3C;
    EXPECT_EQ(KR_TypeA_Reset(0, 0x52, 1, &len, ats.data()), 1);
    EXPECT_EQ(LastCommand(), 0x31);
    EXPECT_EQ(LastPayload(), H("52 01"));
    // The first ATS byte, 05, is its own length and counts itself.
    EXPECT_EQ(len, 5);
    EXPECT_EQ(ats.Written(5), H("0578800270"));
    EXPECT_TRUE(ats.UntouchedFrom(5));

    // An empty answer is still an answer.
    reader.InjectFault({Kind::Oversize, 0, {}});
    EXPECT_EQ(KR_TypeA_Reset(0, 0x52, 1, &len, ats.data()), 1);
    // The 5 left by the first reset is overwritten with 0, so a caller must look at the length
    // even when the result is 1.
    EXPECT_EQ(len, 0);

    // No ISO 14443-4 layer on a MIFARE Classic card; no card at all in Type B mode.
    reader.RemoveCards();
    Place<sim::MifareClassicCard>("mfc1k");
    len = 0x3C3C;
    EXPECT_EQ(KR_TypeA_Reset(0, 0x52, 1, &len, ats.data()), Refusal(sim::typea::kNotSupported));
    reader.identity().searchMode = 0x42;
    EXPECT_EQ(KR_TypeA_Reset(0, 0x52, 1, &len, ats.data()), Refusal(sim::typea::kNoCard));
    // Checked after both refusals: neither of them wrote the length.
    EXPECT_EQ(len, 0x3C3C);
}

// The status word comes back inside the response, whatever it says; the result is 1.
TEST_F(TypeATest, ApduExchangePassesStatusWordsThrough) {
    Place<sim::Iso14443_4Card>("iso14443-4");
    int n = 0;
    unsigned char ats[64];
    ASSERT_EQ(KR_TypeA_Reset(0, 0x52, 1, &n, ats), 1);
    struct Case {
        const char* apdu;
        const char* response;
    } cases[] = {
        {"0084000008", "3C9107E25B40A816 9000"},
        {"00B0000010", "6D00"},
        {"00A4040007A0000000031010", "6A82"},
        {"00A40000023F00", "9000"},
    };
    for (const Case& c : cases) {
        const Bytes apdu = H(c.apdu);
        Canary resp(64);
        int len = 0;
        EXPECT_EQ(KR_TypeA_COS(0, static_cast<int>(apdu.size()), apdu.data(), &len, resp.data()), 1)
            << c.apdu;
        EXPECT_EQ(LastCommand(), 0x32);
        EXPECT_EQ(LastPayload(), apdu);  // no prefix, no block header
        const Bytes want = H(c.response);
        // The length includes the two status bytes: the first row gives 8 + 2 = 10, the others 2.
        EXPECT_EQ(len, static_cast<int>(want.size())) << c.apdu;
        EXPECT_EQ(resp.Written(want.size()), want) << c.apdu;
        EXPECT_TRUE(resp.UntouchedFrom(want.size()));
    }
}

TEST_F(TypeATest, TypeBCosSendsTheSameFrame) {
    Place<sim::Iso14443_4Card>("iso14443-4");
    int n = 0;
    unsigned char buf[64];
    ASSERT_EQ(KR_TypeA_Reset(0, 0x52, 1, &n, buf), 1);
    const Bytes apdu = H("0084000008");
    ASSERT_EQ(KR_TypeA_COS(0, 5, apdu.data(), &n, buf), 1);
    const Bytes typeA = reader.LastRequest().wire;
    // The byte before the closing 03 is the exclusive-or of those after the opening 02:
    // 0B^32^84^08 = B5, the zeros changing nothing.
    EXPECT_EQ(typeA, H("02 00 0B 00 00 32 00 84 00 00 08 B5 03"));
    ASSERT_EQ(KR_TypeB_COS(0, 5, apdu.data(), &n, buf), 1);
    EXPECT_EQ(reader.LastRequest().wire, typeA);
    EXPECT_EQ(n, 10);
}

TEST_F(TypeATest, ApdusNeedAnActivatedCard) {
    auto* card = Place<sim::Iso14443_4Card>("iso14443-4");
    const Bytes apdu = H("0084000008");
    Canary resp(32);
    int len = 0x3C3C;
    EXPECT_EQ(KR_TypeA_COS(0, 5, apdu.data(), &len, resp.data()), Refusal(sim::typea::kNoCard));
    // Selecting is not enough: the APDU exchange also needs the ATS step that KR_TypeA_Reset runs.
    Activate();  // selected, but no RATS
    EXPECT_EQ(KR_TypeA_COS(0, 5, apdu.data(), &len, resp.data()), Refusal(sim::typea::kNoCard));
    int n = 0;
    unsigned char ats[32];
    ASSERT_EQ(KR_TypeA_Reset(0, 0x26, 1, &n, ats), 1);
    EXPECT_EQ(KR_TypeA_COS(0, 5, apdu.data(), &len, resp.data()), 1);
    EXPECT_EQ(KR_CardHalt(0), 1);
    EXPECT_EQ(KR_TypeA_COS(0, 5, apdu.data(), &len, resp.data()), Refusal(sim::typea::kNoCard));
    // Still the 10 of the one exchange that worked; the refusal after the halt did not touch it.
    EXPECT_EQ(len, 10);
    // Of four attempts one reached the card. The refused ones ended in the reader.
    EXPECT_EQ(card->Received().size(), 1u);
}

// Applications plug into the card: SELECT by name routes to them, later APDUs follow.
class EchoApplication : public sim::ApduApplication {
  public:
    sim::Bytes Aid() const override { return H("F00102030405"); }
    // Returns the APDU followed by 9000. The SELECT that picks the application passes through here
    // too, which is why its own answer is an echo.
    sim::Bytes Process(const sim::Bytes& apdu) override {
        sim::Bytes r = apdu;
        r.push_back(0x90);
        r.push_back(0x00);
        return r;
    }
};

TEST_F(TypeATest, ApplicationsAnswerAfterTheirSelect) {
    auto* card = Place<sim::Iso14443_4Card>("iso14443-4");
    // The card takes ownership of the application.
    card->AddApplication(std::make_unique<EchoApplication>());
    int n = 0;
    unsigned char buf[1024];
    ASSERT_EQ(KR_TypeA_Reset(0, 0x52, 1, &n, buf), 1);
    // The same five bytes are sent before and after the SELECT, so the change from 6D00 to an echo
    // comes from the routing alone.
    const Bytes other = H("00CA000000");
    ASSERT_EQ(KR_TypeA_COS(0, 5, other.data(), &n, buf), 1);
    EXPECT_EQ(Bytes(buf, buf + n), H("6D00"));  // the default script does not know it
    // The 06 is the length of the AID that follows and must match Aid().
    const Bytes select = H("00A4040006F00102030405");
    ASSERT_EQ(KR_TypeA_COS(0, static_cast<int>(select.size()), select.data(), &n, buf), 1);
    EXPECT_EQ(Bytes(buf, buf + n), Cat(select, H("9000")));
    ASSERT_EQ(KR_TypeA_COS(0, 5, other.data(), &n, buf), 1);
    EXPECT_EQ(Bytes(buf, buf + n), Cat(other, H("9000")));

    // The largest APDU goes through whole (to the card's default application again).
    ASSERT_EQ(KR_TypeA_Reset(0, 0x52, 1, &n, buf), 1);
    const Bytes big(1024, 0x41);
    ASSERT_EQ(KR_TypeA_COS(0, 1024, big.data(), &n, buf), 1);
    EXPECT_EQ(LastPayload(), big);
    EXPECT_EQ(Bytes(buf, buf + n), H("6D00"));
}

TEST(TypeACardKinds, CommandLineOptions) {
    // Rows that must fail: a UID of 3 bytes, an unknown option, a key for the plain ul card, and
    // an apdu entry without a response after the slash. The option apdu may be repeated.
    struct Case {
        const char* kind;
        const char* options;
        bool ok;
    } cases[] = {
        {"mfc1k", "", true},
        {"mfc1k", "uid=01020304,keya=A0A1A2A3A4A5,fixed", true},
        {"mfc4k", "uid=04010203040506", true},
        {"mfc1k", "uid=010203", false},
        {"mfc1k", "colour=red", false},
        {"ul", "uid=04010203040506", true},
        {"ulc", "key=000102030405060708090A0B0C0D0E0F,auth0=0x10,auth1=1", true},
        {"ul", "key=000102030405060708090A0B0C0D0E0F", false},
        {"iso14443-4", "ats=0578800270,apdu=00A4/9000,apdu=00B0/01029000", true},
        {"iso14443-4", "apdu=00A4", false},
    };
    for (const Case& c : cases) {
        // MakeCard reports a bad option with a null pointer.
        EXPECT_EQ(sim::MakeCard(c.kind, c.options) != nullptr, c.ok) << c.kind << ":" << c.options;
    }
}

}  // namespace
}  // namespace kr::test
