// SPDX-License-Identifier: MIT
// The NDEF message model: the exports that build and list the message, and the codec between
// records and the byte forms written to tags (called directly, as the tag mappings do).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "kreader.h"
#include "ndef/Untndef.h"
#include "sim_fixture.h"

namespace {

using kr::test::Bytes;
using kr::test::Canary;
using kr::test::H;
namespace ndef = kr::ndef;

// Adds, encodes, decodes and lists records in one process-wide container, and compares the results
// byte for byte with hand-written images. The helpers hide the pointer and length arguments of the
// exports, and Get turns a listed record into a Listed value that can be compared. Encoding writes
// fields back into the records and decoding replaces the records, so a test that needs an earlier
// state has to read it first. Tests on the fixture start with a new, empty container and free it
// at the end.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What KR_NDEF_GetRecordEx reports for one record.
struct Listed {
    // The outputs of KR_NDEF_GetRecordEx are unsigned bytes, so -1 here and in uriCode can't come
    // from a listed record. A Listed left at its defaults therefore means that the call failed.
    int tnf = -1;
    Bytes type;
    int uriCode = -1;
    Bytes data;
    bool operator==(const Listed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Listed. Without it a failed comparison would print raw object bytes.
void PrintTo(const Listed& l, std::ostream* os) {
    *os << "{tnf " << l.tnf << ", type " << ::testing::PrintToString(l.type) << ", uri "
        << l.uriCode << ", data " << ::testing::PrintToString(l.data) << "}";
}

// Lists one record, or gives a default Listed when the index has none. The type length comes back
// in one byte, so at most 255 bytes of the type buffer can be used.
Listed Get(int index) {
    unsigned char tnf = 0, typeLength = 0, uri = 0;
    unsigned char type[256], data[256];
    int dataLength = -1;
    Listed l;
    // The buffers aren't initialised, so they may be read only after the call has returned 1.
    if (KR_NDEF_GetRecordEx(index, &tnf, &typeLength, type, &uri, &dataLength, data) != 1) return l;
    l.tnf = tnf;
    l.type.assign(type, type + typeLength);
    l.uriCode = uri;
    l.data.assign(data, data + dataLength);
    return l;
}

// URI code 0 selects a Text record. The vector made by Str lives until the end of the full
// expression, so its pointer is valid throughout the call. The result is the number of records
// after the addition, or -1 when it is refused.
int AddText(const std::string& s) {
    return KR_NDEF_AddRecord(0, static_cast<int>(s.size()), Str(s).data());
}
// The code becomes the first payload byte: code 4 with "a.b" encodes as payload 04 61 2E 62. It
// must not be 0 here, because that would add a Text record.
int AddUri(int code, const std::string& s) {
    return KR_NDEF_AddRecord(code, static_cast<int>(s.size()), Str(s).data());
}
int AddMime(const std::string& type, const Bytes& data) {
    return KR_NDEF_AddMIMERecord(static_cast<int>(type.size()), Str(type).data(),
                                 static_cast<int>(data.size()), data.data());
}

// Container() is null after KR_NDEF_Free, so this may be called only while a container exists.
ndef::TLV& Tlv() { return *ndef::Container(); }

// Decoding from an exactly sized heap copy, so that the sanitizer build sees any read past it.
int Decode(const Bytes& bytes) {
    const Bytes exact(bytes);
    return ndef::DecodeMessage(Tlv(), exact);
}
// For records without the TLV around them, which is the form EncodeMessageLong writes. Decode
// instead looks for the 0x03 TLV first.
int DecodeRaw(const Bytes& bytes) {
    const Bytes exact(bytes);
    return ndef::DecodeRecords(Tlv(), exact);
}

class Ndef : public ::testing::Test {
  protected:
    // KR_NDEF_Initial returns 0 and keeps the old contents when a container exists. Freeing first,
    // and insisting on 1, ensures that no record, key or cc of an earlier test is left.
    void SetUp() override {
        KR_NDEF_Free();
        ASSERT_EQ(KR_NDEF_Initial(), 1);
    }
    void TearDown() override { KR_NDEF_Free(); }
};

// Doesn't use the fixture, because it needs the state without a container. The -1 of the two get
// exports differs from the 0 they return for a bad index in an existing container.
TEST(NdefContainer, EveryExportButInitialAndFreeNeedsAContainer) {
    KR_NDEF_Free();
    const unsigned char b[16] = {1, 2, 3, 4};
    // The odd start values of u and n show at the end that the failed get calls wrote nothing to
    // their outputs.
    unsigned char u = 0xCC, out[8] = {};
    int n = 0x5A5A;
    EXPECT_EQ(KR_NDEF_SetKey(b, 6), -1);
    EXPECT_EQ(KR_NDEF_SetCC(b), -1);
    EXPECT_EQ(KR_NDEF_AddRecord(0, 1, b), -1);
    EXPECT_EQ(KR_NDEF_AddRecordEx(1, 1, b, 0, 1, b), -1);
    EXPECT_EQ(KR_NDEF_AddMIMERecord(1, b, 1, b), -1);
    EXPECT_EQ(KR_NDEF_AddExternalRecord(1, b, 1, b), -1);
    EXPECT_EQ(KR_NDEF_GetRecord(0, &u, &n, out), -1);
    EXPECT_EQ(KR_NDEF_GetRecordEx(0, &u, &u, out, &u, &n, out), -1);
    EXPECT_EQ(KR_NDEF_ClearRecords(), -1);
    EXPECT_EQ(u, 0xCC);
    EXPECT_EQ(n, 0x5A5A);
    EXPECT_EQ(KR_NDEF_Free(), 1);  // also without a container
    EXPECT_EQ(ndef::Container(), nullptr);
}

TEST_F(Ndef, CreationSetsTransportKeyAndZeroCcAndSecondInitialKeepsEverything) {
    EXPECT_EQ(Bytes(Tlv().key, Tlv().key + 16), H("FFFFFFFFFFFF00000000000000000000"));
    EXPECT_EQ(Bytes(Tlv().cc, Tlv().cc + 4), H("00000000"));
    EXPECT_EQ(Tlv().tag, 0x03);
    EXPECT_EQ(Tlv().terminator, 0xFE);

    ASSERT_EQ(AddText("x"), 1);
    ASSERT_EQ(KR_NDEF_SetCC(H("E1106D00").data()), 1);
    ASSERT_EQ(KR_NDEF_SetKey(H("A0A1A2A3A4A5").data(), 6), 1);
    // The same pointer after the second call proves that the container was kept, not rebuilt with
    // equal contents. Code holding the pointer may therefore go on using it.
    ndef::TLV* before = ndef::Container();
    EXPECT_EQ(KR_NDEF_Initial(), 0);
    EXPECT_EQ(ndef::Container(), before);
    EXPECT_EQ(Tlv().count, 1);
    EXPECT_EQ(Bytes(Tlv().cc, Tlv().cc + 4), H("E1106D00"));
    EXPECT_EQ(Bytes(Tlv().key, Tlv().key + 6), H("A0A1A2A3A4A5"));
}

// A key longer than the 16-byte field is refused whole, not cut: after the call with 17 the field
// still has its initial bytes.
TEST_F(Ndef, SetKeyCopiesFromTheFirstByteAndRefusesMoreThanSixteen) {
    const Bytes k17 = H("0102030405060708090A0B0C0D0E0F1011");
    EXPECT_EQ(KR_NDEF_SetKey(k17.data(), 17), -1);
    EXPECT_EQ(Bytes(Tlv().key, Tlv().key + 16), H("FFFFFFFFFFFF00000000000000000000"));
    // A short key overwrites just its own length. Three bytes give 01 02 03, and the remaining FF
    // FF FF and zeros of the old key stay.
    EXPECT_EQ(KR_NDEF_SetKey(k17.data(), 3), 1);
    EXPECT_EQ(Bytes(Tlv().key, Tlv().key + 16), H("010203FFFFFF00000000000000000000"));
    EXPECT_EQ(KR_NDEF_SetKey(k17.data(), 0x110), 1);  // only the low 8 bits: 16
    EXPECT_EQ(Bytes(Tlv().key, Tlv().key + 16), H("0102030405060708090A0B0C0D0E0F10"));
    // With length 0 a null pointer is accepted, and the key stays as it was, which the comparison
    // after the decoding confirms.
    EXPECT_EQ(KR_NDEF_SetKey(nullptr, 0), 1);
    // Clearing and decoding records leave key and cc alone.
    KR_NDEF_SetCC(H("E1101200").data());
    KR_NDEF_ClearRecords();
    Decode(H("0300FE"));
    EXPECT_EQ(Bytes(Tlv().key, Tlv().key + 16), H("0102030405060708090A0B0C0D0E0F10"));
    EXPECT_EQ(Bytes(Tlv().cc, Tlv().cc + 4), H("E1101200"));
}

// One message and its expected bytes. The build function runs on an empty container, and the order
// of its calls is the order of the records.
struct EncodeCase {
    const char* name;
    std::function<void()> build;
    // Tag 03, the length, the short records, then FE. For "hello" the payload is 02, "en" and five
    // letters, 8 bytes; with three header bytes and the type byte that makes 12, hence 0C.
    const char* tlv;  // EncodeMessage
    // The records alone, with no TLV and no terminator. The short-record bit 0x10 is clear, so D1
    // becomes C1, and the payload length takes four bytes instead of one.
    const char* lng;  // EncodeMessageLong, or null when not checked
};

TEST_F(Ndef, EncodesMessagesByteExact) {
    const EncodeCase cases[] = {
        {"text hello", [] { AddText("hello"); }, "030CD101085402656E68656C6C6FFE",
         "C1010000000854"
         "02656E68656C6C6F"},
        {"uri", [] { AddUri(0x04, "a.b"); }, "0308D101045504612E62FE", "C101000000045504612E62"},
        {"mime text/plain", [] { AddMime("text/plain", H("6869")); },
         "030FD20A02746578742F706C61696E6869FE", "C20A00000002746578742F706C61696E6869"},
        {"external", [] { KR_NDEF_AddExternalRecord(5, Str("a.b:c").data(), 1, H("07").data()); },
         "0309D40501612E623A6307FE", nullptr},
        {"text hi, long form", [] { AddText("hi"); }, "0309D101055402656E6869FE",
         "C10100000005"
         "5402656E6869"},
        {"two records",
         [] {
             AddText("a");
             AddUri(0x01, "b");
         },
         "030E9101045402656E61"
         "5101025501"
         "62FE",
         "8101000000045402656E61"
         "41010000000255"
         "0162"},
        {"three records: only the first has MB, only the last ME",
         [] {
             AddText("a");
             AddMime("x/y", {});
             AddUri(3, "c");
         },
         "0314"
         "9101045402656E61"
         "1203"
         "00782F79"
         "5101025503"
         "63FE",
         nullptr},
        {"smart poster type becomes Text",
         [] { KR_NDEF_AddRecordEx(1, 2, H("5370").data(), 0, 2, Str("hi").data()); },
         "0309D101055402656E6869FE", nullptr},
        {"tnf 3 keeps type and payload",
         [] { KR_NDEF_AddRecordEx(3, 1, H("41").data(), 9, 2, H("0102").data()); },
         "0306D30102410102FE",
         "C301000000024101"
         "02"},
        {"empty message", [] {}, "0300FE", ""},
    };
    // Header bytes combine 0x80 for the first record, 0x40 for the last, 0x10 for the short form
    // and the tnf. In the three-record case this gives 91, 12 and 51, and the records take 8 + 6 +
    // 6 = 20 bytes, the 14 after the tag.
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        KR_NDEF_ClearRecords();
        c.build();
        EXPECT_EQ(ndef::EncodeMessage(Tlv()), H(c.tlv));
        if (c.lng) {
            EXPECT_EQ(ndef::EncodeMessageLong(Tlv()), H(c.lng));
        }
    }
}

TEST_F(Ndef, EncodingStoresTheWrittenFieldsInTheRecord) {
    ASSERT_EQ(KR_NDEF_AddRecordEx(1, 2, H("5370").data(), 0, 2, Str("hi").data()), 1);
    EXPECT_EQ(Get(0), (Listed{1, H("5370"), 0, Str("hi")}));
    ndef::EncodeMessage(Tlv());
    EXPECT_EQ(Get(0), (Listed{1, H("54"), 0, Str("hi")}));
    const ndef::NDEFRecord& r = *Tlv().records[0];
    EXPECT_EQ(r.header, 0xD1);
    EXPECT_EQ(Bytes(r.payload, r.payload + r.payloadLength), H("02656E6869"));
    EXPECT_EQ(r.mb, 1);
    EXPECT_EQ(r.me, 1);
    ndef::EncodeMessageLong(Tlv());
    EXPECT_EQ(Tlv().records[0]->header, 0xC1);

    // A decoded record holds the tag's payload (a Text in "de") until it is encoded again; a slot
    // decoded into anew takes its new payload, whatever the one before it had encoded.
    for (const char* text : {"hallo", "tschuess"}) {
        const std::string t = text;
        Bytes image = H("03 00 D1 01 00 54 02 64 65");
        for (const Bytes& more : {Str(t), H("FE")})
            image.insert(image.end(), more.begin(), more.end());
        image[1] = static_cast<uint8_t>(image.size() - 3);
        image[4] = static_cast<uint8_t>(3 + t.size());
        ASSERT_EQ(ndef::DecodeMessage(Tlv(), image), 1) << text;
        const ndef::NDEFRecord& d = *Tlv().records[0];
        const Bytes payload(d.payload, d.payload + d.payloadLength);
        EXPECT_EQ(std::string(payload.begin() + 3, payload.end()), t) << text;
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 3), H("026465")) << text;
        ndef::EncodeMessage(Tlv());
        const Bytes encoded(d.payload, d.payload + d.payloadLength);
        EXPECT_EQ(std::string(encoded.begin() + 3, encoded.end()), t) << text;
        EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 3), H("02656E")) << text;
    }
}

// The add functions return the new count, so the loops also check that no number is skipped. The
// limit is shared by the record kinds: with 50 URI records in the table a MIME record is refused
// too.
TEST_F(Ndef, RecordTableHoldsFiftyAndClearingMakesRoom) {
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(AddUri(1, "x"), i);
    EXPECT_EQ(AddUri(1, "x"), -1);
    EXPECT_EQ(AddMime("a/b", H("00")), -1);
    EXPECT_EQ(Tlv().count, 50);
    EXPECT_EQ(KR_NDEF_ClearRecords(), 1);
    EXPECT_EQ(Tlv().count, 0);
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(AddText("y"), i);
}

TEST_F(Ndef, AddRefusesDataThatDoesNotFitTheRecord) {
    // Longer than the largest length tried, 256, so the refused calls still get a pointer to
    // enough bytes.
    const Bytes big(300, 0x41);
    struct Case {
        const char* name;
        std::function<int(int)> add;
        // A short record has one length byte, so its payload ends at 255. Text spends three bytes
        // on 02 "en", leaving 252, and a URI spends one on its code, leaving 254. The other kinds
        // add nothing and may use 255.
        int max;
        bool readable = true;  // decoding accepts only media, external, Text and URI records
    };
    const Case cases[] = {
        {"text", [&](int n) { return KR_NDEF_AddRecord(0, n, big.data()); }, 252},
        {"uri", [&](int n) { return KR_NDEF_AddRecord(0x55, n, big.data()); }, 254},
        {"mime", [&](int n) { return KR_NDEF_AddMIMERecord(3, big.data(), n, big.data()); }, 255},
        {"external", [&](int n) { return KR_NDEF_AddExternalRecord(3, big.data(), n, big.data()); },
         255},
        {"ex tnf 1 uri",
         [&](int n) { return KR_NDEF_AddRecordEx(1, 0, nullptr, 2, n, big.data()); }, 254},
        {"ex tnf 0", [&](int n) { return KR_NDEF_AddRecordEx(0, 0, nullptr, 0, n, big.data()); },
         255, false},
        {"ex tnf 5",
         [&](int n) { return KR_NDEF_AddRecordEx(5, 255, big.data(), 0, n, big.data()); }, 255,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KR_NDEF_ClearRecords();
        EXPECT_EQ(c.add(c.max + 1), -1);
        EXPECT_EQ(c.add(-1), -1);
        EXPECT_EQ(Tlv().count, 0);
        EXPECT_EQ(c.add(c.max), 1);
        // Empty data is valid, and the result 2 shows that the two refused calls took no place in
        // the table.
        EXPECT_EQ(c.add(0), 2);
        // The largest record still encodes and comes back whole.
        const Bytes image = ndef::EncodeMessage(Tlv());
        ASSERT_FALSE(image.empty());
        if (!c.readable) continue;
        // Must be read before Decode, which replaces the records that were added.
        const Listed first = Get(0);
        ASSERT_EQ(Decode(image), 2);
        EXPECT_EQ(Get(0).data.size(), static_cast<size_t>(c.max));
        EXPECT_EQ(Get(0).data, first.data);
    }
    KR_NDEF_ClearRecords();
    // A null pointer is refused when its length isn't 0, for data and for the type alike.
    EXPECT_EQ(KR_NDEF_AddRecord(0, 3, nullptr), -1);
    EXPECT_EQ(KR_NDEF_AddMIMERecord(2, nullptr, 0, nullptr), -1);
    EXPECT_EQ(KR_NDEF_AddMIMERecord(0, nullptr, 0, nullptr), 1);  // type and data not read
}

// With two records the valid indexes are 0 and 1, so 2 tests the first one past the end. Such an
// index gives 0, which a caller can tell from the -1 for a missing container.
TEST_F(Ndef, GetRecordOutOfRangeReturnsZeroAndTouchesNothing) {
    AddText("abc");
    AddMime("a/b", H("0102"));
    for (const int index : {-1, 2, 1000}) {
        Canary data, type;
        unsigned char u = 0xCC, tnf = 0xCC, tl = 0xCC;
        int n = 0x7777;
        EXPECT_EQ(KR_NDEF_GetRecord(index, &u, &n, data.data()), 0);
        EXPECT_EQ(KR_NDEF_GetRecordEx(index, &tnf, &tl, type.data(), &u, &n, data.data()), 0);
        EXPECT_TRUE(data.Untouched() && type.Untouched());
        EXPECT_EQ(u, 0xCC);
        EXPECT_EQ(tnf, 0xCC);
        EXPECT_EQ(tl, 0xCC);
        EXPECT_EQ(n, 0x7777);
    }
    Canary data;
    unsigned char u = 0xCC;
    int n = -1;
    EXPECT_EQ(KR_NDEF_GetRecord(1, &u, &n, data.data()), 1);
    // Record 1 is a MIME record. The code output is still written, as 0, and doesn't keep the
    // caller's old value.
    EXPECT_EQ(u, 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(data.Written(2), H("0102"));
    EXPECT_TRUE(data.UntouchedFrom(2));
}

// The result separates two failures. -1 means that no message was found, as with no 0x03 or with
// four FE at the terminator's place, and 0 that one was found but no record could be decoded.
struct DecodeCase {
    const char* name;
    const char* bytes;
    int result;
    std::vector<Listed> records;
};

TEST_F(Ndef, DecodesTagImages) {
    const DecodeCase cases[] = {
        {"text hello", "030CD101085402656E68656C6C6FFE", 1, {{1, H("54"), 0, Str("hello")}}},
        {"after two NULL TLVs",
         "0000030CD101085402656E68656C6C6FFE000000",
         1,
         {{1, H("54"), 0, Str("hello")}}},
        {"uri", "0308D101045504612E62FE", 1, {{1, H("55"), 4, Str("a.b")}}},
        {"UTF-16 text, language length 5",
         "030DD101095485656E2D5553"
         "686900"
         "FE",
         1,
         {{1, H("54"), 0, H("686900")}}},
        {"mime with IL and a two-byte id",
         "0312DA0A0202746578742F706C61696E"
         "4944"
         "6869FE",
         1,
         {{2, Str("text/plain"), 0, H("6869")}}},
        {"second record smart poster",
         "0312"
         "9101045402656E61"
         "5102055370"
         "D1010055"
         "FE",
         1,
         {{1, H("54"), 0, Str("a")}}},
        {"two records",
         "030E9101045402656E61510102550162FE",
         2,
         {{1, H("54"), 0, Str("a")}, {1, H("55"), 1, Str("b")}}},
        {"only the first type byte counts, whatever the tnf",
         "030D"
         "9002015478"
         "00"
         "5602025541"
         "3005"
         "FE",
         2,
         {{0, H("5478"), 0, {}}, {6, H("5541"), 0x30, H("05")}}},
        {"long record inside the TLV", "030DD10100000008540268656E6869FE", 0, {}},
        {"no 0x03", "0102FE0000", -1, {}},
        {"terminator place holds four FE", "0300FEFEFEFE", -1, {}},
        {"terminator then zeros", "0300FE000000", 0, {}},
        {"three FE, the fourth past the end", "0300FEFEFE", 0, {}},
        {"0x03 is the last byte", "000003", 0, {}},
        {"empty input", "", -1, {}},
        {"record runs past the end", "030CD101085402656E68656C6C", 0, {}},
        {"record runs past the TLV's length (the terminator and padding after it)",
         "0310910107540265 6E54455854 1901010154 FE0000",
         1,
         {{1, H("54"), 0, Str("TEXT")}}},
        {"text language longer than payload", "0306D101035403656EFE", 0, {}},
        {"text with empty payload", "0304D1010054FE", 0, {}},
        {"uri with empty payload", "0304D1010055FE", 0, {}},
        {"type length 0, tnf 1", "0303D10000FE", 0, {}},
        {"IL byte past the end", "0303DA0100", 0, {}},
        {"three-byte length form", "03FF0009D101055402656E6869FE", 1, {{1, H("54"), 0, Str("hi")}}},
        {"three-byte length, four FE at the terminator", "03FF0000FEFEFEFE", -1, {}},
        {"three-byte length cut short", "03FF00", 0, {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        KR_NDEF_ClearRecords();
        AddText("old");  // every decoding replaces the records
        EXPECT_EQ(Decode(H(c.bytes)), c.result);
        EXPECT_EQ(Tlv().count, std::max(c.result, 0));
        for (size_t i = 0; i < c.records.size(); ++i)
            EXPECT_EQ(Get(static_cast<int>(i)), c.records[i]);
    }
}

TEST_F(Ndef, DecodeRecordReportsBytesConsumedAndKeepsHeaderFields) {
    ndef::NDEFRecord r;
    const Bytes mime =
        H("DA0A0202746578742F706C61696E49446869"
          "FFFF");
    // Four header bytes including the id length, ten of type, two of id and two of payload make
    // 18. The trailing FF FF isn't counted.
    EXPECT_EQ(ndef::DecodeRecord(r, mime), 18);
    EXPECT_EQ(r.header, 0xDA);
    EXPECT_EQ(r.idLength, 2);
    EXPECT_EQ(Bytes(r.id, r.id + 2), H("4944"));
    EXPECT_EQ(r.mb, 1);
    EXPECT_EQ(r.me, 1);
    const Bytes longText =
        H("410100000005"
          "5402656E6869");
    // The bytes are the header, the type length, four length bytes, the type and five of payload,
    // 12 in all. The same r is used again on purpose: its header 41 is what the refused record
    // below must leave in place.
    EXPECT_EQ(ndef::DecodeRecord(r, longText), 12);
    EXPECT_EQ(r.mb, 0);
    EXPECT_EQ(r.me, 1);
    EXPECT_EQ(r.dataLength, 2);
    // More than 255 payload bytes announced: not accepted, the record is left as it was.
    const Bytes tooLong = [] {
        // The length 00 00 01 00 is 256, and that many bytes really follow, so the refusal is due
        // to the size and not to missing data.
        Bytes b = H("C1010000010055");
        b.resize(b.size() + 256, 0x41);
        return b;
    }();
    EXPECT_EQ(ndef::DecodeRecord(r, tooLong), 0);
    EXPECT_EQ(r.header, 0x41);
    EXPECT_EQ(ndef::DecodeRecord(r, H("C101000000FF55")), 0);  // 255 announced, 0 there
}

TEST_F(Ndef, DecodeRecordsReadsLongFormFromTheStart) {
    EXPECT_EQ(DecodeRaw(H("C101000000055402656E6869")), 1);
    EXPECT_EQ(Get(0), (Listed{1, H("54"), 0, Str("hi")}));
    // The zeros after the last record add nothing to the count.
    EXPECT_EQ(DecodeRaw(H("8101000000045402656E61"
                          "41010000000255"
                          "0162"
                          "0000")),
              2);
    EXPECT_EQ(Get(1), (Listed{1, H("55"), 1, Str("b")}));
    // Empty input gives 0 here, whereas Decode gives -1, because raw records have no TLV that
    // could be missing.
    EXPECT_EQ(DecodeRaw({}), 0);
    EXPECT_EQ(DecodeRaw(H("C1010000")), 0);
}

TEST_F(Ndef, DecodingStoresAtMostFiftyRecords) {
    Bytes raw;
    for (int i = 0; i < 60; ++i) {
        // Header 11 marks neither a first nor a last record, so no flag ends the message before
        // the table is full. The byte appended below numbers the records, so data 49 identifies
        // the fiftieth.
        const Bytes rec = H("1101025501");
        raw.insert(raw.end(), rec.begin(), rec.end());
        raw.push_back(static_cast<uint8_t>(i));
    }
    EXPECT_EQ(DecodeRaw(raw), 50);
    EXPECT_EQ(Get(49).data, Bytes{49});
    Bytes image = {0x03, 0xFF, 0x01, 0x2C};
    image.insert(image.end(), raw.begin(), raw.end());
    image.push_back(0xFE);
    EXPECT_EQ(Decode(image), 50);
}

TEST_F(Ndef, LongMessagesUseTheThreeByteLengthForm) {
    const std::string a(200, 'a'), b(100, 'b');
    AddText(a);
    AddUri(0x02, b);
    const Bytes image = ndef::EncodeMessage(Tlv());
    // Records: 3 + 1 + 203 and 3 + 1 + 101 = 312 bytes.
    ASSERT_EQ(image.size(), 4u + 312u + 1u);
    // FF announces a two-byte length, high byte first: 01 38 is 312. The first record has 91,
    // since another follows it, and payload length CB, which is 203.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), H("03FF0138"
                                                         "91 01 CB 54"));
    EXPECT_EQ(image.back(), 0xFE);
    ASSERT_EQ(Decode(image), 2);
    EXPECT_EQ(Get(0), (Listed{1, H("54"), 0, Str(a)}));
    EXPECT_EQ(Get(1), (Listed{1, H("55"), 2, Str(b)}));

    // 254 record bytes still use one length byte, 255 switch to three.
    KR_NDEF_ClearRecords();
    AddText(std::string(247, 'x'));  // 3 + 1 + 250 = 254
    const Bytes image254 = ndef::EncodeMessage(Tlv());
    EXPECT_EQ(Bytes(image254.begin(), image254.begin() + 2), H("03FE"));
    KR_NDEF_ClearRecords();
    // A length of 255 can't be written in one byte, because FF is the mark of the three-byte form.
    AddText(std::string(248, 'x'));
    const Bytes image255 = ndef::EncodeMessage(Tlv());
    EXPECT_EQ(Bytes(image255.begin(), image255.begin() + 4), H("03FF00FF"));
    EXPECT_EQ(image255.size(), 4u + 255u + 1u);
}

// The codec has two kinds of call: those given a buffer return the length or -1, and those
// returning a vector give an empty one on failure.
TEST_F(Ndef, EncodingRefusesWhatDoesNotFitAndWritesNothing) {
    AddText("hello");
    Bytes out(14, 0xCC);  // one byte short of the 15-byte image
    EXPECT_EQ(ndef::EncodeMessage(Tlv(), out), -1);
    EXPECT_EQ(out, Bytes(14, 0xCC));
    EXPECT_EQ(Tlv().records[0]->header, 0);  // nothing stored back either
    Bytes exact(15);
    EXPECT_EQ(ndef::EncodeMessage(Tlv(), exact), 15);
    Bytes longOut(12);
    // The long form needs 7 + 8 = 15 bytes for this record, three more than there are.
    EXPECT_EQ(ndef::EncodeMessageLong(Tlv(), longOut), -1);
    ndef::NDEFRecord& r = *Tlv().records[0];
    Bytes rec(12);
    // One record without the TLV takes 3 + 1 + 8 = 12 bytes, so 11 is the largest size that must
    // fail.
    EXPECT_EQ(ndef::EncodeRecord(r, std::span<uint8_t>(rec).first(11)), -1);
    EXPECT_EQ(ndef::EncodeRecord(r, rec), 12);
    EXPECT_EQ(rec, H("D101085402656E68656C6C6F"));

    // A Text record decoded without a language code can carry 254 text bytes, which do not fit
    // again behind "en": encoding refuses rather than writing a wrong one-byte length.
    Bytes image =
        H("03FF0103"
          "D101FF54"
          "00");
    // The status byte 00 means no language, so 254 text bytes fill the payload of 255, and the
    // record takes 3 + 1 + 255 = 259, the 01 03 in the TLV. Encoding again would need 3 + 254 =
    // 257 payload bytes.
    image.resize(image.size() + 254, 'z');
    image.push_back(0xFE);
    ASSERT_EQ(Decode(image), 1);
    EXPECT_EQ(Get(0).data.size(), 254u);
    EXPECT_TRUE(ndef::EncodeMessage(Tlv()).empty());
    Bytes big(ndef::kMaxMessage);
    EXPECT_EQ(ndef::EncodeMessage(Tlv(), big), -1);
    // The long form refuses it as well, although its four length bytes could express 257.
    EXPECT_EQ(ndef::EncodeMessageLong(Tlv(), big), -1);
}

TEST_F(Ndef, EveryKindOfRecordRoundTripsInBothForms) {
    const Bytes bin = [] {
        Bytes b(255);
        // Since 7 is odd, the products modulo 256 don't repeat, and the 255 bytes cover each value
        // except 249. A codec that treats 00, 03, FE or FF inside data as special would fail here.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
        return b;
    }();
    const Bytes longType(255, 't');
    struct Kind {
        const char* name;
        std::function<void()> add;
        Listed expect;
        bool longForm;  // the long form carries this kind as it is
    };
    const Kind kinds[] = {
        {"text", [] { AddText("hello world"); }, {1, H("54"), 0, Str("hello world")}, true},
        {"empty text", [] { AddText(""); }, {1, H("54"), 0, {}}, true},
        {"uri", [] { AddUri(0x03, "example.org/x"); }, {1, H("55"), 3, Str("example.org/x")}, true},
        {"uri code 0xFF", [] { AddUri(0xFF, "z"); }, {1, H("55"), 0xFF, Str("z")}, true},
        {"mime",
         [&] { AddMime("application/octet-stream", bin); },
         {2, Str("application/octet-stream"), 0, bin},
         true},
        {"external",
         [] { KR_NDEF_AddExternalRecord(11, Str("example:foo").data(), 3, Str("bar").data()); },
         {4, Str("example:foo"), 0, Str("bar")},
         true},
        {"mime, 255-byte type and payload",
         [&] { KR_NDEF_AddMIMERecord(255, longType.data(), 255, bin.data()); },
         {2, longType, 0, bin},
         true},
    };
    for (const bool longForm : {false, true}) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + (longForm ? " long" : " short"));
            KR_NDEF_ClearRecords();
            // The record under test goes between two others, so its length must be right for
            // "last" to be found, and it must carry neither the first nor the last flag.
            AddUri(1, "first");
            k.add();
            AddText("last");
            const Bytes image =
                longForm ? ndef::EncodeMessageLong(Tlv()) : ndef::EncodeMessage(Tlv());
            ASSERT_FALSE(image.empty());
            // The decoder has to match the form: the short image has a TLV around it, the long one
            // begins directly with a record header.
            ASSERT_EQ(longForm ? DecodeRaw(image) : Decode(image), 3);
            EXPECT_EQ(Get(0), (Listed{1, H("55"), 1, Str("first")}));
            EXPECT_EQ(Get(1), k.expect);
            EXPECT_EQ(Get(2), (Listed{1, H("54"), 0, Str("last")}));
            EXPECT_EQ(Tlv().records[0]->mb, 1);
            EXPECT_EQ(Tlv().records[2]->me, 1);
            EXPECT_EQ(Tlv().records[1]->mb + Tlv().records[1]->me, 0);
        }
    }
}

// The first argument of both exports picks the form, 0 for the TLV and 1 for bare long records.
// When encoding, -2 means no buffer or too small a one, and -1 no container.
TEST_F(Ndef, EncodeAndDecodeExportsCarryTheCodec) {
    AddText("hi");
    Canary out;
    EXPECT_EQ(KR_NDEF_EncodeMessage(0, out.data(), 11), -2);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(KR_NDEF_EncodeMessage(0, out.data(), 12), 12);
    EXPECT_EQ(out.Written(12), H("0309D101055402656E6869FE"));
    EXPECT_TRUE(out.UntouchedFrom(12));
    EXPECT_EQ(KR_NDEF_EncodeMessage(1, out.data(), 1000), 12);
    EXPECT_EQ(out.Written(12), H("C101000000055402656E6869"));
    EXPECT_EQ(KR_NDEF_EncodeMessage(0, nullptr, 100), -2);

    const Bytes two = H("030E9101045402656E61510102550162FE");
    EXPECT_EQ(KR_NDEF_DecodeMessage(0, two.data(), static_cast<int>(two.size())), 2);
    EXPECT_EQ(Get(1), (Listed{1, H("55"), 1, Str("b")}));
    // Without bytes the TLV form finds no message and gives -1, while the long form below accepts
    // even a null pointer with length 0 and gives 0. A negative length is refused.
    EXPECT_EQ(KR_NDEF_DecodeMessage(0, two.data(), 0), -1);
    const Bytes lng = H("C101000000055402656E6869");
    EXPECT_EQ(KR_NDEF_DecodeMessage(1, lng.data(), static_cast<int>(lng.size())), 1);
    EXPECT_EQ(KR_NDEF_DecodeMessage(1, lng.data(), -1), -1);
    EXPECT_EQ(KR_NDEF_DecodeMessage(1, nullptr, 0), 0);

    KR_NDEF_Free();
    EXPECT_EQ(KR_NDEF_EncodeMessage(0, out.data(), 100), -1);
    EXPECT_EQ(KR_NDEF_DecodeMessage(0, two.data(), static_cast<int>(two.size())), -1);
}

// Every prefix of valid images, and many random and mutated images: no decoding may read past
// its bytes (checked by the sanitizer build) and none stores more records than fit.
TEST_F(Ndef, TruncatedAndGarbledInputsStayInBounds) {
    AddText("hello");
    AddMime("a/b", H("00FF"));
    KR_NDEF_AddExternalRecord(4, Str("ab:c").data(), 3, Str("xyz").data());
    AddUri(6, "u");
    const Bytes image = ndef::EncodeMessage(Tlv());
    const Bytes longImage = ndef::EncodeMessageLong(Tlv());
    for (size_t n = 0; n <= image.size(); ++n) {
        // A prefix may give -1, 0 or some of the records, so just the upper bound is checked until
        // the whole image is reached.
        const int got =
            Decode(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_LE(got, 4);
        if (n == image.size()) {
            EXPECT_EQ(got, 4);
        }
    }
    for (size_t n = 0; n <= longImage.size(); ++n) {
        const int got =
            DecodeRaw(Bytes(longImage.begin(), longImage.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_LE(got, 4);
        if (n == longImage.size()) {
            EXPECT_EQ(got, 4);
        }
    }
    // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        Bytes b = (i % 2) ? image : longImage;
        // The new length lies between 0 and the old size plus 7, so the image is either cut or
        // extended by a few equal bytes.
        b.resize(rng() % (b.size() + 8), static_cast<uint8_t>(rng()));
        // The test for an empty input also prevents a modulo by zero.
        for (int k = 0; k < 3 && !b.empty(); ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        EXPECT_LE(Decode(b), ndef::kMaxRecords);
        EXPECT_LE(DecodeRaw(b), ndef::kMaxRecords);
        // The records checked here are those of DecodeRaw, which has replaced what Decode stored
        // before it.
        for (int r = 0; r < Tlv().count; ++r) {
            ASSERT_GE(Tlv().records[static_cast<size_t>(r)]->dataLength, 0);
            ASSERT_LE(Tlv().records[static_cast<size_t>(r)]->dataLength, ndef::kFieldSize);
        }
    }
}

// ---- URI identifier codes (no container involved) ----

std::string Prefix(int code, int& result, int size = KR_NDEF_URI_PREFIX_SIZE) {
    Canary text(64);
    result = KR_NDEF_UriPrefix(code, reinterpret_cast<char*>(text.data()), size);
    if (result < 0) return text.Untouched() ? "(untouched)" : "(written)";
    const size_t n = static_cast<size_t>(result);
    if (text.bytes[n] != 0 || !text.UntouchedFrom(n + 1)) return "(not NUL-terminated)";
    return std::string(text.bytes.begin(), text.bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(NdefUri, PrefixOfACodeFitsItsTextOrIsRefusedUntouched) {
    KR_NDEF_Free();  // the look-ups need no container
    const struct {
        int code, size, result;
        std::string text;
    } cases[] = {
        {0x00, KR_NDEF_URI_PREFIX_SIZE, 0, ""},
        {0x01, KR_NDEF_URI_PREFIX_SIZE, 11, "http://www."},
        {0x04, KR_NDEF_URI_PREFIX_SIZE, 8, "https://"},
        {0x07, KR_NDEF_URI_PREFIX_SIZE, 26, "ftp://anonymous:anonymous@"},
        {0x23, KR_NDEF_URI_PREFIX_SIZE, 8, "urn:nfc:"},
        {0x04, 9, 8, "https://"},  // exactly the prefix and its NUL
        {0x00, 1, 0, ""},
        {0x04, 8, -2, "(untouched)"},  // no room for the NUL
        {0x00, 0, -2, "(untouched)"},
        {0x04, -1, -2, "(untouched)"},
        {0x24, KR_NDEF_URI_PREFIX_SIZE, -1, "(untouched)"},
        {0xFF, KR_NDEF_URI_PREFIX_SIZE, -1, "(untouched)"},
        {0x104, KR_NDEF_URI_PREFIX_SIZE, -1, "(untouched)"},  // not taken modulo 256
        {-1, KR_NDEF_URI_PREFIX_SIZE, -1, "(untouched)"},
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(Prefix(c.code, result, c.size), c.text)
            << "code " << c.code << " size " << c.size;
        EXPECT_EQ(result, c.result) << "code " << c.code << " size " << c.size;
    }
    EXPECT_EQ(KR_NDEF_UriPrefix(4, nullptr, KR_NDEF_URI_PREFIX_SIZE), -1);
}

TEST(NdefUri, CodeOfAUriIsItsLongestPrefixByteForByte) {
    KR_NDEF_Free();
    const struct {
        const char* uri;
        int code, length;
    } cases[] = {
        {"https://example.org", 0x04, 8},
        {"https://www.example.org", 0x02, 12},  // not https:// (0x04)
        {"http://www.", 0x01, 11},              // the prefix alone
        {"ftp://ftp.example", 0x08, 10},        // not ftp:// (0x0D)
        {"ftp://example", 0x0D, 6},
        {"ftp://anonymous:anonymous@host", 0x07, 26},
        {"urn:epc:id:sgtin", 0x1E, 11},  // not urn:epc: (0x22) nor urn: (0x13)
        {"urn:epc:x", 0x22, 8},
        {"urn:x", 0x13, 4},
        {"sips:a@b", 0x16, 5},
        {"sip:a@b", 0x15, 4},
        {"mailto:a@b", 0x06, 7},
        {"geo:1,2", 0, 0},
        {"", 0, 0},
        {"http:/", 0, 0},               // shorter than every prefix it begins
        {"HTTPS://example.org", 0, 0},  // no case folding: the prefix and the rest give the URI
    };
    for (const auto& c : cases) {
        int length = -7;
        EXPECT_EQ(KR_NDEF_UriCode(c.uri, &length), c.code) << c.uri;
        EXPECT_EQ(length, c.length) << c.uri;
    }
    // Every code is the longest match of its own prefix: none is hidden behind a longer one.
    for (int code = 1; code <= 0x23; ++code) {
        char prefix[KR_NDEF_URI_PREFIX_SIZE];
        const int n = KR_NDEF_UriPrefix(code, prefix, static_cast<int>(sizeof prefix));
        ASSERT_GT(n, 0) << code;
        int length = -7;
        EXPECT_EQ(KR_NDEF_UriCode((std::string(prefix) + "rest").c_str(), &length), code) << prefix;
        EXPECT_EQ(length, n) << prefix;
    }
    int length = -7;
    EXPECT_EQ(KR_NDEF_UriCode(nullptr, &length), -1);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(KR_NDEF_UriCode("https://x", nullptr), -1);
}

}  // namespace
