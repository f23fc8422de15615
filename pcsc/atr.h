// SPDX-License-Identifier: MIT
// The ATRs the handler makes up for contactless cards: the ISO 14443-4 form and the storage-card
// form (standard byte and card name), each ending in its TCK.
#pragma once
#include <cstdint>
#include <vector>

namespace kr::pcsc {

using Bytes = std::vector<uint8_t>;

// The XOR of every byte after TS: the check byte that closes an ATR offering T=1.
uint8_t Tck(const Bytes& atr);
// The PC/SC contactless ATR for an ISO 14443-4 card: 3B 8n 80 01, the n historical bytes, TCK.
Bytes Iso4Atr(const Bytes& historical);
// The standard byte of the storage-card ATR.
constexpr uint8_t kStandardIso14443A3 = 0x03;
// The PC/SC ATR of a storage card of the given standard with the given two-byte card name.
Bytes StorageAtr(uint16_t cardName, uint8_t standard = kStandardIso14443A3);
// The historical bytes of an ATS (TL first); empty when it carries none or is malformed.
Bytes AtsHistoricalBytes(const Bytes& ats);

}  // namespace kr::pcsc
