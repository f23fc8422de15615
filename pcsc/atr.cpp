// SPDX-License-Identifier: MIT
#include "atr.h"

#include <algorithm>
#include <cstddef>

namespace kr::pcsc {

uint8_t Tck(const Bytes& atr) {
    uint8_t x = 0;
    for (size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
    return x;
}

Bytes Iso4Atr(const Bytes& historical) {
    const size_t n = std::min<size_t>(historical.size(), 15);
    // Room first, then byte by byte: GCC 12 misjudges an insert into a regrown small vector.
    Bytes atr;
    atr.reserve(5 + n);
    atr.push_back(0x3B);
    atr.push_back(static_cast<uint8_t>(0x80 | n));
    atr.push_back(0x80);
    atr.push_back(0x01);
    for (size_t i = 0; i < n; ++i) atr.push_back(historical[i]);
    atr.push_back(Tck(atr));
    return atr;
}

// 3B 8F 80 01, then the historical bytes: 80 4F 0C, the registered application provider id
// A0 00 00 03 06, the standard, the card name, four bytes RFU.
Bytes StorageAtr(uint16_t cardName, uint8_t standard) {
    Bytes atr{0x3B,
              0x8F,
              0x80,
              0x01,
              0x80,
              0x4F,
              0x0C,
              0xA0,
              0x00,
              0x00,
              0x03,
              0x06,
              standard,
              static_cast<uint8_t>(cardName >> 8),
              static_cast<uint8_t>(cardName),
              0x00,
              0x00,
              0x00,
              0x00};
    atr.push_back(Tck(atr));
    return atr;
}

Bytes AtsHistoricalBytes(const Bytes& ats) {
    if (ats.size() < 2 || ats[0] != ats.size()) return {};
    size_t i = 2;
    for (uint8_t bit : {0x10, 0x20, 0x40})
        if (ats[1] & bit) ++i;
    if (i > ats.size()) return {};
    return Bytes(ats.begin() + static_cast<std::ptrdiff_t>(i), ats.end());
}

}  // namespace kr::pcsc
