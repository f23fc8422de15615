// SPDX-License-Identifier: MIT
// The LCD display reader, end to end against the simulator's LCD model.
#include "lcd.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "frames.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

// Drives the KR_ LCD calls through the library and checks three things: the request bytes that
// went out, the state the simulated display ended up in, and what the caller gets back. A test
// arms a reply or a fault first, makes the call, then looks at the last request. That order
// matters, because an armed reply or fault is meant for the next exchange. The display state is
// shared in both directions: tests read it after setters and fill it before getters. Request
// counts taken before and after a call show whether it reached the wire at all.
class LcdTest : public SimReaderTest {
  protected:
    // The next reply to the LCD command.
    void ReplyOnce(uint8_t status, const Bytes& data) {
        // The base class name is needed because this two-argument overload hides the
        // three-argument one. The data has to begin with the echoed sub-code, since the library
        // checks it.
        SimReaderTest::ReplyOnce(0xC3, status, data);
    }
    // Returned by reference, so a test can plant values in the model as well as read them.
    sim::LcdDisplay& lcd() { return reader.State<sim::LcdDisplay>(); }
};

// The size stops at the terminating NUL, which is left out: "OK" gives two bytes, 4F 4B.
Bytes Text(const char* s) { return Bytes(s, s + std::string(s).size()); }

// One row of a setter table. The call is stored, not made, when the table is built, so the loop
// can take the request count just before it runs.
struct Case {
    const char* name;
    std::function<int()> call;
    Bytes payload;  // after the command code 0xC3, sub-code first
};

TEST_F(LcdTest, EverySetterSendsItsSubcodeAndBytes) {
    const Bytes clock = H("26 12 22 18 45 00 02 00");
    const Bytes image(16, 0x5A);
    const Bytes big(1024, 0x0F);
    // Four letters longer than the 16 that ShowText sends, so the cut is visible.
    const char* text20 = "ABCDEFGHIJKLMNOPQRST";
    // Multi-byte addresses go low byte first, so 0x00012345 becomes 45 23 01 00. Pixel heights go
    // as whole rows of 8: 60 is sent as 07 and 64 as 08, while the width 128 stays 80. A too large
    // byte argument keeps its low 8 bits, as 0x103 does in 03. The last two rows share sub-code 2D
    // and differ only in length: two bytes set the backlight, one byte clears a line.
    const Case cases[] = {
        {"WriteFlash", [] { return KR_WriteFlash(0, 0x00012345, 1, H("AA").data()); },
         H("00 45 23 01 00 AA")},
        {"Config_WriteFlashEx",
         [] { return KR_Config_WriteFlashEx(0, 0x10, 2, H("01 02").data()); },
         H("03 10 00 00 00 01 02")},
        {"Config_Clock_Set", [&] { return KR_Config_Clock_Set(0, clock.data()); }, H("10") + clock},
        {"Config_TimeDisplay_Set", [] { return KR_Config_TimeDisplay_Set(0, 1, 2, 0x103); },
         H("20 01 02 03")},
        {"Config_DateDisplay_Set", [] { return KR_Config_DateDisplay_Set(0, 4, 5, 6); },
         H("21 04 05 06")},
        {"Config_Font_Set", [] { return KR_Config_Font_Set(0, 2); }, H("22 02")},
        {"Config_FormPowerOn_Set", [] { return KR_Config_FormPowerOn_Set(0, 1, 2, 3, 60, 5, 6); },
         H("23 01 02 03 07 05 06")},
        {"Config_FormRun_Set", [] { return KR_Config_FormRun_Set(0, 9, 8, 7, 64, 5, 4); },
         H("24 09 08 07 08 05 04")},
        {"Config_TextPowerOn_Set", [] { return KR_Config_TextPowerOn_Set(0, 5, "Hello"); },
         H("25") + Text("Hello") + Bytes(59, 0x20)},
        {"Config_TextRun_Set", [] { return KR_Config_TextRun_Set(0, 0, "ignored"); },
         H("26") + Bytes(64, 0x20)},
        {"Config_ImagePowerOn_Set",
         [&] { return KR_Config_ImagePowerOn_Set(0, 16, 8, image.data()); }, H("27") + image},
        {"Config_ImageRun_Set", [&] { return KR_Config_ImageRun_Set(0, 10, 12, image.data()); },
         H("28") + Bytes(15, 0x5A)},  // 10 x 12 / 8 = 15 bytes
        {"ShowText", [&] { return KR_ShowText(0, 1, 2, 3, 20, text20); },
         H("29 01 02 03") + Text("ABCDEFGHIJKLMNOP")},  // cut to 16
        {"ShowEnText", [] { return KR_ShowEnText(0, 0, 16, 0, 2, "OK"); },
         H("2C 00 10 00") + Text("OK")},
        {"ShowImageFromFlash", [] { return KR_ShowImageFromFlash(0, 1, 2, 3, 4, 5, 0x00012345); },
         H("2A 01 02 03 04 05 45 23 01 00")},
        {"ShowImage", [&] { return KR_ShowImage(0, 1, 2, 3, 128, 64, big.data()); },
         H("2B 01 02 03 80 08") + big},
        {"ControlLCDBackLight", [] { return KR_ControlLCDBackLight(0, 1, 0x40); }, H("2D 01 40")},
        {"ClearLCDByLine", [] { return KR_ClearLCDByLine(0, 3); }, H("2D 03")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = RequestCount();
        EXPECT_EQ(c.call(), 1);
        // Exactly one more request: a silent retry or an extra exchange would fail here.
        EXPECT_EQ(RequestCount(), before + 1);
        EXPECT_EQ(LastCommand(), 0xC3);
        EXPECT_EQ(LastPayload(), c.payload);
    }
    // The reader model holds what it was sent.
    EXPECT_EQ(lcd().flash[0x12345], 0xAA);
    // The write began at 0x10 with 01 02, so its second byte lands at 0x11.
    EXPECT_EQ(lcd().configFlash[0x11], 0x02);
    EXPECT_EQ(lcd().clock, clock);
    EXPECT_EQ(lcd().font, 2);
    EXPECT_EQ(lcd().formPowerOn, H("01 02 03 07 05 06"));
    EXPECT_EQ(lcd().textPowerOn, Text("Hello") + Bytes(59, 0x20));
    EXPECT_EQ(lcd().imagePowerOn, image);
    // Still the ShowText string although ShowEnText ran later with "OK"; the model does not let
    // the second call overwrite this field.
    EXPECT_EQ(lcd().shownText, Text("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(lcd().shownImage, big);
    EXPECT_EQ(lcd().shownFromFlash, H("01 02 03 04 05 45 23 01 00"));
    // Unchanged by the later ClearLCDByLine, so the model told the two forms of sub-code 2D apart.
    EXPECT_EQ(lcd().backlight, H("01 40"));
    EXPECT_EQ(lcd().clearedLine, 3);
}

TEST_F(LcdTest, GettersSendTheSubcodeAloneAndMapTheAnswer) {
    // The state is planted directly, without the setters, so a mistake made the same way in a
    // setter and its getter cannot cancel out.
    lcd().clock = H("26 01 02 03 04 05 06 07");
    lcd().timeDisplay = H("11 12 13");
    lcd().dateDisplay = H("21 22 23");
    lcd().font = 0x03;
    lcd().formPowerOn = H("01 02 03 07 05 06");
    lcd().formRun = H("0A 0B 0C 3F 0E 0F");

    Canary clock;
    EXPECT_EQ(KR_Config_Clock_Get(0, clock.data()), 1);
    EXPECT_EQ(LastPayload(), H("10"));
    EXPECT_EQ(clock.Written(8), lcd().clock);
    EXPECT_TRUE(clock.UntouchedFrom(8));

    // These variables are reused by the calls below. The planted records differ from one another,
    // so a value left over from an earlier call would not match.
    unsigned char a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    EXPECT_EQ(KR_Config_TimeDisplay_Get(0, &a, &b, &c), 1);
    EXPECT_EQ(LastPayload(), H("20"));
    EXPECT_EQ(Bytes({a, b, c}), H("11 12 13"));
    EXPECT_EQ(KR_Config_DateDisplay_Get(0, &a, &b, &c), 1);
    EXPECT_EQ(LastPayload(), H("21"));
    EXPECT_EQ(Bytes({a, b, c}), H("21 22 23"));
    EXPECT_EQ(KR_Config_Font_Get(0, &a), 1);
    EXPECT_EQ(LastPayload(), H("22"));
    EXPECT_EQ(a, 0x03);
    // The fourth form value comes back in pixels: rows x 8, kept to 8 bits.
    EXPECT_EQ(KR_Config_FormPowerOn_Get(0, &a, &b, &c, &d, &e, &f), 1);
    EXPECT_EQ(LastPayload(), H("23"));
    // 07 rows x 8 = 56, which is 0x38.
    EXPECT_EQ(Bytes({a, b, c, d, e, f}), H("01 02 03 38 05 06"));
    EXPECT_EQ(KR_Config_FormRun_Get(0, &a, &b, &c, &d, &e, &f), 1);
    EXPECT_EQ(LastPayload(), H("24"));
    // 0x3F rows x 8 = 504 = 0x1F8, and the low 8 bits leave 0xF8.
    EXPECT_EQ(Bytes({a, b, c, d, e, f}), H("0A 0B 0C F8 0E 0F"));
}

TEST_F(LcdTest, FormHeightReadsBackRoundedDown) {
    unsigned char p[6] = {};
    EXPECT_EQ(KR_Config_FormPowerOn_Set(0, 1, 2, 3, 60, 5, 6), 1);
    EXPECT_EQ(KR_Config_FormPowerOn_Get(0, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]), 1);
    // 60 / 8 gives 7 rows on the way out and 7 x 8 gives 56 on the way back; the remainder of 4
    // pixels is lost.
    EXPECT_EQ(p[3], 56);
}

TEST_F(LcdTest, FlashAddressAndLengthTravelLowByteFirst) {
    Bytes data(300);
    // The bytes run 1, 8, 15 and so on, repeating only after 256, so data read from a slightly
    // wrong offset would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    // An assertion that stops the test, because the lines below slice the sent payload and read
    // this data back.
    ASSERT_EQ(KR_WriteFlash(0, 0x00010203, static_cast<int>(data.size()), data.data()), 1);
    const Bytes sent = LastPayload();
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), H("00 03 02 01 00"));

    Canary out;
    // A value no successful read can leave behind, so a length that was not written shows up.
    int len = -7;
    // Only the low 16 bits of the length are sent: 0x10100 asks for 0x0100 bytes.
    EXPECT_EQ(KR_ReadFlash(0, 0x00010203, 0x10100, &len, out.data()), 1);
    // Sub-code, four address bytes, then the length 0x0100 as 00 01.
    EXPECT_EQ(LastPayload(), H("01 03 02 01 00 00 01"));
    EXPECT_EQ(len, 256);
    EXPECT_EQ(out.Written(256), Bytes(data.begin(), data.begin() + 256));
    EXPECT_TRUE(out.UntouchedFrom(256));

    EXPECT_EQ(KR_Config_ReadFlashEx(0, 0x20, 4, &len, out.data()), 1);
    EXPECT_EQ(LastPayload(), H("04 20 00 00 00 04 00"));
    EXPECT_EQ(len, 4);
    EXPECT_EQ(out.Written(4), H("FF FF FF FF"));  // the configuration flash is apart
}

TEST_F(LcdTest, FlashWriteOfTheLargestSizeGoesThrough) {
    // One byte more than the limit, so the refused 2021-byte calls below still get a buffer of the
    // size they claim.
    const Bytes data(2021, 0x10);  // every byte stuffed on the wire
    EXPECT_EQ(KR_WriteFlash(0, 0, 2020, data.data()), 1);
    // One sub-code byte, four address bytes and 2020 data bytes.
    EXPECT_EQ(LastPayload().size(), 2025u);
    EXPECT_EQ(lcd().flash[2019], 0x10);
    EXPECT_EQ(KR_Config_WriteFlashEx(0, 0, 2020, data.data()), 1);
    // Taken after the two accepted writes; the three refusals that follow must leave it as it is.
    const size_t before = RequestCount();
    EXPECT_EQ(KR_WriteFlash(0, 0, 2021, data.data()), -1);
    EXPECT_EQ(KR_Config_WriteFlashEx(0, 0, 2021, data.data()), -1);
    EXPECT_EQ(KR_WriteFlash(0, 0, -1, data.data()), -1);
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(LcdTest, TextFieldsArePaddedOnTheWayOutAndCutOnTheWayBack) {
    Bytes long100(100);
    for (size_t i = 0; i < long100.size(); ++i) long100[i] = static_cast<uint8_t>('0' + i % 10);
    EXPECT_EQ(KR_Config_TextPowerOn_Set(0, 100, reinterpret_cast<const char*>(long100.data())), 1);
    EXPECT_EQ(LastPayload(), H("25") + Bytes(long100.begin(), long100.begin() + 64));

    Canary out;
    EXPECT_EQ(KR_Config_TextPowerOn_Get(0, 0, out.data()), 1);
    EXPECT_EQ(LastPayload(), H("25"));
    EXPECT_EQ(out.Written(64), Bytes(long100.begin(), long100.begin() + 64));
    EXPECT_TRUE(out.UntouchedFrom(64));

    // A short answer is followed by zero bytes up to 64; a long one is cut at 64.
    lcd().textRun = Text("Welcome");
    // A fresh buffer, so text from the previous read cannot satisfy the next check.
    out = Canary();
    EXPECT_EQ(KR_Config_TextRun_Get(0, 0, out.data()), 1);
    EXPECT_EQ(LastPayload(), H("26"));
    // 7 letters and 57 zeros make 64. The filler differs by direction: spaces when a text is sent,
    // zero bytes when one is read. The length argument is 0 here, yet the full 64 bytes are
    // filled.
    EXPECT_EQ(out.Written(64), Text("Welcome") + Bytes(57, 0x00));
    EXPECT_TRUE(out.UntouchedFrom(64));
    lcd().textRun = Bytes(120, 'x');
    out = Canary();
    EXPECT_EQ(KR_Config_TextRun_Get(0, 0, out.data()), 1);
    EXPECT_EQ(out.Written(64), Bytes(64, 'x'));
    EXPECT_TRUE(out.UntouchedFrom(64));

    // A text ends at its NUL even when the length says more; nothing past it is read.
    for (auto set : {KR_Config_TextPowerOn_Set, KR_Config_TextRun_Set}) {
        // The allocation ends right at the NUL, so reading on towards the claimed 255 would leave
        // the block, where a memory checker can catch it.
        const std::unique_ptr<char[]> text(new char[9]);
        std::memcpy(text.get(), "Welcome!", 9);
        EXPECT_EQ(set(0, 255, text.get()), 1);
        const Bytes sent = LastPayload();
        // Skips the sub-code, which differs between the two setters; 8 letters and 56 spaces fill
        // the field.
        EXPECT_EQ(Bytes(sent.begin() + 1, sent.end()), Text("Welcome!") + Bytes(56, 0x20));
    }

    const size_t before = RequestCount();
    EXPECT_EQ(KR_Config_TextRun_Set(0, -1, "x"), -1);
    EXPECT_EQ(KR_ShowText(0, 0, 0, 0, -1, "x"), -1);
    EXPECT_EQ(RequestCount(), before);
}

// Flash transfers and the stored images wait up to 5 s, everything else 500 ms.
TEST_F(LcdTest, FlashAndStoredImagesWaitLonger) {
    // 8 x 8 pixels need 8 bytes, and the one-byte flash writes use only the first.
    const Bytes image(8, 0x01);
    int len = 0;
    Canary out;
    const struct {
        const char* name;
        std::function<int()> call;
    } slow[] = {
        {"WriteFlash", [&] { return KR_WriteFlash(0, 0, 1, image.data()); }},
        {"ReadFlash", [&] { return KR_ReadFlash(0, 0, 1, &len, out.data()); }},
        {"Config_WriteFlashEx", [&] { return KR_Config_WriteFlashEx(0, 0, 1, image.data()); }},
        {"Config_ReadFlashEx", [&] { return KR_Config_ReadFlashEx(0, 0, 1, &len, out.data()); }},
        {"Config_ImagePowerOn_Set",
         [&] { return KR_Config_ImagePowerOn_Set(0, 8, 8, image.data()); }},
        {"Config_ImageRun_Set", [&] { return KR_Config_ImageRun_Set(0, 8, 8, image.data()); }},
    };
    for (const auto& c : slow) {
        SCOPED_TRACE(c.name);
        // 800 ms lies between the two limits: too late for the short wait, early enough for the
        // long one. It is armed again for each call.
        Next(sim::Fault::Kind::Delay, 800);
        EXPECT_EQ(c.call(), 1);
    }
    // Last, so that the late reply meets no further request.
    Next(sim::Fault::Kind::Delay, 800);
    // The same image size as the stored ones, but shown directly, so the short wait applies and
    // the call fails.
    EXPECT_EQ(KR_ShowImage(0, 0, 0, 0, 8, 8, image.data()), -1);
}

TEST_F(LcdTest, OversizedImagesAreRefusedUnsent) {
    // Twice the 1024 bytes that the largest accepted image, 128 x 64, takes.
    const Bytes image(2048, 0x00);
    const struct {
        const char* name;
        std::function<int(int, int)> call;
    } cases[] = {
        {"ImagePowerOn",
         [&](int w, int h) { return KR_Config_ImagePowerOn_Set(0, w, h, image.data()); }},
        {"ImageRun", [&](int w, int h) { return KR_Config_ImageRun_Set(0, w, h, image.data()); }},
        {"ShowImage", [&](int w, int h) { return KR_ShowImage(0, 0, 0, 0, w, h, image.data()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = RequestCount();
        // Each of these four calls breaks a single bound: width one over 128, height one over 64,
        // then a negative width and a negative height. The result is -2, unlike the -1 that an
        // unusable flash or text length gives.
        EXPECT_EQ(c.call(129, 8), -2);
        EXPECT_EQ(c.call(8, 65), -2);
        EXPECT_EQ(c.call(-8, 8), -2);
        EXPECT_EQ(c.call(8, -8), -2);
        EXPECT_EQ(RequestCount(), before);
        // The exact limit is still accepted, and is the first call in this round to send anything.
        EXPECT_EQ(c.call(128, 64), 1);
        EXPECT_EQ(RequestCount(), before + 1);
    }
}

// Results of the LCD exchanges: the echo check, refusals, a missing echo and silence.
TEST_F(LcdTest, WrongEchoIsZeroAndRefusalIsTheStatus) {
    Canary out;
    // The output variables are shared by the whole table and start at a marker value, so one check
    // at the end covers the getters together.
    unsigned char a = 0xCC, b = 0xCC, c = 0xCC, d = 0xCC, e = 0xCC, f = 0xCC;
    int len = -7;
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"WriteFlash", [] { return KR_WriteFlash(0, 0, 1, H("01").data()); }},
        {"ReadFlash", [&] { return KR_ReadFlash(0, 0, 4, &len, out.data()); }},
        {"Config_ReadFlashEx", [&] { return KR_Config_ReadFlashEx(0, 0, 4, &len, out.data()); }},
        {"Config_Clock_Get", [&] { return KR_Config_Clock_Get(0, out.data()); }},
        {"Config_TimeDisplay_Get", [&] { return KR_Config_TimeDisplay_Get(0, &a, &b, &c); }},
        {"Config_DateDisplay_Get", [&] { return KR_Config_DateDisplay_Get(0, &a, &b, &c); }},
        {"Config_Font_Get", [&] { return KR_Config_Font_Get(0, &a); }},
        {"Config_FormPowerOn_Get",
         [&] { return KR_Config_FormPowerOn_Get(0, &a, &b, &c, &d, &e, &f); }},
        {"Config_FormRun_Get", [&] { return KR_Config_FormRun_Get(0, &a, &b, &c, &d, &e, &f); }},
        {"Config_TextPowerOn_Get", [&] { return KR_Config_TextPowerOn_Get(0, 0, out.data()); }},
        {"Config_TextRun_Get", [&] { return KR_Config_TextRun_Get(0, 0, out.data()); }},
        {"ShowText", [] { return KR_ShowText(0, 0, 0, 0, 1, "x"); }},
        {"ControlLCDBackLight", [] { return KR_ControlLCDBackLight(0, 0, 1); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Next(sim::Fault::Kind::WrongEcho);
        // Zero is a failure here; success is 1.
        EXPECT_EQ(k.call(), 0);
        Next(sim::Fault::Kind::Status, 0x85);
        // The status comes back as a signed byte: 0x85 is 133, and 133 - 256 = -123. A status
        // below 0x80, such as 0x30, keeps its value.
        EXPECT_EQ(k.call(), -123);
        Next(sim::Fault::Kind::Status, 0x30);
        EXPECT_EQ(k.call(), 0x30);
        ReplyOnce(0x00, {});  // status 0 without the echo byte
        EXPECT_EQ(k.call(), -1);
    }
    Next(sim::Fault::Kind::Silence);
    EXPECT_EQ(KR_Config_Clock_Get(0, out.data()), -1);
    EXPECT_TRUE(out.Untouched());
    // After the failed rounds above, no getter has stored a partial or stray value.
    EXPECT_EQ(Bytes({a, b, c, d, e, f}), Bytes(6, 0xCC));
    EXPECT_EQ(len, -7);
}

TEST_F(LcdTest, ShortAnswersAreMalformed) {
    Canary out;
    unsigned char a = 0xCC, b = 0xCC, c = 0xCC, d = 0xCC, e = 0xCC, f = 0xCC;
    // The leading 10 is the echo, so only seven bytes are left for a record of eight.
    ReplyOnce(0x00, H("10 01 02 03 04 05 06 07"));  // a clock record of 7 bytes
    EXPECT_EQ(KR_Config_Clock_Get(0, out.data()), -1);
    ReplyOnce(0x00, H("20 01 02"));
    EXPECT_EQ(KR_Config_TimeDisplay_Get(0, &a, &b, &c), -1);
    // A correct echo with no font value behind it.
    ReplyOnce(0x00, H("22"));
    EXPECT_EQ(KR_Config_Font_Get(0, &a), -1);
    ReplyOnce(0x00, H("23 01 02 03 04 05"));
    EXPECT_EQ(KR_Config_FormPowerOn_Get(0, &a, &b, &c, &d, &e, &f), -1);
    EXPECT_TRUE(out.Untouched());
    // Two of three time values and five of six form values did arrive, yet none was passed on: the
    // length is checked before anything is stored.
    EXPECT_EQ(Bytes({a, b, c, d, e, f}), Bytes(6, 0xCC));

    // A longer clock answer fills the 8-byte record only.
    ReplyOnce(0x00, H("10 01 02 03 04 05 06 07 08 09 0A"));
    EXPECT_EQ(KR_Config_Clock_Get(0, out.data()), 1);
    EXPECT_EQ(out.Written(8), H("01 02 03 04 05 06 07 08"));
    EXPECT_TRUE(out.UntouchedFrom(8));
}

}  // namespace
}  // namespace kr::test
