// SPDX-License-Identifier: MIT
#include "reader/Untlcd.h"

#include <algorithm>
#include <cstring>

#include "link/errors.h"
#include "link/subcommand.h"

namespace kr {
namespace {

constexpr uint8_t kLcdCommandCode = 0xC3;

namespace sub {
constexpr uint8_t kWriteFlash = 0x00;
constexpr uint8_t kReadFlash = 0x01;
constexpr uint8_t kWriteFlashEx = 0x03;
constexpr uint8_t kReadFlashEx = 0x04;
// The clock, display, font, form and text sub-codes serve both directions: with data after the
// sub-code the setting is stored, and the bare sub-code asks for it back.
constexpr uint8_t kClock = 0x10;
constexpr uint8_t kTimeDisplay = 0x20;
constexpr uint8_t kDateDisplay = 0x21;
constexpr uint8_t kFont = 0x22;
constexpr uint8_t kFormPowerOn = 0x23;
constexpr uint8_t kFormRun = 0x24;
constexpr uint8_t kTextPowerOn = 0x25;
constexpr uint8_t kTextRun = 0x26;
constexpr uint8_t kImagePowerOn = 0x27;
constexpr uint8_t kImageRun = 0x28;
constexpr uint8_t kShowText = 0x29;
constexpr uint8_t kShowImageFromFlash = 0x2A;
constexpr uint8_t kShowImage = 0x2B;
constexpr uint8_t kShowEnText = 0x2C;
constexpr uint8_t kBackLightOrLine = 0x2D;  // two bytes: backlight; one byte: clear a line
}  // namespace sub

constexpr int kShortWait = 5;  // x 100 ms
// That is 5 seconds, against half a second for kShortWait. ShowImage can carry as many bytes as a
// stored image and still uses the short one.
constexpr int kLongWait = 50;  // flash transfers and the stored images
constexpr uint8_t kTextPad = 0x20;
constexpr int kRowPixels = 8;  // form heights and image heights travel in 8-pixel rows

// Sub-code, a 32-bit flash address and the largest flash write.
using LcdPayload = SubPayload<1 + 4 + kLcdFlashMaxData>;

// One exchange without an answer: 1, 0 on a wrong echo, the status on a refusal, -1 on failure.
int LcdCommand(int readerId, const Payload<LcdPayload::capacity()>& p, int timeout) {
    return SubcommandExchange(kLcdCommandCode, readerId, p, timeout).result();
}

// As LcdCommand; on success `take` maps the answer (the data after the echo) to the outputs. It
// returns false, writing nothing, when the answer is too short: the reply is malformed then.
template <class Take>
int LcdQuery(int readerId, const Payload<LcdPayload::capacity()>& p, int timeout, Take take) {
    const SubReply r = SubcommandExchange(kLcdCommandCode, readerId, p, timeout);
    // A refusal or failure returns before the callback runs, so the caller's outputs keep their
    // old values.
    if (!r.ok()) return r.result();
    ReplyReader answer = r.answer();
    return take(answer) ? kOk : kLinkFailure;
}

int WriteFlashAs(uint8_t subcode, int readerId, uint32_t address, int length, const uint8_t* data) {
    // The sign is tested before the cast, which would turn -1 into a huge size_t. The upper bound
    // is not tested here: LcdPayload is sized so that sub-code, address and 2020 data bytes fill
    // it exactly.
    if (length < 0) return kLinkFailure;
    LcdPayload p(subcode);
    p.le32(address).bytes(data, static_cast<size_t>(length));
    return LcdCommand(readerId, p, kLongWait);
}

int ReadFlashAs(uint8_t subcode, int readerId, uint32_t address, int length, int* answerLength,
                Out data) {
    if (NullOutput(answerLength, data)) return kLinkFailure;
    LcdPayload p(subcode);
    p.le32(address).le16(length);
    return LcdQuery(readerId, p, kLongWait, [&](ReplyReader& a) {
        const size_t n = a.remaining();
        if (!a.copy(data, n)) return false;
        *answerLength = static_cast<int>(n);
        return true;
    });
}

int Triple(uint8_t subcode, int readerId, int p1, int p2, int p3) {
    LcdPayload p(subcode);
    // u8 sends the low byte of each int, so 256 would travel as 0.
    p.u8(p1).u8(p2).u8(p3);
    return LcdCommand(readerId, p, kShortWait);
}

int TripleGet(uint8_t subcode, int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
    if (NullOutput(p1, p2, p3)) return kLinkFailure;
    return LcdQuery(readerId, LcdPayload(subcode), kShortWait, [&](ReplyReader& a) {
        // All three bytes must be there before the first is stored: an answer of two leaves every
        // output untouched, and bytes beyond the third are ignored.
        if (!a.need(3)) return false;
        *p1 = a.u8();
        *p2 = a.u8();
        *p3 = a.u8();
        return true;
    });
}

// A form's fourth value is a height, sent in 8-pixel rows.
int FormSet(uint8_t subcode, int readerId, int p1, int p2, int p3, int p4, int p5, int p6) {
    LcdPayload p(subcode);
    // Lo8 comes first, so the row count is at most 31. A p4 of 64 travels as 8; one of 20 travels
    // as 2 and would read back through FormGet as 16.
    p.u8(p1).u8(p2).u8(p3).u8(Lo8(p4) / kRowPixels).u8(p5).u8(p6);
    return LcdCommand(readerId, p, kShortWait);
}

// The inverse of FormSet: the fourth byte is multiplied back into pixels, so 8 rows give 64. All
// six bytes must be present before any output is written.
int FormGet(uint8_t subcode, int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4,
            uint8_t* p5, uint8_t* p6) {
    if (NullOutput(p1, p2, p3, p4, p5, p6)) return kLinkFailure;
    return LcdQuery(readerId, LcdPayload(subcode), kShortWait, [&](ReplyReader& a) {
        if (!a.need(6)) return false;
        *p1 = a.u8();
        *p2 = a.u8();
        *p3 = a.u8();
        *p4 = Lo8(a.u8() * kRowPixels);
        *p5 = a.u8();
        *p6 = a.u8();
        return true;
    });
}

// A text's characters as the bytes that go to the reader.
const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// The 64-byte text field: longer texts are cut, shorter ones padded with spaces. The text ends at
// the length given or at its NUL, whichever comes first.
int TextSet(uint8_t subcode, int readerId, int length, const uint8_t* text) {
    if (length < 0) return kLinkFailure;
    size_t n = static_cast<size_t>(std::min(length, kLcdTextField));
    if (const void* nul = text ? std::memchr(text, 0, n) : nullptr)
        n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
    LcdPayload p(subcode);
    p.bytes(text, n).fill(kLcdTextField - n, kTextPad);
    return LcdCommand(readerId, p, kShortWait);
}

// The whole 64-byte field is written: the answer (cut to the field), then zero bytes.
int TextGet(uint8_t subcode, int readerId, Out text) {
    if (NullOutput(text)) return kLinkFailure;
    return LcdQuery(readerId, LcdPayload(subcode), kShortWait, [&](ReplyReader& a) {
        uint8_t field[kLcdTextField] = {};
        const size_t n = std::min(a.remaining(), sizeof field);
        return a.copy(field, n) && text.Put(field, sizeof field);
    });
}

bool ImageFits(int width, int height) {
    return width >= 0 && width <= kLcdMaxWidth && height >= 0 && height <= kLcdMaxHeight;
}
// One bit per pixel: 128 x 64 takes 1024 bytes, well within LcdPayload. Call ImageFits first,
// since it keeps the product at 8192 or less and rules out a negative size, which the cast would
// turn into a huge count.
size_t ImageBytes(int width, int height) { return static_cast<size_t>(width * height / 8); }

int ImageSet(uint8_t subcode, int readerId, int width, int height, const uint8_t* image) {
    if (!ImageFits(width, height)) return kImageTooLarge;
    LcdPayload p(subcode);
    p.bytes(image, ImageBytes(width, height));
    return LcdCommand(readerId, p, kLongWait);
}

int TextShow(uint8_t subcode, int readerId, int p1, int p2, int p3, int length,
             const uint8_t* text) {
    if (length < 0) return kLinkFailure;
    LcdPayload p(subcode);
    // Unlike TextSet there is no padding: a text of 20 bytes is cut to 16, and one of 5 goes as 5.
    p.u8(p1).u8(p2).u8(p3).bytes(text, static_cast<size_t>(std::min(length, kLcdShowTextMax)));
    return LcdCommand(readerId, p, kShortWait);
}

}  // namespace

int WriteFlash(int readerId, uint32_t address, int length, const uint8_t* data) {
    return WriteFlashAs(sub::kWriteFlash, readerId, address, length, data);
}
int ReadFlash(int readerId, uint32_t address, int length, int* answerLength, Out data) {
    return ReadFlashAs(sub::kReadFlash, readerId, address, length, answerLength, data);
}
int ConfigWriteFlashEx(int readerId, uint32_t address, int length, const uint8_t* data) {
    return WriteFlashAs(sub::kWriteFlashEx, readerId, address, length, data);
}
int ConfigReadFlashEx(int readerId, uint32_t address, int length, int* answerLength, Out data) {
    return ReadFlashAs(sub::kReadFlashEx, readerId, address, length, answerLength, data);
}

int ConfigClockSet(int readerId, const uint8_t* clock) {
    LcdPayload p(sub::kClock);
    p.bytes(clock, kLcdClockSize);
    return LcdCommand(readerId, p, kShortWait);
}

// The clock record is 8 bytes: a shorter answer is malformed, a longer one is cut to the record.
int ConfigClockGet(int readerId, Out clock) {
    if (NullOutput(clock)) return kLinkFailure;
    return LcdQuery(readerId, LcdPayload(sub::kClock), kShortWait,
                    [&](ReplyReader& a) { return a.copy(clock, kLcdClockSize); });
}

int ConfigTimeDisplaySet(int readerId, int p1, int p2, int p3) {
    return Triple(sub::kTimeDisplay, readerId, p1, p2, p3);
}
int ConfigTimeDisplayGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
    return TripleGet(sub::kTimeDisplay, readerId, p1, p2, p3);
}
int ConfigDateDisplaySet(int readerId, int p1, int p2, int p3) {
    return Triple(sub::kDateDisplay, readerId, p1, p2, p3);
}
int ConfigDateDisplayGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
    return TripleGet(sub::kDateDisplay, readerId, p1, p2, p3);
}

int ConfigFontSet(int readerId, int font) {
    LcdPayload p(sub::kFont);
    p.u8(font);
    return LcdCommand(readerId, p, kShortWait);
}
int ConfigFontGet(int readerId, uint8_t* font) {
    if (NullOutput(font)) return kLinkFailure;
    return LcdQuery(readerId, LcdPayload(sub::kFont), kShortWait, [&](ReplyReader& a) {
        if (!a.need(1)) return false;
        *font = a.u8();
        return true;
    });
}

int ConfigFormPowerOnSet(int readerId, int p1, int p2, int p3, int p4, int p5, int p6) {
    return FormSet(sub::kFormPowerOn, readerId, p1, p2, p3, p4, p5, p6);
}
int ConfigFormPowerOnGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4,
                         uint8_t* p5, uint8_t* p6) {
    return FormGet(sub::kFormPowerOn, readerId, p1, p2, p3, p4, p5, p6);
}
int ConfigFormRunSet(int readerId, int p1, int p2, int p3, int p4, int p5, int p6) {
    return FormSet(sub::kFormRun, readerId, p1, p2, p3, p4, p5, p6);
}
int ConfigFormRunGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4, uint8_t* p5,
                     uint8_t* p6) {
    return FormGet(sub::kFormRun, readerId, p1, p2, p3, p4, p5, p6);
}

int ConfigTextPowerOnSet(int readerId, int length, const char* text) {
    return TextSet(sub::kTextPowerOn, readerId, length, Bytes(text));
}
int ConfigTextPowerOnGet(int readerId, int /*unused*/, Out text) {
    return TextGet(sub::kTextPowerOn, readerId, text);
}
int ConfigTextRunSet(int readerId, int length, const char* text) {
    return TextSet(sub::kTextRun, readerId, length, Bytes(text));
}
int ConfigTextRunGet(int readerId, int /*unused*/, Out text) {
    return TextGet(sub::kTextRun, readerId, text);
}

int ConfigImagePowerOnSet(int readerId, int width, int height, const uint8_t* image) {
    return ImageSet(sub::kImagePowerOn, readerId, width, height, image);
}
int ConfigImageRunSet(int readerId, int width, int height, const uint8_t* image) {
    return ImageSet(sub::kImageRun, readerId, width, height, image);
}

int ShowText(int readerId, int p1, int p2, int p3, int length, const char* text) {
    return TextShow(sub::kShowText, readerId, p1, p2, p3, length, Bytes(text));
}
int ShowEnText(int readerId, int p1, int p2, int p3, int length, const char* text) {
    return TextShow(sub::kShowEnText, readerId, p1, p2, p3, length, Bytes(text));
}

int ShowImageFromFlash(int readerId, int p1, int p2, int p3, int p4, int p5, uint32_t address) {
    LcdPayload p(sub::kShowImageFromFlash);
    // No pixels are sent, only where they are stored. The address follows the five values low byte
    // first, as in the flash commands: 0x00012345 goes as 45 23 01 00.
    p.u8(p1).u8(p2).u8(p3).u8(p4).u8(p5).le32(address);
    return LcdCommand(readerId, p, kShortWait);
}

int ShowImage(int readerId, int p1, int p2, int p3, int width, int height, const uint8_t* image) {
    if (!ImageFits(width, height)) return kImageTooLarge;
    LcdPayload p(sub::kShowImage);
    // Here the size travels with the pixels, which ImageSet does not do: 128 x 64 is sent as 128,
    // then 8 rows, then 1024 bytes.
    p.u8(p1)
        .u8(p2)
        .u8(p3)
        .u8(width)
        .u8(height / kRowPixels)
        .bytes(image, ImageBytes(width, height));
    return LcdCommand(readerId, p, kShortWait);
}

int ControlLCDBackLight(int readerId, int p1, int p2) {
    LcdPayload p(sub::kBackLightOrLine);
    // Both bytes have to be sent even if only one matters to the caller: with a single byte the
    // same sub-code clears a line.
    p.u8(p1).u8(p2);
    return LcdCommand(readerId, p, kShortWait);
}

int ClearLCDByLine(int readerId, int line) {
    LcdPayload p(sub::kBackLightOrLine);
    // Exactly one byte; a second would make this a backlight command.
    p.u8(line);
    return LcdCommand(readerId, p, kShortWait);
}

}  // namespace kr
