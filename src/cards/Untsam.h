// SPDX-License-Identifier: MIT
// SAM slots: reset with the answer to reset, rate setting, PPS and the APDU exchange for the
// reader's three contact slots. The reader runs the contact protocol; bytes pass unchanged.
#pragma once
#include <cstdint>

#include "link/payload.h"

namespace kr {

// A command APDU is built in the common 100-byte payload buffer; a longer one is refused.
constexpr int kSamApduMax = 100;

int SamResetBaud(int readerId, int slot, int rate);
int SamPPSBaud(int readerId, int slot, int rate);
int SamPPSBaudEx(int readerId, int slot, int rate1, int rate2);
int SamReset(int readerId, int slot, int* atrLength, Out atr);
int SamResetEx(int readerId, int slot, int parameter, int* atrLength, Out atr);
int SamCos(int readerId, int slot, int apduLength, const uint8_t* apdu, int* responseLength,
           Out response);

}  // namespace kr
