// SPDX-License-Identifier: MIT
// The LCD display reader model: clock, display configuration, texts, images, font, flash and
// backlight, reached through command 0xC3 with a sub-code below 0x30.
#pragma once
#include <array>

#include "reader.h"

namespace kr::sim {

struct LcdDisplay {
    static constexpr size_t kFlashSize = 128 * 1024;
    static constexpr size_t kTextField = 64;

    bool fitted = true;  // false: the reader has no LCD and leaves the sub-codes to others
    Bytes clock{0x26, 0x12, 0x22, 0x17, 0x30, 0x00, 0x02, 0x00};  // YY MM DD hh mm ss weekday 00
    Bytes timeDisplay{0x00, 0x00, 0x01};
    Bytes dateDisplay{0x00, 0x10, 0x01};
    uint8_t font = 0x00;
    Bytes formPowerOn = Bytes(6, 0x00);  // as sent: the fourth byte in 8-pixel rows
    Bytes formRun = Bytes(6, 0x00);
    Bytes textPowerOn = Bytes(kTextField, 0x20);  // answered as it stands
    Bytes textRun = Bytes(kTextField, 0x20);
    Bytes imagePowerOn, imageRun;
    Bytes flash = Bytes(kFlashSize, 0xFF);        // display resources, erased
    Bytes configFlash = Bytes(kFlashSize, 0xFF);  // the configuration flash
    // What was last drawn: the three position bytes and the text or image bytes.
    Bytes shownAt;
    Bytes shownText, shownEnText, shownImage;
    Bytes shownFromFlash;  // the five bytes and the flash address, low byte first
    Bytes backlight;
    int clearedLine = -1;
};

}  // namespace kr::sim
