// SPDX-License-Identifier: MIT
// The China second-generation resident ID card number: search mode B, the Type B request with
// the card's parameters, then the reader's number command.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// Results beside 1 (number read), 0 (wrong echo) and the reader's status.
constexpr int kIdSearchModeFailed = -5;
constexpr int kIdRequestFailed = -4;

int ChinaIDV2RequestCardNo(int readerId, uint8_t* length, Out number);

}  // namespace kr
