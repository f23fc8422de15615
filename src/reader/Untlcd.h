// SPDX-License-Identifier: MIT
// The LCD display reader: display configuration, clock, flash and direct drawing, all carried by
// reader command 0xC3 with a sub-code first.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// A width of up to 128 still fits the single byte in which ShowImage sends it.
constexpr int kLcdMaxWidth = 128;
constexpr int kLcdMaxHeight = 64;
constexpr int kLcdFlashMaxData = 2020;  // flash bytes per write
constexpr int kLcdTextField = 64;       // power-on and run texts
constexpr int kLcdShowTextMax = 16;     // texts drawn directly
constexpr int kLcdClockSize = 8;
// Returned without contacting the reader when a side of the image is negative or over the limits
// above.
constexpr int kImageTooLarge = -2;

int WriteFlash(int readerId, uint32_t address, int length, const uint8_t* data);
int ReadFlash(int readerId, uint32_t address, int length, int* answerLength, Out data);
int ConfigWriteFlashEx(int readerId, uint32_t address, int length, const uint8_t* data);
int ConfigReadFlashEx(int readerId, uint32_t address, int length, int* answerLength, Out data);
int ConfigClockSet(int readerId, const uint8_t* clock);
int ConfigClockGet(int readerId, Out clock);
int ConfigTimeDisplaySet(int readerId, int p1, int p2, int p3);
int ConfigTimeDisplayGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3);
int ConfigDateDisplaySet(int readerId, int p1, int p2, int p3);
int ConfigDateDisplayGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3);
int ConfigFontSet(int readerId, int font);
int ConfigFontGet(int readerId, uint8_t* font);
int ConfigFormPowerOnSet(int readerId, int p1, int p2, int p3, int p4, int p5, int p6);
int ConfigFormPowerOnGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4,
                         uint8_t* p5, uint8_t* p6);
int ConfigFormRunSet(int readerId, int p1, int p2, int p3, int p4, int p5, int p6);
int ConfigFormRunGet(int readerId, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4, uint8_t* p5,
                     uint8_t* p6);
int ConfigTextPowerOnSet(int readerId, int length, const char* text);
int ConfigTextPowerOnGet(int readerId, int unused, Out text);
int ConfigTextRunSet(int readerId, int length, const char* text);
int ConfigTextRunGet(int readerId, int unused, Out text);
int ConfigImagePowerOnSet(int readerId, int width, int height, const uint8_t* image);
int ConfigImageRunSet(int readerId, int width, int height, const uint8_t* image);
int ShowText(int readerId, int p1, int p2, int p3, int length, const char* text);
int ShowEnText(int readerId, int p1, int p2, int p3, int length, const char* text);
int ShowImageFromFlash(int readerId, int p1, int p2, int p3, int p4, int p5, uint32_t address);
int ShowImage(int readerId, int p1, int p2, int p3, int width, int height, const uint8_t* image);
int ControlLCDBackLight(int readerId, int p1, int p2);
int ClearLCDByLine(int readerId, int line);

}  // namespace kr
