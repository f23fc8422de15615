// SPDX-License-Identifier: MIT
// What the files of the Device class share: the reader statuses they read and the status words
// they answer with.
#pragma once
#include <cstddef>
#include <cstdint>

#include "atr.h"

namespace kr::pcsc {

constexpr int kNoCardStatus = 0x14;  // the reader's "no card answered"
constexpr int kNotAuthenticatedStatus = 0x16;
constexpr int kSamAbsentStatus = 0x41;
constexpr size_t kMaxAtr = 33;
constexpr size_t kMaxResponse = 1024;

inline Bytes Sw(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }
// Data, then the status word.
inline Bytes WithSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwFailed = 0x6300;
constexpr uint16_t kSwNotAuthenticated = 0x6982;
constexpr uint16_t kSwNotSupported = 0x6A81;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwEndBeforeLe = 0x6282;  // fewer data than Le asked for
constexpr uint16_t kSwNoSuchBlock = 0x6A82;
// Load Keys
constexpr uint16_t kSwReaderKeyUnsupported = 0x6983;
constexpr uint16_t kSwSecuredUnsupported = 0x6985;
constexpr uint16_t kSwNoNonVolatile = 0x6987;
constexpr uint16_t kSwKeyNumberInvalid = 0x6988;
constexpr uint16_t kSwKeyLength = 0x6989;
// General Authenticate
constexpr uint16_t kSwKeyNotUsable = 0x6984;
constexpr uint16_t kSwKeyTypeUnknown = 0x6986;

}  // namespace kr::pcsc
