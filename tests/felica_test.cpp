// SPDX-License-Identifier: MIT
// FeliCa end to end against the card model: Polling with its system-code byte order, Request
// Service, Request Response, the unencrypted read and write with their time allowance and status
// flags, response-code checks, the 100-byte parameter limit and answer-size bounds.
#include <functional>

#include "card_felica.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using Card = sim::FelicaCard;

// Must match the idm= text that SetUp gives the card model, otherwise the card does not answer
// requests addressed to it. ExchangeResults changes just the last byte to get that effect.
const Bytes kIdm = H("01 02 03 04 05 06 07 08");
const Bytes kPmm = H("11 12 13 14 15 16 17 18");
const Bytes kRw = H("09 00");  // service 0x0009, low byte first as the card takes it
// Service 0x000B, the read-only view of the same blocks as 0x0009: a read through it sees what was
// stored under 0x0009, and a write through it is refused with flags 01 A5.
const Bytes kRo = H("0B 00");
// Service 0x1008. It exists, so Request Service gives its key version, but reading it without
// encryption is refused with flags 01 A5.
const Bytes kKeyed = H("08 10");

// Puts one FeliCa card in the simulated reader's field. A test either lets the card model answer
// or scripts the next reply with FrameOnce or ReplyOnce. A scripted reply has to be queued before
// the call that is to receive it.
class FelicaTest : public SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        auto c = sim::MakeCard("felica", "idm=0102030405060708,pmm=1112131415161718");
        ASSERT_NE(c, nullptr);
        // Taken before the move below, which leaves c empty. The reader then owns the card, and
        // this pointer only observes it, for as long as the reader keeps it.
        card = dynamic_cast<Card*>(c.get());
        reader.AddCard(std::move(c));
    }
    // The reader's next reply: status 0, 0x00, then the card's frame (length byte, response code,
    // IDm, fields).
    void FrameOnce(uint8_t code, const Bytes& fields) {
        // The IDm is put in every scripted frame, so fields holds just what follows it. The length
        // byte counts itself: code 0x05 with one mode byte makes 1 + 8 + 1 = 10 bytes and a length
        // of 11. A frame built here is therefore consistent in length, and a test can break its
        // code or its fields alone.
        const Bytes frame = Bytes{code} + kIdm + fields;
        ReplyOnce(0xC1, 0x00, Bytes{0x00, static_cast<uint8_t>(frame.size() + 1)} + frame);
    }
    // Looks into the card's memory without an exchange, so a write can be checked independently of
    // the read export. The service bytes are joined low byte first: 09 00 becomes 0x0009.
    Bytes Block(const Bytes& service, int b) {
        const auto& m = card->Memory(static_cast<uint16_t>(service[0] | service[1] << 8), b);
        return Bytes(m.begin(), m.end());
    }
    // The service count follows from two bytes per service. The block list goes with its length in
    // bytes because its elements may take 2 or 3 bytes, so blocks does not determine it. Tests use
    // this freedom to pass a count that disagrees with the list.
    int Read(const Bytes& services, int blocks, const Bytes& list, uint8_t* f1, uint8_t* f2,
             uint8_t* data) {
        return KR_Felica_ReadWithoutEncryption(
            0, kIdm.data(), static_cast<int>(services.size() / 2), services.data(), blocks,
            static_cast<int>(list.size()), list.data(), f1, f2, data);
    }
    // The export gets no length for data, so the caller must supply 16 bytes for each of the
    // blocks.
    int Write(const Bytes& services, int blocks, const Bytes& list, const Bytes& data, uint8_t* f1,
              uint8_t* f2) {
        return KR_Felica_WriteWithoutEncryption(
            0, kIdm.data(), static_cast<int>(services.size() / 2), services.data(), blocks,
            static_cast<int>(list.size()), list.data(), data.data(), f1, f2);
    }
    Card* card = nullptr;
};

TEST_F(FelicaTest, PollingWithTheWildcardFillsIdmAndPmm) {
    // Each buffer is larger than what the export should write (8, 8 and 2 bytes), so that a write
    // past the end shows up in the UntouchedFrom checks.
    Canary idm(16), pmm(16), rd(4);
    ASSERT_EQ(KR_Felica_Polling(0, 0xFFFF, 0x00, 0x00, idm.data(), pmm.data(), rd.data()), 1);
    EXPECT_EQ(LastCommand(), 0xC1);
    EXPECT_EQ(LastPayload(), H("00 00 02 00 FF FF 00 00"));
    EXPECT_EQ(idm.Written(8), kIdm);
    EXPECT_EQ(pmm.Written(8), kPmm);
    EXPECT_TRUE(idm.UntouchedFrom(8));
    EXPECT_TRUE(pmm.UntouchedFrom(8));
    EXPECT_TRUE(rd.Untouched());  // an 18-byte frame carries no request data

    // Request code 1 asks for the system code, which the card sends high byte first.
    ASSERT_EQ(KR_Felica_Polling(0, 0xFFFF, 0x01, 0x03, idm.data(), pmm.data(), rd.data()), 1);
    EXPECT_EQ(LastPayload(), H("00 00 02 00 FF FF 01 03"));
    // The poll before this one left rd untouched, so these two bytes can only come from this call.
    EXPECT_EQ(rd.Written(2), H("12 FC"));
    EXPECT_TRUE(rd.UntouchedFrom(2));
}

TEST_F(FelicaTest, TheSystemCodeGoesOutLowByteFirst) {
    // The card's system code is 12 FC on the air: the caller swaps the bytes to reach it.
    struct Case {
        // The two bytes travel low byte first, and FF in either position is a wildcard: 0xFF12
        // goes out as 12 FF and matches on the first byte, 0xFCFF as FF FC and matches on the
        // second. 0x12FC goes out as FC 12, which matches neither byte of 12 FC.
        int systemCode;
        Bytes sent;
        int result;
    } cases[] = {{0xFC12, H("12 FC"), 1},
                 {0x12FC, H("FC 12"), 0},  // nobody answered
                 {0xFF12, H("12 FF"), 1},
                 {0xFCFF, H("FF FC"), 1},
                 {0x1234FC12, H("12 FC"), 1}};  // 16 bits are kept
    for (const Case& c : cases) {
        Canary idm(8), pmm(8), rd(2);
        EXPECT_EQ(KR_Felica_Polling(0, c.systemCode, 0, 0, idm.data(), pmm.data(), rd.data()),
                  c.result)
            << std::hex << c.systemCode;
        EXPECT_EQ(LastPayload(), H("00 00 02 00") + c.sent + H("00 00"));
        // Ties the output to the result: the IDm is filled exactly when the result is 1.
        EXPECT_EQ(idm.Untouched(), c.result != 1);
    }
}

TEST_F(FelicaTest, RequestServiceCopiesTwoBytesPerNodeAnswered) {
    Canary kv(16);
    const Bytes nodes = kRw + kKeyed;
    ASSERT_EQ(KR_Felica_RequestService(0, kIdm.data(), 2, nodes.data(), kv.data()), 1);
    EXPECT_EQ(LastPayload(), H("00 00 02 02") + kIdm + H("02") + nodes);
    // 02 01 stands for version 0x0102 and 06 05 for 0x0506, in the order in which the nodes were
    // asked.
    EXPECT_EQ(kv.Written(4), H("02 01 06 05"));  // key versions, low byte first
    EXPECT_TRUE(kv.UntouchedFrom(4));

    const Bytes missing = H("00 00 C9 FF");
    ASSERT_EQ(KR_Felica_RequestService(0, kIdm.data(), 2, missing.data(), kv.data()), 1);
    EXPECT_EQ(kv.Written(4), H("01 00 FF FF"));  // the root area, then no such node

    // Fewer nodes answered than asked: only theirs are copied; more is malformed.
    Canary fresh(16);
    // The count byte says one node although two were asked, so the result is still 1 and two bytes
    // are copied instead of four.
    FrameOnce(0x03, H("01 AA BB"));
    ASSERT_EQ(KR_Felica_RequestService(0, kIdm.data(), 2, nodes.data(), fresh.data()), 1);
    EXPECT_EQ(fresh.Written(2), H("AA BB"));
    EXPECT_TRUE(fresh.UntouchedFrom(2));
    Canary none(16);
    // Three versions for two nodes would overrun a caller's buffer sized for its own request, so
    // the count is held against the number asked.
    FrameOnce(0x03, H("03 01 00 02 00 03 00"));
    EXPECT_EQ(KR_Felica_RequestService(0, kIdm.data(), 2, nodes.data(), none.data()), -1);
    FrameOnce(0x03, H("02 01 00 02"));  // two announced, one there
    EXPECT_EQ(KR_Felica_RequestService(0, kIdm.data(), 2, nodes.data(), none.data()), -1);
    // One check covers both malformed replies, as neither may write to the buffer.
    EXPECT_TRUE(none.Untouched());
}

TEST_F(FelicaTest, RequestResponseGivesTheMode) {
    unsigned char mode = 0xCC;
    ASSERT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), 1);
    EXPECT_EQ(LastPayload(), H("00 00 02 04") + kIdm);
    EXPECT_EQ(mode, 0x00);
    // The card model answered mode 0 above; a scripted 3 shows that the byte is passed through and
    // not fixed.
    FrameOnce(0x05, H("03"));
    ASSERT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), 1);
    EXPECT_EQ(mode, 0x03);
}

TEST_F(FelicaTest, ReadCopiesSixteenBytesPerBlockWhenTheFlagsAreZero) {
    // Distinct fill values in blocks 1 and 7 show that each list element reaches its own block and
    // that the data comes back in list order.
    card->Memory(0x0009, 1).fill(0x11);
    card->Memory(0x0009, 7).fill(0x77);
    uint8_t f1 = 0xCC, f2 = 0xCC;
    Canary data(100);
    // A 2-byte and a 3-byte block list element; the read-only service shares the blocks.
    const Bytes list = H("80 01 01 07 00");
    ASSERT_EQ(Read(kRw + kRo, 2, list, &f1, &f2, data.data()), 1);
    // In the list, 80 01 is the short form (top bit set): service index 0, block 1. 01 07 00 is
    // the long form: service index 1, block 7 with its low byte first. Index 1 is the read-only
    // service, so both services are used in one read.
    EXPECT_EQ(LastPayload(), H("00 00 04 06") + kIdm + H("02") + kRw + kRo + H("02") + list);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
    EXPECT_EQ(data.Written(32), Bytes(16, 0x11) + Bytes(16, 0x77));
    EXPECT_TRUE(data.UntouchedFrom(32));
}

TEST_F(FelicaTest, TheTimeAllowanceGrowsWithTheBlockCount) {
    struct Case {
        // The third byte of the payload is twice the block count, kept to 8 bits: 5 gives 0A, 0x80
        // gives 256 and so 00, 0xFF gives 510 and so FE.
        int blocks;
        Bytes lead;
    } cases[] = {{1, H("00 00 02 06")},
                 {2, H("00 00 04 06")},
                 {5, H("00 00 0A 06")},
                 {0x80, H("00 00 00 06")},
                 {0xFF, H("00 00 FE 06")}};
    for (const Case& c : cases) {
        uint8_t f1, f2, data[16 * 5];
        // The error flag lets the read end with 1 without block data. That keeps the 255-block
        // case within a buffer made for 5 blocks, and no card has to accept a list of one element
        // for all these counts.
        FrameOnce(0x07, H("FF A2"));
        EXPECT_EQ(Read(kRw, c.blocks, H("80 00"), &f1, &f2, data), 1);
        const Bytes p = LastPayload();
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), c.lead) << c.blocks;
    }
    // The write too.
    uint8_t f1, f2;
    // Only the payload matters here, so the result is not checked: 3 blocks give 06.
    Write(kRw, 3, H("80 00 80 01 80 02"), Bytes(48, 0), &f1, &f2);
    const Bytes p = LastPayload();
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), H("00 00 06 08"));
}

TEST_F(FelicaTest, ErrorFlagsAreReportedAndNoDataIsCopied) {
    // A refusal by the card is a completed exchange: the result is 1, and the flags alone tell the
    // caller that it failed. In the block case the fault is in the second list element and flag 1
    // is 02; a fault in the first element gives 01.
    struct Case {
        const char* name;
        Bytes services;
        int blocks;
        Bytes list;
        uint8_t f1, f2;
    } cases[] = {
        {"service with a key", kKeyed, 1, H("80 00"), 0x01, 0xA5},
        {"no such service", H("49 00"), 1, H("80 00"), 0x01, 0xA6},
        {"block beyond the service", kRw, 2, H("80 00 80 10"), 0x02, 0xA8},
        {"service list order", kRw, 1, H("81 00"), 0x01, 0xA3},
        {"access mode", kRw, 1, H("90 00"), 0x01, 0xA7},
        {"too many blocks", kRw, 16, Bytes(32, 0x80), 0xFF, 0xA2},
    };
    for (const Case& c : cases) {
        uint8_t f1 = 0xCC, f2 = 0xCC;
        Canary data(300);
        EXPECT_EQ(Read(c.services, c.blocks, c.list, &f1, &f2, data.data()), 1) << c.name;
        EXPECT_EQ(f1, c.f1) << c.name;
        EXPECT_EQ(f2, c.f2) << c.name;
        EXPECT_TRUE(data.Untouched()) << c.name;
    }
    // Flag 1 of 0xFF with flag 2 0: still nothing copied, still 1.
    uint8_t f1 = 0, f2 = 0;
    Canary data(64);
    // The frame carries a complete block, so only flag 1 can be what holds back the copy.
    FrameOnce(0x07, H("FF 00 01") + Bytes(16, 0xAB));
    EXPECT_EQ(Read(kRw, 1, H("80 00"), &f1, &f2, data.data()), 1);
    EXPECT_EQ(f1, 0xFF);
    EXPECT_TRUE(data.Untouched());
}

TEST_F(FelicaTest, WriteStoresTheBlocksAndReportsTheFlags) {
    const Bytes data = Bytes(16, 0x5A) + Bytes(16, 0xA5);
    uint8_t f1 = 0xCC, f2 = 0xCC;
    ASSERT_EQ(Write(kRw, 2, H("80 02 80 03"), data, &f1, &f2), 1);
    // After the IDm come the service count, the services, the block count, the block list and then
    // the data, 16 bytes per block in list order.
    EXPECT_EQ(LastPayload(), H("00 00 04 08") + kIdm + H("01") + kRw + H("02 80 02 80 03") + data);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
    EXPECT_EQ(Block(kRw, 2), Bytes(16, 0x5A));
    EXPECT_EQ(Block(kRw, 3), Bytes(16, 0xA5));

    // The read-only service refuses in the flags; nothing changes and the result is still 1.
    ASSERT_EQ(Write(kRo, 1, H("80 02"), Bytes(16, 0), &f1, &f2), 1);
    EXPECT_EQ(f1, 0x01);
    EXPECT_EQ(f2, 0xA5);
    EXPECT_EQ(Block(kRw, 2), Bytes(16, 0x5A));
    // One bad element stops the whole write.
    ASSERT_EQ(Write(kRw, 2, H("80 04 80 40"), Bytes(32, 0xEE), &f1, &f2), 1);
    EXPECT_EQ(f2, 0xA8);
    // Block 4 was a valid target and came first in the list, yet it keeps its zeros: the card
    // checks the whole list before it stores anything.
    EXPECT_EQ(Block(kRw, 4), Bytes(16, 0x00));
}

TEST_F(FelicaTest, ResponseCodes) {
    // Polling, Request Service and Request Response: -2 on another response code.
    Canary a(8), b(8), c(2);
    // Each frame in this test is well formed except for its response code, which should be one
    // above the command code: 01 for Polling, 03, 05, 07 and 09 for the others. The -2 thus comes
    // from the code and not from a length check.
    FrameOnce(0x03, kPmm);
    EXPECT_EQ(KR_Felica_Polling(0, 0xFFFF, 0, 0, a.data(), b.data(), c.data()), -2);
    FrameOnce(0x05, H("01 00 00"));
    EXPECT_EQ(KR_Felica_RequestService(0, kIdm.data(), 1, kRw.data(), a.data()), -2);
    FrameOnce(0x07, H("00"));
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), b.data()), -2);
    EXPECT_TRUE(a.Untouched() && b.Untouched() && c.Untouched());

    // The read and the write: 1, nothing written, and the error channel says why.
    uint8_t f1 = 0xCC, f2 = 0xCC;
    FrameOnce(0x09, H("00 00 01") + Bytes(16, 1));
    EXPECT_EQ(Read(kRw, 1, H("80 00"), &f1, &f2, a.data()), 1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
    FrameOnce(0x07, H("00 00"));
    EXPECT_EQ(Write(kRw, 1, H("80 00"), Bytes(16, 0), &f1, &f2), 1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
    // As the result is 1 here too, a caller that looks only at the result and at flags it did not
    // set beforehand cannot tell this from a completed exchange. KR_GetLastError makes the
    // difference.
    EXPECT_EQ(f1, 0xCC);
    EXPECT_EQ(f2, 0xCC);
    EXPECT_TRUE(a.Untouched());
}

TEST_F(FelicaTest, ShortAndOversizedFramesAreMalformed) {
    Canary a(8), b(8), c(2), data(200);
    uint8_t f1 = 0xCC, f2 = 0xCC, mode = 0xCC;
    // Each row carries the right response code for its call and a matching length byte, so that
    // only the missing or surplus fields can be the cause of the -1. The lambdas share the outputs
    // by reference, which lets one check after the loop cover all rows.
    struct Case {
        const char* name;
        uint8_t code;
        Bytes fields;
        std::function<int()> call;
    } cases[] = {
        {"polling without PMm", 0x01, H("11 12 13"),
         [&] { return KR_Felica_Polling(0, 0xFFFF, 0, 0, a.data(), b.data(), c.data()); }},
        {"request response without mode",
         0x05,
         {},
         [&] { return KR_Felica_RequestResponse(0, kIdm.data(), &mode); }},
        {"request service without count",
         0x03,
         {},
         [&] { return KR_Felica_RequestService(0, kIdm.data(), 1, kRw.data(), a.data()); }},
        {"read without flags", 0x07, H("00"),
         [&] { return Read(kRw, 1, H("80 00"), &f1, &f2, data.data()); }},
        {"read without block count", 0x07, H("00 00"),
         [&] { return Read(kRw, 1, H("80 00"), &f1, &f2, data.data()); }},
        {"read of more blocks than asked", 0x07, H("00 00 03") + Bytes(48, 1),
         [&] { return Read(kRw, 2, H("80 00 80 01"), &f1, &f2, data.data()); }},
        {"read with a block missing", 0x07, H("00 00 02") + Bytes(16, 1),
         [&] { return Read(kRw, 2, H("80 00 80 01"), &f1, &f2, data.data()); }},
        {"write without flags", 0x09, H("00"),
         [&] { return Write(kRw, 1, H("80 00"), Bytes(16, 0), &f1, &f2); }},
    };
    for (const Case& k : cases) {
        FrameOnce(k.code, k.fields);
        EXPECT_EQ(k.call(), -1) << k.name;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED) << k.name;
    }
    // A frame without even a response code.
    ReplyOnce(0xC1, 0x00, H("00 01"));
    // The length byte 01 counts only itself, so there is no code to compare and the result is -1,
    // not the -2 of a wrong code.
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), -1);
    EXPECT_TRUE(a.Untouched() && b.Untouched() && c.Untouched() && data.Untouched());
    EXPECT_EQ(f1, 0xCC);
    EXPECT_EQ(f2, 0xCC);
    EXPECT_EQ(mode, 0xCC);
}

TEST_F(FelicaTest, ExchangeResults) {
    unsigned char mode = 0xCC;
    // The card is not there (another IDm): the reader flags the exchange, 0.
    const Bytes other = H("01 02 03 04 05 06 07 09");
    EXPECT_EQ(KR_Felica_RequestResponse(0, other.data(), &mode), 0);
    // The reader's status is 0 but the first data byte is not 0x00, and no card frame follows. An
    // empty reply, next, is taken the same way: nobody answered.
    ReplyOnce(0xC1, 0x00, H("01"));
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), 0);
    ReplyOnce(0xC1, 0x00, {});
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), 0);
    // Status 0xFE gives -2, the same result as a wrong response code, while 0x0A below is passed
    // on as 10.
    ReplyOnce(0xC1, 0xFE, {});
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), -2);
    ReplyOnce(0xC1, 0x0A, {});
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), 10);
    Next(sim::Fault::Kind::Silence);
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), -1);
    {
        // No reply orders the simulator's handling of that request before this: take its lock.
        std::lock_guard<std::recursive_mutex> g(reader.mutex());
        // The lock is released at the end of this block, before the next call needs the simulator
        // to answer.
        reader.identity().antennaOn = false;
    }
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), &mode), 0);
    EXPECT_EQ(mode, 0xCC);
}

TEST_F(FelicaTest, ParametersOverOneHundredBytesAreNotSent) {
    const Bytes nodes(2 * 46, 0x09);
    Bytes kv(2 * 46);
    uint8_t f1, f2, data[16 * 5];
    // The count is taken before the refused calls and compared after them, which shows that
    // nothing went out, whatever the results say.
    const size_t before = RequestCount();
    // 9 + 2 x 46 = 101 bytes.
    EXPECT_EQ(KR_Felica_RequestService(0, kIdm.data(), 46, nodes.data(), kv.data()), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    // 10 + 2 + 89 = 101 bytes.
    EXPECT_EQ(Read(kRw, 1, Bytes(89, 0x80), &f1, &f2, data), -1);
    // One service, 2-byte elements: 5 blocks take 12 + 5 x 18 = 102 bytes.
    EXPECT_EQ(Write(kRw, 5, Bytes(10, 0x80), Bytes(80, 0), &f1, &f2), -1);
    EXPECT_EQ(RequestCount(), before);
    // At the limit they go out.
    EXPECT_EQ(KR_Felica_RequestService(0, kIdm.data(), 45, nodes.data(), kv.data()), 0);
    // The limit does not count the 4 leading bytes. Request Service takes 8 + 1 + 2 x 45 = 99
    // bytes; its size is always odd, so 99 is the most it can send. The result of 0 above is the
    // card not answering, not a refusal.
    EXPECT_EQ(LastPayload().size(), 4u + 99u);
    EXPECT_EQ(Write(kRw, 4, H("80 00 80 01 80 02 80 03"), Bytes(64, 0), &f1, &f2), 1);
    // 12 + 4 x 18 = 84 bytes: each block costs 2 bytes of list and 16 of data, so a fifth would
    // pass the limit.
    EXPECT_EQ(LastPayload().size(), 4u + 84u);
}

TEST_F(FelicaTest, NullArgumentsAreRefusedBeforeSending) {
    uint8_t o[64], f;
    // Every call below has one null pointer and otherwise acceptable sizes, so the null alone
    // causes the refusal. The unchanged count proves that it came before sending.
    const size_t before = RequestCount();
    EXPECT_EQ(KR_Felica_Polling(0, 0xFFFF, 0, 0, o, nullptr, o), -1);
    EXPECT_EQ(KR_Felica_RequestService(0, nullptr, 1, kRw.data(), o), -1);
    EXPECT_EQ(KR_Felica_RequestService(0, kIdm.data(), 1, nullptr, o), -1);
    EXPECT_EQ(KR_Felica_RequestResponse(0, kIdm.data(), nullptr), -1);
    EXPECT_EQ(
        KR_Felica_ReadWithoutEncryption(0, kIdm.data(), 1, kRw.data(), 1, 2, nullptr, &f, &f, o),
        -1);
    EXPECT_EQ(
        KR_Felica_WriteWithoutEncryption(0, kIdm.data(), 1, kRw.data(), 1, 2, o, nullptr, &f, &f),
        -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
    EXPECT_EQ(RequestCount(), before);
}

}  // namespace
}  // namespace kr::test
