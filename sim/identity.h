// SPDX-License-Identifier: MIT
// State of the reader's indicators and antennas, as the identity commands leave it.
#pragma once
#include "reader.h"

namespace kr::sim {

struct Indicators {
    Bytes buzzer;       // the three buzzer bytes last sent
    Bytes led;          // the five LED bytes last sent
    Bytes display;      // the display bytes last sent (count byte excluded)
    int hfAntenna = 0;  // the HF antenna last selected
};

// Status the reader answers to a payload it cannot use.
constexpr uint8_t kStatusBadParameter = 0x02;

}  // namespace kr::sim
