// SPDX-License-Identifier: MIT
// The NDEF message on tags end to end: the MIFARE Classic layout and its key retries, the Type 2
// TLV walk and the Ultralight C retries, the ISO 15693 capability container with 4- and 8-byte
// blocks, and the Type 4 NDEF file, against the card models of the simulator.
#include <cstdlib>
#include <string>

#include "card_iso15693.h"
#include "card_ntag.h"
#include "cards/Untiso14443.h"
#include "typea_fixture.h"

namespace kr::test {
namespace {

constexpr uint8_t kRequest = 0x22, kAuth = 0x28, kWrite = 0x2A, kPageWrite = 0x34, kUlcAuth = 0x3C;
constexpr uint8_t kMultiWrite = 0x36;
constexpr uint8_t kNtag = 0xC0, kIsoRead = 0x74, kIsoMultiWrite = 0x7E;

const Bytes kHelloImage = H("03 0C D1 01 08 54 02 65 6E 68 65 6C 6C 6F FE");
const Bytes kMadKey = H("A0 A1 A2 A3 A4 A5");
const Bytes kNfcKey = H("D3 F7 D3 F7 D3 F7");
const Bytes kFallback{'Q', 'Z', 'T', 'P', 'L', 'X', 'W', 'V',
                      '7', 'H', 'J', 'D', 'G', 'S', 'R', 'C'};

std::string ErrorText() {
    char text[256] = "";
    KR_GetLastErrorText(text, sizeof text);
    return text;
}

std::string Hex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

class NdefTagTest : public TypeATest {
  protected:
    void SetUp() override {
        TypeATest::SetUp();
        KR_NDEF_Free();
        ASSERT_EQ(KR_NDEF_Initial(), 1);
        ASSERT_EQ(KR_NDEF_SetFallbackKey(kFallback.data()), 1);
    }
    void TearDown() override {
        KR_NDEF_Free();
        TypeATest::TearDown();
    }
    static void AddText(const std::string& text) {
        ASSERT_GT(KR_NDEF_AddRecord(0, static_cast<int>(text.size()),
                                    reinterpret_cast<const unsigned char*>(text.data())),
                  0);
    }
    static std::string Text(int index) {
        unsigned char code = 0xCC, data[256];
        int n = -1;
        if (KR_NDEF_GetRecord(index, &code, &n, data) != 1) return "<none>";
        return std::string(reinterpret_cast<char*>(data), static_cast<size_t>(n));
    }
    // The payloads of every request with this command code, in order.
    std::vector<Bytes> Sent(uint8_t command) {
        std::vector<Bytes> out;
        for (const auto& q : reader.Requests())
            if (q.command == command) out.push_back(q.payload);
        return out;
    }
    // The first payload byte of each request with this command (block, page, key type...).
    std::vector<int> Firsts(uint8_t command, size_t at = 0) {
        std::vector<int> out;
        for (const Bytes& p : Sent(command)) out.push_back(p.size() > at ? p[at] : -1);
        return out;
    }
    // The MIFARE Classic writes in order: "7" for a block write, "4-6" for a multi-block write.
    std::vector<std::string> ClassicWrites() {
        std::vector<std::string> out;
        for (const auto& q : reader.Requests()) {
            if (q.command == kWrite) out.push_back(std::to_string(q.payload[0]));
            if (q.command == kMultiWrite)
                out.push_back(std::to_string(q.payload[0]) + "-" +
                              std::to_string(q.payload[0] + q.payload[1] - 1));
        }
        return out;
    }
    // The command codes sent, with the sub-code or the tag's command byte of an NTAG command
    // (C0.10.60 GET_VERSION, C0.10.30 READ, C0.10.3A FAST_READ, C0.14 the multi-page write).
    std::vector<std::string> Steps() {
        std::vector<std::string> out;
        char text[16];
        for (const auto& q : reader.Requests()) {
            const Bytes& p = q.payload;
            if (q.command == kNtag && p.size() > 2 && p[0] == 0x10) {
                std::snprintf(text, sizeof text, "C0.10.%02X", p[2]);
            } else if (q.command == kNtag && !p.empty()) {
                std::snprintf(text, sizeof text, "C0.%02X", p[0]);
            } else {
                std::snprintf(text, sizeof text, "%02X", q.command);
            }
            out.push_back(text);
        }
        return out;
    }
    template <class T = sim::Card>
    T* PlaceAny(const char* kind, const std::string& options = "") {
        auto card = sim::MakeCard(kind, options);
        EXPECT_NE(card, nullptr) << kind << ":" << options << " " << sim::CardError();
        auto* model = dynamic_cast<T*>(card.get());
        reader.AddCard(std::move(card));
        return model;
    }
    static Bytes Block(sim::MifareClassicCard* c, int b) {
        return Bytes(c->Memory(b).begin(), c->Memory(b).end());
    }
};

TEST(NdefCardOptions, RefusedOptionsNameTheOptionAndTheLimit) {
    struct Case {
        const char* kind;
        std::string options;
        const char* error;
    } cases[] = {
        {"ul", "ndef=" + std::string(98, '0'), "option ndef needs at most 48 bytes"},
        {"ntag213", "ndef=" + std::string(290, '0'), "option ndef needs at most 144 bytes"},
        {"mfc1k", "ndef=" + std::string(1442, '0'), "option ndef needs at most 720 bytes"},
        {"iso15693", "ndef=" + std::string(218, '0'), "option ndef needs at most 108 bytes"},
        {"iso14443-4", "maxsize=4,ndef=000000", "option ndef needs at most 2 bytes"},
        {"iso14443-4", "type4=3", "type4=3"},
        {"iso14443-4", "fileid=E103", "option fileid=E103 names the capability container file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::MakeCard(c.kind, c.options), nullptr) << c.kind << ":" << c.options;
        EXPECT_NE(sim::CardError().find(c.error), std::string::npos) << sim::CardError();
    }
}

// ---- MIFARE Classic ----

TEST_F(NdefTagTest, ClassicSaveWritesTheMadTrailersAndTheImageByteForByte) {
    auto* card = Place<sim::MifareClassicCard>("mfc1k");
    AddText("hello");
    EXPECT_EQ(KR_NDEF_Save(0), 1);
    EXPECT_EQ(Block(card, 1), H("14 01 03E1 03E1 03E1 03E1 03E1 03E1 03E1"));
    EXPECT_EQ(Block(card, 2), H("03E1 03E1 03E1 03E1 03E1 03E1 03E1 03E1"));
    EXPECT_EQ(Block(card, 3), kMadKey + H("78 77 88 C1") + kTransportKey);
    EXPECT_EQ(Block(card, 4), H("00 00") + Bytes(kHelloImage.begin(), kHelloImage.begin() + 14));
    EXPECT_EQ(Block(card, 5), H("FE") + Bytes(15, 0));
    EXPECT_EQ(Block(card, 7), kNfcKey + H("7F 07 88 40") + kTransportKey);
    // Block 4 first as an empty message, then with the real TLV length, then sector 1's trailer;
    // the data blocks of a sector in one multi-block write, the trailers on their own.
    EXPECT_EQ(ClassicWrites(), (std::vector<std::string>{"1-2", "3", "4-5", "4", "7"}));
    // Two authentications with key A, at blocks 1 and 4, the key marked as the container's.
    EXPECT_EQ(Sent(kAuth),
              (std::vector<Bytes>{H("60 01") + kTransportKey, H("60 04") + kTransportKey}));
    unsigned char uid[20];
    EXPECT_EQ(KR_NDEF_GetCardUID(uid), 4);
    EXPECT_EQ(Bytes(uid, uid + 4), card->Uid());
}

// Text data lengths whose images end in block 6 (46 bytes) and in block 8 (47 bytes): sector 1
// is finished last, block 4 and then its trailer, authenticated again once the image went past
// it; a text of 3 bytes (13 bytes of image) fits block 4 alone.
TEST_F(NdefTagTest, ClassicTrailerAfterTheLoopAndANewSectorAuthentication) {
    struct Case {
        int text;
        std::vector<std::string> writes;
        std::vector<int> auths;
    } cases[] = {
        {3, {"1-2", "3", "4", "7"}, {1, 4}},
        {36, {"1-2", "3", "4-6", "4", "7"}, {1, 4}},
        {37, {"1-2", "3", "4-6", "8", "11", "4", "7"}, {1, 4, 8, 4}},
    };
    for (const Case& c : cases) {
        reader.RemoveCards();
        reader.ClearRequests();
        Place<sim::MifareClassicCard>("mfc1k");
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText(std::string(static_cast<size_t>(c.text), 'x'));
        EXPECT_EQ(KR_NDEF_Save(0), 1) << c.text;
        EXPECT_EQ(ClassicWrites(), c.writes) << c.text;
        EXPECT_EQ(Firsts(kAuth, 1), c.auths) << c.text;
    }
}

TEST_F(NdefTagTest, ClassicCardWrittenByTheMappingReadsBackAndSavesAgainWithKeyB) {
    auto* card = Place<sim::MifareClassicCard>("mfc1k");
    AddText("hello");
    ASSERT_EQ(KR_NDEF_Save(0), 1);
    reader.ClearRequests();

    // Read: the container key fails at block 4 (the card refuses with a positive status), the
    // NFC Forum key succeeds.
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_Read(0), 1);
    EXPECT_EQ(Text(0), "hello");
    EXPECT_EQ(Sent(kAuth), (std::vector<Bytes>{H("60 04") + kTransportKey, H("60 04") + kNfcKey}));
    reader.ClearRequests();

    // Save again: key A fails with the container key and the NFC Forum key; key B at its
    // factory value writes the card.
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    AddText("again");
    EXPECT_EQ(KR_NDEF_Save(0), 1);
    EXPECT_EQ(Sent(kAuth),
              (std::vector<Bytes>{H("60 01") + kTransportKey, H("60 01") + kNfcKey,
                                  H("61 01") + kTransportKey, H("61 04") + kTransportKey}));
    EXPECT_EQ(Block(card, 4)[2 + 9], 'a');
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_Read(0), 1);
    EXPECT_EQ(Text(0), "again");
}

TEST_F(NdefTagTest, ClassicWithUnknownKeysFailsWithMinus3AndKeepsTheUid) {
    auto* card = Place<sim::MifareClassicCard>("mfc1k", "keya=112233445566,keyb=112233445566");
    AddText("hello");
    EXPECT_EQ(KR_NDEF_Save(0), -3);
    EXPECT_EQ(Firsts(kAuth), (std::vector<int>{0x60, 0x60, 0x61}));
    EXPECT_TRUE(Sent(kWrite).empty());
    EXPECT_TRUE(Sent(kMultiWrite).empty());
    unsigned char uid[20];
    EXPECT_EQ(KR_NDEF_GetCardUID(uid), 4);
    EXPECT_EQ(Bytes(uid, uid + 4), card->Uid());
}

TEST_F(NdefTagTest, ClassicReadWithoutNullTlvsIsNoMessage) {
    PlaceAny("mfc1k", "ndef=" + Hex(kHelloImage));
    AddText("kept");
    EXPECT_EQ(KR_NDEF_Read(0), 0);
    EXPECT_EQ(Text(0), "kept");
}

TEST_F(NdefTagTest, ClassicImageLargerThanFifteenSectorsIsRefusedBeforeWriting) {
    Place<sim::MifareClassicCard>("mfc4k");
    for (int i = 0; i < 3; ++i) AddText(std::string(250, 'a'));
    EXPECT_EQ(KR_NDEF_Save(0), -4);
    EXPECT_TRUE(Sent(kWrite).empty());
    EXPECT_TRUE(Sent(kMultiWrite).empty());
    EXPECT_TRUE(Sent(kAuth).empty());
}

TEST_F(NdefTagTest, ClassicLongTlvLengthRoundTrips) {
    Place<sim::MifareClassicCard>("mfc1k");
    AddText(std::string(200, 'a'));
    AddText(std::string(100, 'b'));
    ASSERT_EQ(KR_NDEF_Save(0), 1);
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_Read(0), 2);
    EXPECT_EQ(Text(1), std::string(100, 'b'));
}

// ---- Type 2 ----

TEST_F(NdefTagTest, Type2WalkSkipsNullLockAndMemoryControlTlvs) {
    struct Case {
        const char* before;
        int count;
    } cases[] = {
        {"", 1},
        {"01 03 A0 10 44", 1},
        {"00 00 01 03 A0 10 44 00 02 03 00 10 44", 1},
        {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 03 A0 10 44", 1},
        {"FD 02 AA BB", 1},
        {"FE", 0},  // a Terminator before the NDEF TLV
        {"05", 0},  // an unknown TLV
    };
    for (const Case& c : cases) {
        reader.RemoveCards();
        PlaceAny("ntag215", "ndef=" + Hex(H(c.before) + kHelloImage));
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        EXPECT_EQ(KR_NDEF_Read(0), c.count) << c.before;
        if (c.count) {
            EXPECT_EQ(Text(0), "hello") << c.before;
        }
        // The image with the same TLVs decodes through the codec's export too.
        const Bytes image = H(c.before) + kHelloImage;
        EXPECT_EQ(KR_NDEF_DecodeMessage(0, image.data(), static_cast<int>(image.size())),
                  c.count ? 1 : -1)
            << c.before;
    }
}

TEST_F(NdefTagTest, Type2SaveWritesPagesFromFourAndTheCcLast) {
    auto* card = Place<sim::NtagCard>("ntag213");
    AddText("hello");
    const Bytes cc = H("E1 10 12 00");
    ASSERT_EQ(KR_NDEF_SetCC(cc.data()), 1);
    EXPECT_EQ(KR_NDEF_Save(0), 1);
    // The tag's container (page 3), GET_VERSION (an NTAG), then pages 4-7 in one multi-page
    // write with page 4 as an empty message, page 4 again with the real TLV length, the cc last.
    EXPECT_EQ(Steps(), (std::vector<std::string>{"20", "22", "24", "C0.10.30", "C0.10.60", "C0.14",
                                                 "34", "34"}));
    EXPECT_EQ(Sent(kNtag).back(), H("14 04 0300FE00 08540265 6E68656C 6C6FFE00"));
    EXPECT_EQ(Sent(kPageWrite), (std::vector<Bytes>{H("04 030CD101"), H("03 E1101200")}));
    EXPECT_EQ(Bytes(card->Memory(7).begin(), card->Memory(7).end()), H("6C6FFE00"));
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    reader.ClearRequests();
    EXPECT_EQ(KR_NDEF_Read(0), 1);
    EXPECT_EQ(Text(0), "hello");
    EXPECT_EQ(Sent(kNtag).size(), 1u);  // four pages hold the whole TLV

    // Without a cc of the container's own, page 3 (one-time programmable) is not written.
    ASSERT_EQ(KR_NDEF_SetCC(H("00 00 00 00").data()), 1);
    reader.ClearRequests();
    EXPECT_EQ(KR_NDEF_Save(0), 1);
    EXPECT_EQ(Sent(kPageWrite), (std::vector<Bytes>{H("04 030CD101")}));
    EXPECT_EQ(Bytes(card->Memory(3).begin(), card->Memory(3).end()), H("E1101200"));
}

// A long message: on an NTAG (GET_VERSION answered) one multi-page write and FAST_READs of at most
// 51 pages once the first READ gave the TLV's length; on an Ultralight C, which answers
// GET_VERSION with a NAK, the tag is activated again and gets single-page writes and READs. Both
// tags end up with the same bytes; a message the first READ holds asks nothing.
TEST_F(NdefTagTest, Type2FastCommandsWhereGetVersionNamesThemAndSinglePagesElsewhere) {
    const std::string text(120, 't');  // 130 bytes of image: pages 4-36
    std::vector<Bytes> images;
    for (const char* kind : {"ntag216", "ulc"}) {
        reader.RemoveCards();
        reader.ClearRequests();
        PlaceAny(kind);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText(text);
        ASSERT_EQ(KR_NDEF_Save(0), 1) << kind;
        const auto save = Steps();
        reader.ClearRequests();
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        ASSERT_EQ(KR_NDEF_Read(0), 1) << kind;
        EXPECT_EQ(Text(0), text);
        const auto read = Steps();
        std::vector<std::string> detect{"20", "22", "24"};
        auto then = [&](std::vector<std::string> more) {
            std::vector<std::string> all = detect;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };
        if (std::string(kind) == "ntag216") {
            EXPECT_EQ(save, then({"C0.10.30", "C0.10.60", "C0.14", "34"}));
            EXPECT_EQ(Sent(kNtag).back(), H("10 05 3A 08 24")) << "pages 8 to 36";
            EXPECT_EQ(read, then({"C0.10.30", "C0.10.60", "C0.10.3A"}));
            auto* tag = reader.FindCard<sim::NtagCard>();
            Bytes image;
            for (int p = 4; p <= 36; ++p)
                image.insert(image.end(), tag->Memory(p).begin(), tag->Memory(p).end());
            images.push_back(image);
        } else {
            // Its blank container: GET_VERSION, then the read of page 16 that tells the size.
            std::vector<std::string> writes{"C0.10.30", "C0.10.60", "20", "22", "24", "C0.10.30"};
            for (int p = 4; p <= 36; ++p) writes.push_back("34");
            writes.push_back("34");
            EXPECT_EQ(save, then(writes));
            std::vector<std::string> reads{"C0.10.30", "C0.10.60", "20", "22", "24"};
            for (int p = 8; p <= 36; p += 4) reads.push_back("C0.10.30");
            EXPECT_EQ(read, then(reads));
            auto* tag = reader.FindCard<sim::UltralightCard>();
            Bytes image;
            for (int p = 4; p <= 36; ++p)
                image.insert(image.end(), tag->Memory(p).begin(), tag->Memory(p).end());
            images.push_back(image);
        }
    }
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0], images[1]);
}

TEST_F(NdefTagTest, Type2ImageBeyondTheDataAreaIsRefusedBeforeWriting) {
    // The area from the container's cc, or else from the tag's own (NTAG213, and an Ultralight C
    // formatted with E1 10 12 00): 144 bytes either way.
    struct Case {
        const char* kind;
        const char* options;
        const char* cc;
    } cases[] = {
        {"ntag213", "", "E1 10 12 00"},
        {"ntag213", "", "00 00 00 00"},
        {"ulc", "ndef=0300FE", "00 00 00 00"},
    };
    for (const Case& c : cases) {
        reader.RemoveCards();
        reader.ClearRequests();
        PlaceAny(c.kind, c.options);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText(std::string(150, 'z'));
        ASSERT_EQ(KR_NDEF_SetCC(H(c.cc).data()), 1);
        // -6 and no retry with another key: a size refusal is no refused write.
        EXPECT_EQ(KR_NDEF_Save(0), -6) << c.kind << " " << c.cc;
        EXPECT_TRUE(Sent(kPageWrite).empty()) << c.kind << " " << c.cc;
        EXPECT_TRUE(Sent(kUlcAuth).empty()) << c.kind << " " << c.cc;
        EXPECT_EQ(Sent(kRequest).size(), 1u) << "one detection";
        EXPECT_EQ(ErrorText(),
                  "the message's 160 bytes do not fit the tag's data area of 144 bytes");
    }
}

// The data area comes from the tag itself before anything is written: its capability container,
// else GET_VERSION (an NTAG with a blank container), else an Ultralight's or Ultralight C's fixed
// size, told apart by a read of page 16. A message that does not fit is refused with -6, nothing
// written and no other key tried; what the tag held stays readable.
TEST_F(NdefTagTest, Type2MessageTooLargeForTheTagIsRefusedBeforeWriting) {
    // A Text record of n characters takes n + 10 bytes of image, one of the TLV's long form
    // n + 12.
    struct Case {
        const char* kind;
        const char* options;
        int fits, tooLarge;  // text lengths: the longest that fits, and one that does not
        int records;         // texts of that length in the message
        int area;
    } cases[] = {
        {"ntag213", "", 134, 200, 1, 144},
        {"ntag213", "cc=00000000", 134, 135, 1, 144},
        {"ntag215", "cc=00000000", 238, 239, 2, 496},
        {"ul", "", 38, 39, 1, 48},
        {"ulc", "", 134, 135, 1, 144},
    };
    auto message = [](int length, int records) {
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        for (int i = 0; i < records; ++i) AddText(std::string(static_cast<size_t>(length), 'x'));
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.kind) + ":" + c.options;
        reader.RemoveCards();
        PlaceAny(c.kind, c.options);
        message(c.fits, c.records);
        EXPECT_EQ(KR_NDEF_Save(0), 1) << what;

        message(c.tooLarge, c.records);
        reader.ClearRequests();
        EXPECT_EQ(KR_NDEF_Save(0), -6) << what;
        EXPECT_TRUE(Sent(kPageWrite).empty()) << what;
        EXPECT_TRUE(Sent(kUlcAuth).empty()) << what;
        EXPECT_NE(ErrorText().find("of " + std::to_string(c.area) + " bytes"), std::string::npos)
            << what << ": " << ErrorText();
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        EXPECT_EQ(KR_NDEF_Read(0), c.records) << what;
        EXPECT_EQ(Text(0), std::string(static_cast<size_t>(c.fits), 'x')) << what;
    }
}

// A capability container that names more than the tag has (an NTAG213 formatted as an NTAG215)
// is not believed where GET_VERSION tells the real size: the pages past the data area hold the
// lock and configuration bytes, which a long message would otherwise overwrite.
TEST_F(NdefTagTest, Type2ContainerNamingMoreThanTheTagHasIsNotBelieved) {
    PlaceAny("ntag213", "cc=E1103E00");
    auto* tag = reader.FindCard<sim::NtagCard>();
    std::vector<sim::NtagCard::Page> before;
    for (int p = 0; p < 45; ++p) before.push_back(tag->Memory(p));
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    AddText(std::string(200, 'x'));
    reader.ClearRequests();
    EXPECT_EQ(KR_NDEF_Save(0), -6);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"20", "22", "24", "C0.10.30", "C0.10.60"}));
    EXPECT_EQ(ErrorText(), "the message's 210 bytes do not fit the tag's data area of 144 bytes");
    for (int p = 0; p < 45; ++p) EXPECT_EQ(tag->Memory(p), before[static_cast<size_t>(p)]) << p;
    // A message within the real area is saved as before.
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    AddText(std::string(134, 'x'));
    EXPECT_EQ(KR_NDEF_Save(0), 1);
}

// The records read are the NDEF TLV's L bytes: a record cut by the length is malformed, not made
// up from the terminator and the padding after it.
TEST_F(NdefTagTest, TheTlvLengthBoundsTheRecordsRead) {
    PlaceAny("ntag213", "ndef=0310910107540265 6E54455854 1901010154 FE0000");
    EXPECT_EQ(KR_NDEF_Read(0), 1);
    EXPECT_EQ(Text(0), "TEXT");
}

// A tag whose capability container grants no write access is refused with -6 before any data
// page or block is written, and the error text says why.
TEST_F(NdefTagTest, ReadOnlyTagsAreNotWritten) {
    AddText("new");
    PlaceAny("ntag213", "ndef=" + Hex(kHelloImage) + ",cc=E110120F");
    EXPECT_EQ(KR_NDEF_Save(0), -6);
    EXPECT_TRUE(Sent(kPageWrite).empty());
    EXPECT_TRUE(Sent(kUlcAuth).empty());
    EXPECT_NE(ErrorText().find("read-only"), std::string::npos) << ErrorText();

    reader.RemoveCards();
    reader.ClearRequests();
    auto* tag = PlaceAny<sim::VicinityTag>("iso15693", "ndef=" + Hex(kHelloImage));
    ASSERT_NE(tag, nullptr);
    tag->Block(0)[1] = 0x43;  // write access: never
    EXPECT_EQ(KR_NDEF_Save(0), -6);
    EXPECT_TRUE(Sent(kIsoMultiWrite).empty());
    EXPECT_NE(ErrorText().find("read-only"), std::string::npos) << ErrorText();
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_Read(0), 1);
    EXPECT_EQ(Text(0), "hello");
}

// A save cut short at any write (the tag taken off the reader) leaves a tag that reads as the
// message it held, as an empty message, or as the new one: never as a TLV that runs past what was
// written.
TEST_F(NdefTagTest, ASaveCutShortAtAnyWriteLeavesAValidTag) {
    const struct Case {
        const char* kind;
        uint8_t write;
    } cases[] = {{"ntag213", kPageWrite}, {"mfc1k", kWrite}, {"iso15693", kIsoMultiWrite}};
    // The new message spans two sectors of the MIFARE Classic card, which the first one filled:
    // a save can write again only the sectors this mapping wrote (their key B).
    const std::string before(60, 'o'), after(40, 'n');
    for (const Case& c : cases) {
        reader.RemoveCards();
        PlaceAny(c.kind);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText(before);
        ASSERT_EQ(KR_NDEF_Save(0), 1) << c.kind;
        int empty = 0;
        for (int k = 1;; ++k) {
            ASSERT_LT(k, 40) << c.kind;
            ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
            AddText(after);
            sim::Fault cut(sim::Fault::Kind::Refuse, 0x1B);
            cut.OnlyFor(c.write).every = k;
            reader.InjectFault(cut, 1);
            const int saved = KR_NDEF_Save(0);
            reader.ClearFaults();
            ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
            const int read = KR_NDEF_Read(0);
            const std::string what = std::string(c.kind) + ", write " + std::to_string(k) +
                                     ", saved " + std::to_string(saved);
            if (saved == 1) {
                EXPECT_EQ(read, 1) << what;
                EXPECT_EQ(Text(0), after) << what;
                break;
            }
            if (read == 0) {
                EXPECT_EQ(KR_GetLastError(), KR_ERROR_NONE) << what << ": an empty message";
                ++empty;
            } else {
                ASSERT_EQ(read, 1) << what;
                EXPECT_TRUE(Text(0) == before || Text(0) == after) << what << ": " << Text(0);
            }
        }
        EXPECT_GT(empty, 0) << c.kind;
    }
}

// The same for a tag taken off after any page or block, in the middle of a multi-page or
// multi-block write too: the tag refuses every write after the first k.
TEST_F(NdefTagTest, ASaveTornAfterAnyPageOrBlockLeavesAValidTag) {
    // On the MIFARE Classic card the new message stays within the sectors the first one filled
    // (1 and 2), the only ones a save can write again (with their key B).
    const std::string before(60, 'o'), after(80, 'n');
    for (const char* kind : {"ntag216", "ulc", "mfc1k"}) {
        reader.RemoveCards();
        PlaceAny(kind);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText(before);
        ASSERT_EQ(KR_NDEF_Save(0), 1) << kind;
        int empty = 0;
        for (int k = 0;; ++k) {
            ASSERT_LT(k, 60) << kind;
            ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
            AddText(after);
            reader.LimitTagWrites(k);
            const int saved = KR_NDEF_Save(0);
            reader.LimitTagWrites(-1);
            ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
            const int read = KR_NDEF_Read(0);
            const std::string what = std::string(kind) + ", " + std::to_string(k) +
                                     " writes, saved " + std::to_string(saved);
            if (saved == 1) {
                EXPECT_EQ(read, 1) << what;
                EXPECT_EQ(Text(0), after) << what;
                break;
            }
            if (read == 0) {
                EXPECT_EQ(KR_GetLastError(), KR_ERROR_NONE) << what << ": an empty message";
                ++empty;
            } else {
                ASSERT_EQ(read, 1) << what;
                EXPECT_TRUE(Text(0) == before || Text(0) == after) << what << ": " << Text(0);
            }
        }
        EXPECT_GT(empty, 0) << kind;
    }
}

TEST_F(NdefTagTest, Type2LongTlvLengthRoundTripsOnAnNtag216) {
    Place<sim::NtagCard>("ntag216");
    for (int i = 0; i < 3; ++i) AddText(std::string(200, static_cast<char>('a' + i)));
    ASSERT_EQ(KR_NDEF_Save(0), 1);
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_Read(0), 3);
    EXPECT_EQ(Text(2), std::string(200, 'c'));
}

TEST_F(NdefTagTest, UltralightCProtectionRetriesTheFallbackThenTheContainerKey) {
    // Writes from page 4 need authentication.
    const Bytes own = H("00112233445566778899AABBCCDDEEFF");
    struct Case {
        Bytes tagKey;
        int auths;
    } cases[] = {{kFallback, 1}, {own, 2}};
    for (const Case& c : cases) {
        reader.RemoveCards();
        reader.ClearRequests();
        PlaceAny("ulc", "auth0=4,auth1=1,key=" + Hex(c.tagKey));
        ASSERT_EQ(KR_NDEF_SetKey(own.data(), 16), 1);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText("hello");
        EXPECT_EQ(KR_NDEF_Save(0), 1);
        const auto auths = Sent(kUlcAuth);
        ASSERT_EQ(auths.size(), static_cast<size_t>(c.auths));
        EXPECT_EQ(auths[0], kFallback);
        if (c.auths == 2) {
            EXPECT_EQ(auths[1], own);
        }
        // The first attempt's refused page 4, then the whole image after authentication, page 4
        // last (the container's cc is zero: page 3 is left as it is).
        EXPECT_EQ(Firsts(kPageWrite), (std::vector<int>{4, 4, 5, 6, 7, 4}));
    }
}

TEST_F(NdefTagTest, UltralightCKeysNeverShowInTheTrace) {
    PlaceAny("ulc", "auth0=4,auth1=1,key=" + Hex(kFallback));
    AddText("hello");
    const std::string text = Traced([] { EXPECT_EQ(KR_NDEF_Save(0), 1); });
    EXPECT_NE(text.find("**"), std::string::npos);
    EXPECT_EQ(text.find("51 5A 54 50"), std::string::npos);
    EXPECT_EQ(text.find("515A5450"), std::string::npos);
}

// ---- ISO 15693 ----

TEST_F(NdefTagTest, VicinityCapabilityContainerAndBlockCounts) {
    struct Case {
        const char* options;
        std::vector<Bytes> writes;  // first block and block count of each multi-block write
        Bytes cc;
        std::vector<Bytes> reads;  // first block and count of each read
    } cases[] = {
        // The capability container read first; the blocks up to the TLV's length written with an
        // empty message there, then the rest, then the block that holds the length.
        {"", {H("00 02"), H("02 03"), H("01 01")}, H("E1 40 0E 00"), {H("00 02"), H("02 03")}},
        {"size=8",
         {H("00 01"), H("01 02"), H("00 01")},
         H("E1 40 1C 00"),
         {H("00 01"), H("01 02")}},
    };
    const Bytes uid = H("5A 4B 3C 2D 1E 01 04 E0");
    for (const Case& c : cases) {
        reader.RemoveCards();
        reader.ClearRequests();
        auto* tag = PlaceAny<sim::VicinityTag>("iso15693", c.options);
        ASSERT_NE(tag, nullptr);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText("hello");
        EXPECT_EQ(KR_NDEF_Save(0), 1) << c.options;
        EXPECT_EQ(Sent(kIsoRead).size(), 1u) << "the tag's capability container, block 0";
        const auto writes = Sent(kIsoMultiWrite);
        std::vector<Bytes> counts;
        for (const Bytes& w : writes) counts.push_back(Bytes(w.begin() + 9, w.begin() + 11));
        EXPECT_EQ(counts, c.writes) << c.options;
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 9), H("02") + uid);
        EXPECT_EQ(Bytes(writes[0].begin() + 11, writes[0].begin() + 19), c.cc + H("0300FE00"));
        Bytes memory;
        for (int b = 0; b < tag->Blocks(); ++b) memory = memory + tag->Block(b);
        EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 4), c.cc);
        EXPECT_EQ(Bytes(memory.begin() + 4, memory.begin() + 19), kHelloImage);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        reader.ClearRequests();
        EXPECT_EQ(KR_NDEF_Read(0), 1) << c.options;
        EXPECT_EQ(Text(0), "hello");
        std::vector<Bytes> reads;
        for (const Bytes& p : Sent(kIsoRead)) reads.push_back(Bytes(p.begin() + 9, p.end()));
        EXPECT_EQ(reads, c.reads) << c.options;
        unsigned char got[20];
        EXPECT_EQ(KR_NDEF_GetCardUID(got), 8);
        EXPECT_EQ(Bytes(got, got + 8), uid);
    }
}

// A reply longer than the buffer the mapping reads it into is malformed: the read and the save
// fail without touching memory past it, and the next read on the same link succeeds.
TEST_F(NdefTagTest, VicinityRepliesLongerThanTheirBuffersAreMalformed) {
    const struct Case {
        uint8_t command;
        int bytes;
    } cases[] = {{0x70, 1000}, {0x7B, 1000}, {0x74, 1000}, {0x74, 300}};
    PlaceAny("iso15693");
    AddText("hello");
    ASSERT_EQ(KR_NDEF_Save(0), 1);
    for (const Case& c : cases) {
        reader.InjectFault(sim::Fault(sim::Fault::Kind::Oversize, c.bytes).OnlyFor(c.command));
        EXPECT_EQ(KR_NDEF_Read(0), 0) << std::hex << int(c.command) << " " << std::dec << c.bytes;
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
        if (c.command != kIsoRead) {
            reader.InjectFault(sim::Fault(sim::Fault::Kind::Oversize, c.bytes).OnlyFor(c.command));
            EXPECT_LT(KR_NDEF_Save(0), 0);
            EXPECT_EQ(KR_GetLastError(), KR_ERROR_MALFORMED);
        }
        EXPECT_EQ(KR_NDEF_Read(0), 1);
        EXPECT_EQ(Text(0), "hello");
    }
}

// The flags of select, read and write follow the sixth UID byte as the inventory delivers it.
TEST_F(NdefTagTest, VicinityRequestFlagsFollowTheUid) {
    struct Case {
        const char* uid;
        uint8_t flags;
    } cases[] = {
        {"5A4B3C2D1E0504E0", 0x22}, {"5A4B3C2D1E0704E0", 0x06}, {"5A4B3C2D1E0104E0", 0x02}};
    for (const Case& c : cases) {
        reader.RemoveCards();
        reader.ClearRequests();
        PlaceAny("iso15693", std::string("uid=") + c.uid);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText("hello");
        EXPECT_EQ(KR_NDEF_Save(0), 1) << c.uid;
        EXPECT_EQ(KR_NDEF_Read(0), 1) << c.uid;
        EXPECT_EQ(Firsts(kIsoMultiWrite), (std::vector<int>(3, c.flags))) << c.uid;
        EXPECT_EQ(Firsts(kIsoRead), (std::vector<int>(3, c.flags))) << c.uid;
        EXPECT_EQ(Firsts(0x7B), (std::vector<int>{0x02, 0x02})) << c.uid;  // system information
    }
}

TEST_F(NdefTagTest, VicinitySizeLimits) {
    struct Case {
        const char* options;
        int text;
        int result;
        bool written;
    } cases[] = {
        {"blocks=256", 5, -12, false},          // N reads as 0
        {"", 100, -13, false},                  // 110-byte image: fits only without the CC
        {"", 103, -12, false},                  // 113 bytes: memory smaller than the image
        {"blocks=64,size=8", 187, -12, false},  // 197 bytes: beyond the mapping
        {"blocks=64,size=8", 186, 1, true},
    };
    for (const Case& c : cases) {
        reader.RemoveCards();
        reader.ClearRequests();
        PlaceAny("iso15693", c.options);
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText(std::string(static_cast<size_t>(c.text), 'v'));
        EXPECT_EQ(KR_NDEF_Save(0), c.result) << c.options << " " << c.text;
        EXPECT_EQ(Sent(kIsoMultiWrite).empty(), !c.written) << c.options;
    }
    reader.RemoveCards();
    PlaceAny("iso15693", "blocks=256");
    EXPECT_EQ(KR_NDEF_Read(0), 0);
}

// ---- Detection ----

// KR_NDEF_Read returns 0 both when no tag answered and for an empty message; the error channel
// tells them apart (a tag found and not read is a failure of its own kind).
TEST_F(NdefTagTest, NoTagIsNotAnEmptyTag) {
    AddText("kept");
    EXPECT_EQ(KR_NDEF_Read(0), 0);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_CARD);
    EXPECT_EQ(ErrorText(),
              "no tag answered: no ISO 14443 Type A card, and no ISO 15693 tag in the inventory");
    EXPECT_EQ(Text(0), "kept");
    EXPECT_EQ(KR_NDEF_Save(0), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_CARD);
    EXPECT_EQ(KR_NDEF_ReadEx(0, 4), -1);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NO_CARD);
    EXPECT_EQ(ErrorText(), "no tag answered: no ISO 14443 Type A card");

    PlaceAny("ntag213", "ndef=0300FE");
    EXPECT_EQ(KR_NDEF_Read(0), 0);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_NONE);
    reader.RemoveCards();
    PlaceAny("mfc1k", "keya=112233445566,keyb=112233445566");
    EXPECT_EQ(KR_NDEF_Read(0), 0);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_REFUSED) << "a tag that would not authenticate";
}

TEST_F(NdefTagTest, TagTypeDispatch) {
    // An ISO 14443-4 card (ATQA 0x4403) is not a tag of the detecting mapping.
    PlaceAny("iso14443-4");
    AddText("hello");
    EXPECT_EQ(KR_NDEF_Save(0), -5);
    EXPECT_EQ(KR_NDEF_Read(0), 0);
    reader.RemoveCards();
    EXPECT_EQ(KR_NDEF_Save(0), -1);  // nothing in the field
    // Tag types below 4 are the detecting exports, 4 and above the Type 4 mapping.
    PlaceAny("ntag215", "ndef=" + Hex(kHelloImage));
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_ReadEx(0, 2), 1);
    EXPECT_EQ(KR_NDEF_ReadEx(0, 0x100), 1);  // low 8 bits: 0
    EXPECT_EQ(KR_NDEF_ReadEx(0, 5), -3);     // no ISO 14443-4 activation on an NTAG
    KR_NDEF_Free();
    EXPECT_EQ(KR_NDEF_Save(0), -1);
    EXPECT_EQ(KR_NDEF_ReadEx(0, 4), -1);
    EXPECT_EQ(KR_NDEF_SetFallbackKey(kFallback.data()), 1);  // without a container too
    EXPECT_EQ(KR_NDEF_SetFallbackKey(nullptr), -1);
    EXPECT_EQ(KR_NDEF_GetCardUID(nullptr), -1);
}

// A request refused with a positive status is no Type A card: the flow goes on to the ISO 15693
// branch and never selects.
TEST_F(NdefTagTest, APositiveRefusalFailsItsStep) {
    Place<sim::MifareClassicCard>("mfc1k");
    AddText("hello");
    reader.InjectFault({sim::Fault::Kind::Status, 0x05}, 2);  // search mode and request
    EXPECT_EQ(KR_NDEF_Save(0), -1);
    EXPECT_TRUE(Sent(0x24).empty());
    EXPECT_TRUE(Sent(kWrite).empty());
    EXPECT_TRUE(Sent(kMultiWrite).empty());
    EXPECT_EQ(Firsts(0x70).size(), 1u);  // the inventory
}

// The export reads a refusal with status 5 as a 5-byte UID; the status form tells them apart.
TEST_F(NdefTagTest, AntiCollideAndSelectStatusReportsARefusalApart) {
    Place<sim::MifareClassicCard>("mfc1k");
    unsigned short atqa = 0;
    ASSERT_EQ(KR_RequestCard(0, 0x26, &atqa), 1);
    unsigned char sak = 0xCC, len = 0xCC, uid[10];
    EXPECT_EQ(AntiCollideAndSelectStatus(0, 1, &sak, &len, uid), 1);
    EXPECT_EQ(len, 4);
    sak = 0xCC;
    ReplyOnce(0x24, 0x05, {});
    EXPECT_EQ(AntiCollideAndSelectStatus(0, 1, &sak, &len, uid), 5);
    ReplyOnce(0x24, 0x01, {});
    EXPECT_EQ(AntiCollideAndSelectStatus(0, 1, &sak, &len, uid), -1);
    EXPECT_EQ(sak, 0xCC);
}

// A fresh process (the death test's child runs the binary anew) has detected no tag yet.
TEST(NdefCardUid, IsEmptyBeforeAnyDetection) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsigned char uid[20];
            std::_Exit(KR_NDEF_GetCardUID(uid) == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Type 4 ----

class NdefType4Test : public NdefTagTest {
  protected:
    sim::Iso14443_4Card* Tag(const std::string& options) {
        return PlaceAny<sim::Iso14443_4Card>("iso14443-4", options);
    }
    // The APDUs the card received after the application select(s), as hex.
    static std::vector<std::string> Apdus(sim::Iso14443_4Card* c) {
        std::vector<std::string> out;
        for (const Bytes& a : c->Received()) out.push_back(Hex(a));
        return out;
    }
    static Bytes LongText(size_t n) {  // one long-form Text record of n bytes in all
        Bytes r = H("C1 01 00 00 00 00 54 02 65 6E");
        r[5] = static_cast<uint8_t>(n - 7);
        r.resize(n, 't');
        return r;
    }
};

TEST_F(NdefType4Test, SaveWritesNlenAndTheLongFormInOneChunk) {
    auto* card = Tag("type4=2");
    ASSERT_EQ(KR_NDEF_AddRecord(0, 2, reinterpret_cast<const unsigned char*>("hi")), 1);
    EXPECT_EQ(KR_NDEF_SaveEx(0, 4), 14);
    EXPECT_EQ(Apdus(card), (std::vector<std::string>{"00A4040007D276000085010100", "00A4000C02E103",
                                                     "00B000000F", "00A4000C02E104",
                                                     "00D600000E000CC101000000055402656E6869"}));
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_ReadEx(0, 4), 1);
    EXPECT_EQ(Text(0), "hi");
    unsigned char uid[20];
    EXPECT_EQ(KR_NDEF_GetCardUID(uid), 7);
}

TEST_F(NdefType4Test, ReadsInChunksOf250) {
    struct Case {
        size_t nlen;
        std::vector<std::string> chunks;
    } cases[] = {
        {600, {"00B00002FA", "00B000FCFA", "00B001F664"}},
        {500, {"00B00002FA", "00B000FCFA"}},
    };
    for (const Case& c : cases) {
        reader.RemoveCards();
        // Records of 250, 250 and 100 bytes, or two of 250.
        Bytes message = LongText(250) + LongText(250);
        if (c.nlen == 600) message = message + LongText(100);
        auto* card = Tag("ndef=" + Hex(message));
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        EXPECT_EQ(KR_NDEF_ReadEx(0, 4), c.nlen == 600 ? 3 : 2);
        auto apdus = Apdus(card);
        ASSERT_GE(apdus.size(), 5u);
        EXPECT_EQ(apdus[4], "00B0000002");
        EXPECT_EQ(std::vector<std::string>(apdus.begin() + 5, apdus.end()), c.chunks);
    }
}

TEST_F(NdefType4Test, SaveOf600BytesWritesThreeChunks) {
    auto* card = Tag("type4=2");
    for (int i = 0; i < 3; ++i) AddText(std::string(i == 2 ? 181 : 190, 'm'));
    // Long form: 7 + 3 + data each: 200 + 200 + 191 = 591, NLEN + 2 = 593.
    EXPECT_EQ(KR_NDEF_SaveEx(0, 4), 593);
    std::vector<std::string> writes;
    for (const Bytes& a : card->Received())
        if (a[1] == 0xD6) writes.push_back(Hex(Bytes(a.begin(), a.begin() + 5)));
    EXPECT_EQ(writes, (std::vector<std::string>{"00D60000FA", "00D600FAFA", "00D601F45D"}));
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_ReadEx(0, 4), 3);
}

TEST_F(NdefType4Test, Mapping10Fallback) {
    auto* card = Tag("type4=1,ndef=" + Hex(LongText(12)));
    EXPECT_EQ(KR_NDEF_ReadEx(0, 4), 1);
    auto apdus = Apdus(card);
    ASSERT_GE(apdus.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(apdus.begin(), apdus.begin() + 5),
              (std::vector<std::string>{"00A4040007D276000085010100", "00A4040007D2760000850100",
                                        "00A4000002E103", "00B000000F", "00A4000C02E104"}));
}

TEST_F(NdefType4Test, FailuresAndRefusals) {
    struct Case {
        const char* options;
        int read;
        int save;
    } cases[] = {
        {"read=128", -6, 14},
        {"write=255", 1, -6},
        {"nlen=0", -7, 14},
        {"nlen=3000,maxsize=2048", -8, 14},
        {"maxsize=13", 1, -8},
        {"nlen=4001,maxsize=6000", -8,
         14},                        // more than the 4000-byte read buffer      {"mle=0", -5, -5},
        {"apdu=00A4/6A82", -5, -5},  // no NDEF application at all
    };
    for (const Case& c : cases) {
        reader.RemoveCards();
        const std::string o = c.options;
        Tag(o.rfind("apdu", 0) == 0 ? o : o + ",ndef=" + Hex(LongText(11)));
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        AddText("keep");
        EXPECT_EQ(KR_NDEF_ReadEx(0, 4), c.read) << c.options;
        if (c.read < 0) {
            EXPECT_EQ(Text(0), "keep") << c.options;
        }
        ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
        ASSERT_EQ(KR_NDEF_AddRecord(0, 2, reinterpret_cast<const unsigned char*>("hi")), 1);
        EXPECT_EQ(KR_NDEF_SaveEx(0, 4), c.save) << c.options;
    }
}

TEST_F(NdefType4Test, MessageBeyondTheSaveAreaIsRefusedBeforeWriting) {
    auto* card = Tag("type4=2,maxsize=6000");
    for (int i = 0; i < 4; ++i) AddText(std::string(250, 'w'));  // 1040 bytes in long form
    EXPECT_EQ(KR_NDEF_SaveEx(0, 4), -8);
    for (const Bytes& a : card->Received()) EXPECT_NE(a[1], 0xD6);
}

TEST_F(NdefType4Test, SmallMleAndMlcAreHonoured) {
    auto* card = Tag("type4=2,mle=100,mlc=60");
    AddText(std::string(120, 'q'));  // 130 bytes in long form, 132 with NLEN
    EXPECT_EQ(KR_NDEF_SaveEx(0, 4), 132);
    ASSERT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(KR_NDEF_ReadEx(0, 4), 1);
    std::vector<std::string> heads;
    for (const Bytes& a : card->Received())
        if (a[1] == 0xD6 || (a[1] == 0xB0 && a[3] != 0))
            heads.push_back(Hex(Bytes(a.begin(), a.begin() + 5)));
    EXPECT_EQ(heads, (std::vector<std::string>{"00D600003C", "00D6003C3C", "00D600780C",
                                               "00B0000264", "00B000661E"}));
}

}  // namespace

}  // namespace kr::test
