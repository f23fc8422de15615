// SPDX-License-Identifier: MIT
// Byte order helpers: frame and most payload fields are high byte first, a few are low first.
#pragma once
#include <cstdint>

namespace kr {

constexpr uint8_t Lo8(int v) { return static_cast<uint8_t>(v & 0xFF); }
constexpr uint8_t Hi8(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }
constexpr uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
constexpr uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
constexpr uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
// A status byte handed to the caller as a signed 8-bit value widened to int.
constexpr int StatusAsInt(uint8_t status) { return static_cast<int8_t>(status); }

}  // namespace kr
