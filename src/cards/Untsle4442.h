// SPDX-License-Identifier: MIT
// SLE4442 contact memory cards through reader command 0xC3: reset, main memory, protection
// memory, security memory and the PSC. Writes are verified by reading the written bytes back, a
// PSC change by reading the security memory back.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// The exchange's success value (the plain reads return it instead of 1).
constexpr int kSleDone = 1000;
// A verified write whose read-back differs from what was written.
constexpr int kSleReadBackDiffers = -2;
// Main-memory bytes one write carries: the 100-byte payload less the sub-code and address.
constexpr int kSleWriteMax = 98;
constexpr int kSleProtectionSize = 4;  // 32 protection bits
constexpr int kSlePscSize = 3;

int SleReset(int readerId, Out answer);
int SleReadMainMemory(int readerId, int address, int count, Out data);
int SleWriteMainMemory(int readerId, int address, int count, const uint8_t* data);
int SleReadPROM(int readerId, Out data);
int SleWriteProtectedDataMemory(int readerId, int address, int count, const uint8_t* data);
int SleReadSecurityLogic(int readerId, uint8_t* first, Out data);
int SleWritePSC(int readerId, const uint8_t* psc);
int SleVerifyPSC(int readerId, const uint8_t* psc, uint8_t* code);

}  // namespace kr
