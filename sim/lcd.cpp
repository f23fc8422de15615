// SPDX-License-Identifier: MIT
#include "lcd.h"

#include "identity.h"
#include "reader_config.h"
#include "subcommand.h"

namespace kr::sim {
namespace {

constexpr uint8_t kLcdCommand = 0xC3;
constexpr size_t kShowTextMax = 16;
constexpr size_t kMaxWidth = 128, kMaxRows = 8;

// Low byte first: 00 01 00 00 gives 256. The caller must have checked that four bytes exist from
// `at`.
uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

// Handler results: the request was this model's, refused or answered with the echo.
bool Bad(Reply& r) {
    r.Refuse(kStatusBadParameter);
    return true;
}
bool Done(const Request& q, Reply& r, const Bytes& answer = {}) {
    Echo(q, r, answer);
    return true;
}

// A request's bytes after the sub-code.
Bytes Args(const Request& q) { return Bytes(q.payload.begin() + 1, q.payload.end()); }

bool FlashWrite(Bytes& flash, const Request& q, Reply& r) {
    // One sub-code byte and four address bytes are the least; a write of no data is accepted.
    if (q.payload.size() < 5) return Bad(r);
    const uint32_t address = Le32(q.payload, 1);
    const size_t n = q.payload.size() - 5;
    // Comparing the address first keeps the subtraction from wrapping. At address 0x1FFFF of the
    // 0x20000-byte flash, one byte fits and two are refused.
    if (address > flash.size() || n > flash.size() - address) {
        return Bad(r);
    }
    std::copy(q.payload.begin() + 5, q.payload.end(), flash.begin() + address);
    return Done(q, r);
}

bool FlashRead(const Bytes& flash, const Request& q, Reply& r) {
    if (q.payload.size() != 7) return Bad(r);
    const uint32_t address = Le32(q.payload, 1);
    const size_t n = static_cast<size_t>(q.payload[5] | q.payload[6] << 8);
    // The echoed sub-code takes one byte of the reply, so at most 999 flash bytes fit within
    // kMaxReplyData.
    if (n >= kMaxReplyData || address > flash.size() || n > flash.size() - address) {
        return Bad(r);
    }
    const auto from = flash.begin() + address;
    return Done(q, r, Bytes(from, from + static_cast<std::ptrdiff_t>(n)));
}

// A setting: an exact number of bytes after the sub-code (any number when n is 0), stored.
bool Set(Bytes& slot, size_t n, const Request& q, Reply& r) {
    if (n != 0 && q.payload.size() != n + 1) return Bad(r);
    slot = Args(q);
    return Done(q, r);
}

// A query: no bytes after the sub-code; a setting otherwise.
bool SetOrGet(Bytes& slot, size_t n, const Request& q, Reply& r) {
    if (q.payload.size() == 1) return Done(q, r, slot);
    return Set(slot, n, q, r);
}

bool ShowText(Bytes& shown, LcdDisplay& lcd, const Request& q, Reply& r) {
    // The sub-code and three position bytes come first, so 4 to 20 bytes pass and the text may be
    // empty.
    if (q.payload.size() < 4 || q.payload.size() > 4 + kShowTextMax) {
        return Bad(r);
    }
    lcd.shownAt.assign(q.payload.begin() + 1, q.payload.begin() + 4);
    shown.assign(q.payload.begin() + 4, q.payload.end());
    return Done(q, r);
}

bool Lcd(Reader& rd, const Request& q, Reply& r) {
    LcdDisplay& lcd = rd.State<LcdDisplay>();
    // False here leaves the sub-code to another handler instead of refusing it.
    if (!lcd.fitted) return false;
    const size_t n = q.payload.size();
    switch (q.payload[0]) {
        case 0x00:
            return FlashWrite(lcd.flash, q, r);
        case 0x01:
            return FlashRead(lcd.flash, q, r);
        case 0x03:
            return FlashWrite(lcd.configFlash, q, r);
        case 0x04:
            return FlashRead(lcd.configFlash, q, r);
        case 0x10:
            return SetOrGet(lcd.clock, 8, q, r);
        case 0x20:
            return SetOrGet(lcd.timeDisplay, 3, q, r);
        case 0x21:
            return SetOrGet(lcd.dateDisplay, 3, q, r);
        case 0x22:
            if (n == 1) return Done(q, r, {lcd.font});
            if (n != 2) return Bad(r);
            lcd.font = q.payload[1];
            return Done(q, r);
        case 0x23:
            return SetOrGet(lcd.formPowerOn, 6, q, r);
        case 0x24:
            return SetOrGet(lcd.formRun, 6, q, r);
        case 0x25:
            return SetOrGet(lcd.textPowerOn, LcdDisplay::kTextField, q, r);
        case 0x26:
            return SetOrGet(lcd.textRun, LcdDisplay::kTextField, q, r);
        case 0x27:
        case 0x28:
            // The sub-code was read above, so n is at least 1 and n - 1 cannot wrap. The limit is
            // 128 * 8 = 1024 image bytes.
            if (n - 1 > kMaxWidth * kMaxRows) return Bad(r);
            return Set(q.payload[0] == 0x27 ? lcd.imagePowerOn : lcd.imageRun, 0, q, r);
        case 0x29:
            return ShowText(lcd.shownText, lcd, q, r);
        case 0x2C:
            return ShowText(lcd.shownEnText, lcd, q, r);
        case 0x2A:
            return Set(lcd.shownFromFlash, 9, q, r);
        case 0x2B:
            // Three position bytes, then width and rows, precede the image, which starts at byte
            // 6. The length test comes first because bytes 4 and 5 are read after it.
            if (n < 6 || q.payload[4] > kMaxWidth || q.payload[5] > kMaxRows) {
                return Bad(r);
            }
            lcd.shownAt.assign(q.payload.begin() + 1, q.payload.begin() + 4);
            lcd.shownImage.assign(q.payload.begin() + 6, q.payload.end());
            return Done(q, r);
        case 0x2D:
            // Two bytes set the backlight, one clears a line.
            if (n == 3) return Set(lcd.backlight, 2, q, r);
            if (n != 2) return Bad(r);
            lcd.clearedLine = q.payload[1];
            return Done(q, r);
        default:
            return false;
    }
}

// The range stops below 0x30, the sub-code of the same command that the USB configuration
// registers for itself.
const SubcodeRegistrar kLcd(kLcdCommand, 0x00, 0x2D, Lcd);

}  // namespace
}  // namespace kr::sim
