// SPDX-License-Identifier: MIT
// NTAG21x end to end: the pass-through and reader-composed forms of command 0xC0 against the
// simulated NTAG213/215/216, the fast read window, the counter's byte order, the password and
// PACK rules, the bounds on outputs without a size, the echo check and the trace's masking.
#include <cstdio>
#include <functional>

#include "card_ntag.h"
#include "typea_fixture.h"

namespace kr::test {
namespace {

using Kind = sim::Fault::Kind;
using sim::NtagCard;

class NtagTest : public TypeATest {
  protected:
    NtagCard* Tag(const char* kind = "ntag213", const char* options = "") {
        NtagCard* t = Place<NtagCard>(kind, options);
        Activate();
        reader.ClearRequests();
        return t;
    }
    // A reader reply of status 0 to command 0xC0 with these data bytes.
    void Answer(const Bytes& data) { ReplyOnce(0xC0, 0x00, data); }
    static Bytes PageOf(NtagCard* t, int page) {
        return Bytes(t->Memory(page).begin(), t->Memory(page).end());
    }
};

TEST_F(NtagTest, GetVersionNamesEachTagAndSendsThePassThroughForm) {
    struct Case {
        const char* kind;
        uint8_t size;
    } cases[] = {{"ntag213", 0x0F}, {"ntag215", 0x11}, {"ntag216", 0x13}};
    for (const Case& c : cases) {
        reader.RemoveCards();
        Tag(c.kind);
        Canary v(16);
        EXPECT_EQ(KR_NTag_GetVersion(0, v.data()), 1) << c.kind;
        EXPECT_EQ(LastCommand(), 0xC0);
        EXPECT_EQ(LastPayload(), H("10 05 60"));
        EXPECT_EQ(v.Written(8), (H("00 04 04 02 01 00") + Bytes{c.size, 0x03})) << c.kind;
        EXPECT_TRUE(v.UntouchedFrom(8));
    }
}

TEST_F(NtagTest, ReadSendsTheLowByteOfThePageAndRollsOverPastTheEnd) {
    NtagCard* t = Tag("ntag213", "pwd=11223344,pack=5566");
    t->Memory(4) = {0xA0, 0xA1, 0xA2, 0xA3};
    t->Memory(7) = {0xB0, 0xB1, 0xB2, 0xB3};
    Canary d(32);
    int length = -7;
    EXPECT_EQ(KR_NTag_Read(0, 0x104, &length, d.data()), 1);
    EXPECT_EQ(LastPayload(), H("10 05 30 04"));
    EXPECT_EQ(length, 16);
    EXPECT_EQ(d.Written(16), H("A0A1A2A3 00000000 00000000 B0B1B2B3"));
    EXPECT_TRUE(d.UntouchedFrom(16));

    // From page 0x2B: PWD and PACK read as zeros, then pages 0 and 1 (the UID) follow.
    Canary w(32);
    EXPECT_EQ(KR_NTag_Read(0, 0x2B, &length, w.data()), 1);
    EXPECT_EQ(w.Written(16), H("00000000 00000000") + PageOf(t, 0) + PageOf(t, 1));
}

TEST_F(NtagTest, FastReadAsksForAtMost51Pages) {
    NtagCard* t = Tag("ntag216");
    for (int p = 4; p < 0xE0; ++p) t->Memory(p) = {uint8_t(p), uint8_t(p), uint8_t(p), uint8_t(p)};
    struct Case {
        int start, end;
        const char* sent;
        int length;  // -1: the tag refuses the range
    } cases[] = {
        {4, 200, "10 05 3A 04 36", 51 * 4},  // more than 50 past the start: start + 50
        {4, 54, "10 05 3A 04 36", 51 * 4},   // exactly 50 past: as given
        {4, 4, "10 05 3A 04 04", 4},
        {0x104, 0x10A, "10 05 3A 04 0A", 7 * 4},  // page numbers are their low bytes
        {0x104, 0xFF, "10 05 3A 04 36", 51 * 4},  // the window is on the pages sent
        {10, 5, "10 05 3A 0A 05", -1},            // end below start: sent as it is
    };
    for (const Case& c : cases) {
        Activate();
        Canary d(300);
        int length = -7;
        const int r = KR_NTag_FastRead(0, c.start, c.end, &length, d.data());
        EXPECT_EQ(LastPayload(), H(c.sent)) << c.start << ".." << c.end;
        if (c.length < 0) {
            EXPECT_EQ(r, Refusal(sim::typea::kCardNak));
            EXPECT_EQ(length, -7);
            EXPECT_TRUE(d.Untouched());
            continue;
        }
        ASSERT_EQ(r, 1) << c.start << ".." << c.end;
        EXPECT_EQ(length, c.length);
        const int first = c.start & 0xFF;
        EXPECT_EQ(d.bytes[0], first);
        EXPECT_EQ(d.bytes[static_cast<size_t>(c.length - 1)], first + c.length / 4 - 1);
        EXPECT_TRUE(d.UntouchedFrom(static_cast<size_t>(c.length)));
    }
}

TEST_F(NtagTest, AnswersLongerThanTheOutputAreMalformed) {
    Tag();
    struct Case {
        const char* name;
        size_t most;
        std::function<int(uint8_t*, int*)> call;
    } cases[] = {
        {"GetVersion", 8, [](uint8_t* o, int*) { return KR_NTag_GetVersion(0, o); }},
        {"ReadSignature", 32, [](uint8_t* o, int*) { return KR_NTag_ReadSignature(0, o); }},
        {"Read", 16, [](uint8_t* o, int* n) { return KR_NTag_Read(0, 4, n, o); }},
        {"FastRead 4..5", 8, [](uint8_t* o, int* n) { return KR_NTag_FastRead(0, 4, 5, n, o); }},
    };
    for (const Case& c : cases) {
        // As many bytes as the output holds are fine, even from another reader than the model.
        Answer(H("10") + Bytes(c.most, 0x5A));
        Canary ok(64);
        int n = -7;
        EXPECT_EQ(c.call(ok.data(), &n), 1) << c.name;
        EXPECT_EQ(ok.Written(c.most), Bytes(c.most, 0x5A)) << c.name;
        EXPECT_TRUE(ok.UntouchedFrom(c.most)) << c.name;

        Answer(H("10") + Bytes(c.most + 1, 0x5A));
        Canary d(64);
        n = -7;
        EXPECT_EQ(c.call(d.data(), &n), -1) << c.name;
        EXPECT_TRUE(d.Untouched()) << c.name;
        EXPECT_EQ(n, -7) << c.name;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED) << c.name;
    }
}

TEST_F(NtagTest, WriteIsTheOnlyCommandWithParameter0F) {
    NtagCard* t = Tag();
    EXPECT_EQ(KR_NTag_Write(0, 0x105, H("DEADBEEF").data()), 1);
    EXPECT_EQ(LastPayload(), H("10 0F A2 05 DE AD BE EF"));
    EXPECT_EQ(PageOf(t, 5), H("DEADBEEF"));

    // The UID pages refuse writes; the tag drops out of the activation after its NAK.
    EXPECT_EQ(KR_NTag_Write(0, 1, H("00000000").data()), Refusal(sim::typea::kAccessDenied));
    EXPECT_EQ(KR_NTag_Write(0, 6, H("00000000").data()), Refusal(sim::typea::kNoCard));
}

TEST_F(NtagTest, WriteMultiTakesUpTo998BytesAndRefusesMoreBeforeSending) {
    NtagCard* t = Tag("ntag216");
    EXPECT_EQ(KR_NTag_WriteMulti(0, 4, 8, H("0102030405060708").data()), 1);
    EXPECT_EQ(LastPayload(), H("14 04 0102030405060708"));
    EXPECT_EQ(PageOf(t, 4), H("01020304"));
    EXPECT_EQ(PageOf(t, 5), H("05060708"));

    // The whole user memory of an NTAG216 (pages 4 to 0xE1) in one command.
    const Bytes big(999, 0x77);
    EXPECT_EQ(KR_NTag_WriteMulti(0, 4, 888, big.data()), 1);
    EXPECT_EQ(PageOf(t, 0xE1), H("77777777"));
    EXPECT_EQ(PageOf(t, 0xE2), H("00000000"));

    // 998 bytes fit the command; the reader refuses them as no whole number of pages.
    EXPECT_EQ(KR_NTag_WriteMulti(0, 4, 998, big.data()), Refusal(sim::kStatusBadParameter));
    EXPECT_EQ(LastPayload().size(), 1000u);
    const size_t sent = RequestCount();
    EXPECT_EQ(KR_NTag_WriteMulti(0, 4, 999, big.data()), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    EXPECT_EQ(KR_NTag_WriteMulti(0, 4, -1, big.data()), -1);
    EXPECT_EQ(RequestCount(), sent);
}

TEST_F(NtagTest, CompatibleWriteSends16BytesAndTheTagKeepsFour) {
    NtagCard* t = Tag();
    const Bytes data = H("00112233 44556677 8899AABB CCDDEEFF");
    EXPECT_EQ(KR_NTag_CompatibleWrite(0, 0x108, data.data()), 1);
    EXPECT_EQ(LastPayload(), H("15 08") + data);
    EXPECT_EQ(PageOf(t, 8), H("00112233"));
    EXPECT_EQ(PageOf(t, 9), H("00000000"));
}

TEST_F(NtagTest, CounterIsAssembledLeastSignificantByteFirst) {
    NtagCard* t = Tag("ntag215", "counter=197121");
    int counter = -7;
    EXPECT_EQ(KR_NTag_ReadCounter(0, &counter), 1);
    EXPECT_EQ(LastPayload(), H("16"));
    EXPECT_EQ(counter, 197121);  // the tag answers 01 02 03

    // The first read of an activation counts; the next ones do not.
    unsigned char d[16];
    int n = 0;
    ASSERT_EQ(KR_NTag_Read(0, 4, &n, d), 1);
    ASSERT_EQ(KR_NTag_Read(0, 8, &n, d), 1);
    EXPECT_EQ(KR_NTag_ReadCounter(0, &counter), 1);
    EXPECT_EQ(counter, 197122);
    EXPECT_EQ(t->counter, 197122u);

    Answer(H("16 FF FF FF"));
    EXPECT_EQ(KR_NTag_ReadCounter(0, &counter), 1);
    EXPECT_EQ(counter, 0xFFFFFF);

    // Fewer than three answer bytes are malformed, and the counter stays as it was.
    for (const char* reply : {"16 01 02", "16", ""}) {
        Answer(H(reply));
        counter = -7;
        EXPECT_EQ(KR_NTag_ReadCounter(0, &counter), -1) << reply;
        EXPECT_EQ(counter, -7) << reply;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED) << reply;
    }
}

TEST_F(NtagTest, CounterThatIsNotEnabledIsRefused) {
    Tag();
    int counter = -7;
    EXPECT_EQ(KR_NTag_ReadCounter(0, &counter), Refusal(sim::typea::kAccessDenied));
    EXPECT_EQ(counter, -7);
}

TEST_F(NtagTest, PasswordAuthSucceedsOnlyWithPack0000AndWritesThePackEitherWay) {
    Tag();  // the factory password FF FF FF FF and PACK 00 00
    Canary pack(4);
    EXPECT_EQ(KR_NTag_Password_Auth(0, H("FFFFFFFF").data(), pack.data()), 1);
    EXPECT_EQ(LastPayload(), H("10 05 1B FF FF FF FF"));
    EXPECT_EQ(pack.Written(2), H("0000"));
    EXPECT_TRUE(pack.UntouchedFrom(2));

    reader.RemoveCards();
    NtagCard* t = Tag("ntag213", "pwd=A1B2C3D4,pack=1234,auth0=16,prot");
    Canary p2(4);
    EXPECT_EQ(KR_NTag_Password_Auth(0, H("A1B2C3D4").data(), p2.data()), -1);
    EXPECT_EQ(p2.Written(2), H("1234"));
    EXPECT_TRUE(p2.UntouchedFrom(2));
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NONE);  // the exchange itself succeeded
    EXPECT_EQ(KR_GetLastStatus(), 0);
    EXPECT_TRUE(t->Authenticated());
    unsigned char d[16];
    int n = 0;
    EXPECT_EQ(KR_NTag_Read(0, 16, &n, d), 1);  // the protected pages open

    // A wrong password: the tag NAKs and leaves the activation, the PACK output stays.
    Activate();
    Canary p3(4);
    EXPECT_EQ(KR_NTag_Password_Auth(0, H("00000000").data(), p3.data()),
              Refusal(sim::typea::kAuthFailed));
    EXPECT_TRUE(p3.Untouched());
    EXPECT_FALSE(t->Authenticated());
    Activate();
    EXPECT_EQ(KR_NTag_Read(0, 16, &n, d), Refusal(sim::typea::kNotAuthenticated));

    // Fewer than two answer bytes are malformed: -1 with the PACK output untouched.
    for (const char* reply : {"10 12", "10"}) {
        Answer(H(reply));
        Canary p4(4);
        EXPECT_EQ(KR_NTag_Password_Auth(0, H("A1B2C3D4").data(), p4.data()), -1) << reply;
        EXPECT_TRUE(p4.Untouched()) << reply;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED) << reply;
    }
}

TEST_F(NtagTest, AuthLimitDisablesThePasswordForGood) {
    NtagCard* t = Tag("ntag213", "pwd=01020304,authlim=2");
    unsigned char pack[2];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(KR_NTag_Password_Auth(0, H("09090909").data(), pack),
                  Refusal(sim::typea::kAuthFailed));
        Activate();
    }
    EXPECT_EQ(KR_NTag_Password_Auth(0, H("01020304").data(), pack),
              Refusal(sim::typea::kAuthFailed));
    EXPECT_EQ(t->failedAuths, 2);
}

TEST_F(NtagTest, ReadSignatureSendsAddressZero) {
    NtagCard* t = Tag("ntag215");
    Canary s(40);
    EXPECT_EQ(KR_NTag_ReadSignature(0, s.data()), 1);
    EXPECT_EQ(LastPayload(), H("10 05 3C 00"));
    EXPECT_EQ(s.Written(32), t->signature);
    EXPECT_TRUE(s.UntouchedFrom(32));
}

// Every export against the result rules of the exchange: a wrong echo (0), a missing echo (-1),
// a reader refusal (its status); outputs untouched each time.
TEST_F(NtagTest, EchoAndResultRulesHoldForEveryExport) {
    Tag();
    struct Call {
        const char* name;
        uint8_t first;  // the payload's first byte
        std::function<int(uint8_t*, int*)> run;
    };
    const Bytes four(16, 0x42);
    const std::vector<Call> calls = {
        {"GetVersion", 0x10, [](uint8_t* o, int*) { return KR_NTag_GetVersion(0, o); }},
        {"Read", 0x10, [](uint8_t* o, int* n) { return KR_NTag_Read(0, 4, n, o); }},
        {"FastRead", 0x10, [](uint8_t* o, int* n) { return KR_NTag_FastRead(0, 4, 8, n, o); }},
        {"Write", 0x10, [&](uint8_t*, int*) { return KR_NTag_Write(0, 4, four.data()); }},
        {"WriteMulti", 0x14,
         [&](uint8_t*, int*) { return KR_NTag_WriteMulti(0, 4, 4, four.data()); }},
        {"CompatibleWrite", 0x15,
         [&](uint8_t*, int*) { return KR_NTag_CompatibleWrite(0, 4, four.data()); }},
        {"ReadCounter", 0x16, [](uint8_t*, int* n) { return KR_NTag_ReadCounter(0, n); }},
        {"Password_Auth", 0x10,
         [&](uint8_t* o, int*) { return KR_NTag_Password_Auth(0, four.data(), o); }},
        {"ReadSignature", 0x10, [](uint8_t* o, int*) { return KR_NTag_ReadSignature(0, o); }},
    };
    struct Reply {
        const char* what;
        std::function<void(uint8_t)> arrange;
        int result;
    } replies[] = {
        {"wrong echo",
         [this](uint8_t first) { Answer(Bytes{static_cast<uint8_t>(first + 1)} + Bytes(40, 0)); },
         0},
        {"no echo", [this](uint8_t) { Answer({}); }, -1},
        {"status 0x85", [this](uint8_t) { Next(Kind::Status, 0x85); }, -123},
    };
    for (const Call& c : calls) {
        for (const Reply& r : replies) {
            r.arrange(c.first);
            Canary out(64);
            int n = -7;
            EXPECT_EQ(c.run(out.data(), &n), r.result) << c.name << ", " << r.what;
            EXPECT_EQ(LastPayload()[0], c.first) << c.name;
            EXPECT_TRUE(out.Untouched()) << c.name << ", " << r.what;
            EXPECT_EQ(n, -7) << c.name << ", " << r.what;
        }
    }
}

TEST_F(NtagTest, NullOutputsAreRefusedBeforeSending) {
    Tag();
    int n = 0;
    unsigned char b[64];
    EXPECT_EQ(KR_NTag_GetVersion(0, nullptr), -1);
    EXPECT_EQ(KR_NTag_Read(0, 4, nullptr, b), -1);
    EXPECT_EQ(KR_NTag_Read(0, 4, &n, nullptr), -1);
    EXPECT_EQ(KR_NTag_FastRead(0, 4, 5, &n, nullptr), -1);
    EXPECT_EQ(KR_NTag_ReadCounter(0, nullptr), -1);
    EXPECT_EQ(KR_NTag_Password_Auth(0, H("FFFFFFFF").data(), nullptr), -1);
    EXPECT_EQ(KR_NTag_ReadSignature(0, nullptr), -1);
    EXPECT_EQ(KR_NTag_Write(0, 4, nullptr), -1);
    EXPECT_EQ(KR_NTag_Password_Auth(0, nullptr, b), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(NtagTest, TheReaderRefusesWithoutASelectedNtag) {
    Place<sim::UltralightCard>("ul");
    unsigned char v[8];
    EXPECT_EQ(KR_NTag_GetVersion(0, v), Refusal(sim::typea::kNoCard));
    Activate();
    EXPECT_EQ(KR_NTag_GetVersion(0, v), Refusal(sim::typea::kNotSupported));
}

TEST_F(NtagTest, CardOptionsAreCheckedByName) {
    EXPECT_EQ(sim::MakeCard("ntag213", "pwd=1234"), nullptr);
    EXPECT_NE(sim::CardError().find("pwd=1234"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("ntag215", "authlim=8"), nullptr);
    EXPECT_NE(sim::CardError().find("authlim=8"), std::string::npos) << sim::CardError();
    EXPECT_EQ(sim::MakeCard("ntag216", "frob=1"), nullptr);
    EXPECT_NE(sim::CardError().find("frob"), std::string::npos) << sim::CardError();
    EXPECT_NE(sim::MakeCard("ntag216", "uid=04AABBCCDDEEFF,counter=5,prot"), nullptr);
}

// The password, and data written to the pages that hold a password or PACK, print as "**".
TEST_F(NtagTest, TraceMasksPasswordsAndPasswordPages) {
    Tag("ntag213", "pwd=A9A8A7A6,pack=F1F2");
    const std::string t = Traced([&] {
        unsigned char pack[2], sak = 0, uidLength = 0, uid[10];
        unsigned short atqa = 0;
        KR_NTag_Password_Auth(0, H("A1A2A3A4").data(), pack);
        KR_NTag_Write(0, 0x2B, H("B1B2B3B4").data());
        KR_NTag_WriteMulti(0, 0x2A, 12, H("C0C0C0C0 B5B6B7B8 E1E2E3E4").data());
        KR_NTag_CompatibleWrite(0, 0x2C, H("D1D2D3D4 D5D6D7D8 D9DADBDC DDDEDFD0").data());
        KR_NTag_Write(0, 0x04, H("C1C2C3C4").data());
        KR_RequestCard(0, 0x52, &atqa);  // the wrong password made the tag drop out
        KR_AntiCollideAndSelect(0, 0x00, &sak, &uidLength, uid);
        EXPECT_EQ(KR_NTag_Password_Auth(0, H("A9A8A7A6").data(), pack), -1) << "PACK F1 F2";
    });

    EXPECT_NE(t.find(" C0 10 05 1B ** ** ** ** ** 03\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" C0 10 0F A2 2B ** ** ** ** ** 03\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" C0 14 2A C0 C0 C0 C0 ** ** ** ** ** ** ** ** ** 03\n"), std::string::npos)
        << t;
    EXPECT_NE(t.find(" C0 15 2C ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** 03\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(" C0 10 0F A2 04 C1 C2 C3 C4 "), std::string::npos) << "other pages show\n"
                                                                         << t;
    // The PACK in the reply, behind the echo byte, and the check byte with it.
    EXPECT_NE(t.find(" C0 00 10 ** ** ** 03\n"), std::string::npos) << t;
    for (const char* secret :
         {"A1", "A4", "A9", "A6", "F1", "F2", "B1", "B4", "B5", "E1", "E4", "D1", "DC"}) {
        EXPECT_EQ(t.find(std::string(" ") + secret + " "), std::string::npos) << secret << "\n"
                                                                              << t;
    }
}

}  // namespace
}  // namespace kr::test
