// SPDX-License-Identifier: MIT
// Reader identity, indicators, search mode and antennas, end to end against the simulator.
#include <functional>

#include "frames.h"
#include "identity.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using ReaderTest = SimReaderTest;

// One export call with the request and return value it must produce. The table has no output
// column because these exports answer through the return value; the getters that fill a buffer,
// and the replies that fail, have tests of their own below, which also pin how each export maps a
// refusal.
struct Case {
    const char* name;
    std::function<int()> call;
    uint8_t command;
    const char* payload;
    int result;
};

TEST_F(ReaderTest, EveryExportSendsItsRequestAndMapsItsReply) {
    reader.identity().address = 0x0A0B;  // frames for address 0 reach it all the same
    const Bytes number = H("01 02 03 04 05 06 07 08");
    // GetReaderID returns 0x1234 and not the address set above, because the SetReaderID row has
    // run first. Arguments are cut to their low byte: 0x10A travels as 0A, 0x1FF as FF.
    // AntennaStatus cuts first and then reduces to 0 or 1, so 5 is sent as 01 but 0x100 as 00.
    const Case cases[] = {
        {"SetReaderID", [] { return KR_SetReaderID(0, 0x1234); }, 0x02, "12 34", 1},
        {"GetReaderID", [] { return KR_GetReaderID(0); }, 0x03, "", 0x1234},
        {"GetReaderVersion", [] { return KR_GetReaderVersion(0); }, 0x04, "", 0x0107},
        {"SetReaderNo", [&] { return KR_SetReaderNo(0, number.data()); }, 0x08,
         "01 02 03 04 05 06 07 08", 1},
        {"Buzzer", [] { return KR_Buzzer(0, 0x10A, 2, 3); }, 0x06, "0A 02 03", 1},
        {"Led", [] { return KR_Led(0, 1, 2, 3, 4, 0x1FF); }, 0x07, "01 02 03 04 FF", 1},
        {"LEDDisplay", [] { return KR_LEDDisplay(0, 1, "12.34"); }, 0x09, "05 31 32 2E 33 34", 1},
        {"AntennaStatus off", [] { return KR_AntennaStatus(0, 0); }, 0x21, "00", 1},
        {"AntennaStatus on", [] { return KR_AntennaStatus(0, 5); }, 0x21, "01", 1},
        {"AntennaStatus low byte", [] { return KR_AntennaStatus(0, 0x100); }, 0x21, "00", 1},
        {"SearchCardMode", [] { return KR_SearchCardMode(0, 0x142); }, 0x20, "42", 1},
        {"SearchCardModeEx", [] { return KR_SearchCardModeEx(0, 0x31, 0x00); }, 0x20, "31 00", 1},
        {"HFSelectAntenna", [] { return KR_HFSelectAntenna(0, 2); }, 0xFE, "02", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = RequestCount();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(RequestCount(), before + 1);
        EXPECT_EQ(LastCommand(), c.command);
        EXPECT_EQ(LastPayload(), H(c.payload));
    }
    // The reader keeps what it was told.
    EXPECT_EQ(reader.identity().readerNo, number);
    // The later SearchCardModeEx row has replaced the 0x42 set by SearchCardMode.
    EXPECT_EQ(reader.identity().searchMode, 0x31);
    EXPECT_EQ(reader.identity().searchParam, 0x00);
    // Off, because the last antenna row passed 0x100, whose low byte is 0.
    EXPECT_FALSE(reader.identity().antennaOn);
    const auto& ind = reader.State<sim::Indicators>();
    EXPECT_EQ(ind.buzzer, H("0A 02 03"));
    // The reader keeps the characters without the length byte 05 that leads the payload.
    EXPECT_EQ(ind.display, H("31 32 2E 33 34"));
    EXPECT_EQ(ind.hfAntenna, 2);
}

TEST_F(ReaderTest, RequestFrameOnTheWire) {
    EXPECT_EQ(KR_Buzzer(0, 0x0A, 0x02, 0x03), 1);
    // Between the markers 02 and 03 stand the length, address, command, data and check byte. The
    // length counts itself up to the check byte before stuffing: 2 + 2 + 1 + 3 + 1 = 9. The check
    // is the XOR of the bytes before it: 09 ^ 06 ^ 0A ^ 02 ^ 03 = 04. Data bytes 02 and 03 get a
    // 10 in front so that they cannot pass for markers.
    EXPECT_EQ(reader.LastRequest().wire, H("02 00 09 00 00 06 0A 10 02 10 03 04 03"));
    EXPECT_EQ(KR_LEDDisplay(0, 3, "12.34"), 1);  // length 0x10 travels stuffed
    // Ten payload bytes make the length 2 + 2 + 1 + 10 + 1 = 16, or 0x10, which is doubled because
    // it is the stuffing byte itself. The check counts it once: 10 ^ 09 ^ 09 ^ 31 ^ 32 ^ 2E ^ 33 ^
    // 34 = 3A.
    EXPECT_EQ(reader.LastRequest().wire,
              H("02 00 10 10 00 00 09 09 00 00 00 00 31 32 2E 33 34 3A 03"));
}

TEST_F(ReaderTest, SerialAndReaderNumberComeBackWithTheirLength) {
    Canary serial, number;
    // Success is the number of bytes copied and not 1, so a caller has to test for a positive
    // result.
    EXPECT_EQ(KR_GetReaderSerial(0, serial.data()), 8);
    EXPECT_EQ(LastCommand(), 0x05);
    EXPECT_EQ(serial.Written(8), reader.identity().serial);
    EXPECT_TRUE(serial.UntouchedFrom(8));

    // Ten bytes in place of the usual eight: the returned length and the copy both follow the
    // reply, so the caller's buffer must have room for whatever the reader sends.
    reader.identity().readerNo = H("11 22 33 44 55 66 77 88 99 AA");  // the reply gives the length
    EXPECT_EQ(KR_GetReaderNo(0, number.data()), 10);
    EXPECT_EQ(LastCommand(), 0x08);
    EXPECT_EQ(LastPayload(), Bytes{});  // no payload: the reading form of 0x08
    EXPECT_EQ(number.Written(10), H("11 22 33 44 55 66 77 88 99 AA"));
    EXPECT_TRUE(number.UntouchedFrom(10));
}

// The first payload byte counts the bytes after it. The display has eight positions, and a dot
// shares the position of the digit before it. Alignment 3 puts all spare positions in front as 00
// bytes, alignment 2 half of them rounded down: "123" leaves five, so two zeros go out and the
// length is 2 + 3 = 5. The other three are not sent. Text is cut at 16 characters, so the 20-digit
// string goes out with length 0x10.
TEST_F(ReaderTest, LedDisplayPositionsAndAlignment) {
    const struct {
        int alignment;
        const char* text;
        const char* payload;
    } cases[] = {
        {3, "12.34", "09 00 00 00 00 31 32 2E 33 34"},  // four positions, four zeros in front
        {2, "..5", "05 00 00 2E 2E 35"},                // dots that do not follow a digit count
        {2, "123", "05 00 00 31 32 33"},                // odd spare: the extra position right
        {2, "1.2.3.4.", "0A 00 00 31 2E 32 2E 33 2E 34 2E"},  // every dot shares a position
        {1, "12", "02 31 32"},
        {7, "12", "02 31 32"},  // unknown alignment: as left
        {3, "", "08 00 00 00 00 00 00 00 00"},
        {3, "123456789", "09 31 32 33 34 35 36 37 38 39"},  // wider than the display: no zeros
        {2, "123456789", "09 31 32 33 34 35 36 37 38 39"},
        {1, "12345678901234567890", "10 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KR_LEDDisplay(0, c.alignment, c.text), 1);
        EXPECT_EQ(LastPayload(), H(c.payload));
    }
    const size_t before = RequestCount();
    // A null text is refused before a frame is built, while an empty one is valid and is sent, as
    // the row with eight zeros shows.
    EXPECT_EQ(KR_LEDDisplay(0, 1, nullptr), -1);
    EXPECT_EQ(RequestCount(), before);
}

// What each export makes of a refusal (status 0x85) and of silence.
TEST_F(ReaderTest, RefusalAndSilenceMapPerExport) {
    const Bytes number(8, 0x01);
    Canary out;
    const struct {
        const char* name;
        std::function<int()> call;
        // Return for status 0x85. The word getters give 0, the serial and reader-number exports
        // the length of the reply's data, SetReaderID 1, and the others -1.
        int refused;
        // Return when no reply comes: -1 except for AntennaStatus, which gives -2.
        int silent;
    } cases[] = {
        {"SetReaderID", [] { return KR_SetReaderID(0, 7); }, 1, -1},
        {"GetReaderID", [] { return KR_GetReaderID(0); }, 0, -1},
        {"GetReaderVersion", [] { return KR_GetReaderVersion(0); }, 0, -1},
        {"GetReaderSerial", [&] { return KR_GetReaderSerial(0, out.data()); }, 8, -1},
        {"GetReaderNo", [&] { return KR_GetReaderNo(0, out.data()); }, 8, -1},
        {"SetReaderNo", [&] { return KR_SetReaderNo(0, number.data()); }, 0, -1},
        {"Buzzer", [] { return KR_Buzzer(0, 1, 2, 3); }, -1, -1},
        {"Led", [] { return KR_Led(0, 1, 2, 3, 4, 5); }, -1, -1},
        {"LEDDisplay", [] { return KR_LEDDisplay(0, 1, "8"); }, -1, -1},
        {"AntennaStatus", [] { return KR_AntennaStatus(0, 1); }, -1, -2},
        {"SearchCardMode", [] { return KR_SearchCardMode(0, 0x41); }, -1, -1},
        {"SearchCardModeEx", [] { return KR_SearchCardModeEx(0, 0x31, 0); }, -1, -1},
        {"HFSelectAntenna", [] { return KR_HFSelectAntenna(0, 1); }, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Next(sim::Fault::Kind::Status, 0x85);
        EXPECT_EQ(c.call(), c.refused);
        Next(sim::Fault::Kind::Silence);
        EXPECT_EQ(c.call(), c.silent);
        // A reply with a bad check byte is not silence: AntennaStatus gives -1 here and not its
        // -2.
        Next(sim::Fault::Kind::CorruptCheck);
        EXPECT_EQ(c.call(), -1);
    }
    // Checked after the loop, so it covers both getters under all three faults, including the
    // refusals that returned 8.
    EXPECT_TRUE(out.Untouched());
}

TEST_F(ReaderTest, RefusalCarriesTheReplyLengthWithoutCopying) {
    Canary out;
    // The result of a refusal is the length of its data, here 0 and below 3, while the data itself
    // is not copied. A positive return from these getters therefore does not prove that the buffer
    // was filled.
    ReplyOnce(0x05, 0x85, {});
    EXPECT_EQ(KR_GetReaderSerial(0, out.data()), 0);
    ReplyOnce(0x08, 0x85, H("01 02 03"));
    EXPECT_EQ(KR_GetReaderNo(0, out.data()), 3);
    EXPECT_TRUE(out.Untouched());
    const Bytes number(8, 0x01);
    ReplyOnce(0x08, 0x85, H("01 02 03"));
    // The setter follows the same rule on a refusal, though on success it returns 1 whatever the
    // length.
    EXPECT_EQ(KR_SetReaderNo(0, number.data()), 3);
}

TEST_F(ReaderTest, WordGettersNeedTwoDataBytes) {
    // One byte cannot make a word, so the reply counts as malformed (-1) and is not read as 0x12.
    ReplyOnce(0x03, 0x00, H("12"));
    EXPECT_EQ(KR_GetReaderID(0), -1);
    ReplyOnce(0x04, 0x00, H("01 02 03"));  // further bytes are ignored
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0102);
    reader.identity().address = 0x0000;  // an address of 0 reads like a refusal
    EXPECT_EQ(KR_GetReaderID(0), 0);
}

TEST_F(ReaderTest, NoLinkSendsNothing) {
    // Closes the link the fixture opened, so the calls below fail before they reach the reader.
    KR_ComFree();
    Canary out;
    EXPECT_EQ(KR_GetReaderSerial(0, out.data()), -1);
    EXPECT_EQ(KR_AntennaStatus(0, 1), -1);  // nothing sent is not "no reply"
    EXPECT_EQ(KR_SetReaderID(0, 1), -1);
    EXPECT_TRUE(out.Untouched());
    // An absolute zero works because neither the fixture nor this test has sent a request before.
    EXPECT_EQ(RequestCount(), 0u);
}

}  // namespace
}  // namespace kr::test
