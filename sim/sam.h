// SPDX-License-Identifier: MIT
// The reader's three SAM slots (commands 0x10-0x1B: base code + 4 for slot 2, + 8 for slot 3)
// and the SAM model that sits in them.
//
// A slot keeps its rate code, the PPS bytes last accepted and whether its SAM is powered. A SAM
// answers a reset with its ATR and then takes APDUs: GET CHALLENGE (00 84 00 00 Le, Le 4 or 8),
// SELECT by file identifier (00 A4 00 00 02 FID: the MF 3F00 and its DF 3F01) and by name
// (00 A4 04 00 Lc AID: its application), and 6D 00 for every other instruction, 6E 00 for
// another class. A SAM must be reset before APDUs and PPS; a slot without one refuses resets.
#pragma once
#include <array>
#include <random>

#include "reader.h"

namespace kr::sim {

namespace sam {
constexpr uint8_t kNoSam = 0x41;       // no SAM in the slot
constexpr uint8_t kNotPowered = 0x42;  // the SAM was not reset
}  // namespace sam

class SamCard : public Card {
  public:
    SamCard(int slot, Bytes atr) : slot_(slot), atr_(std::move(atr)) {}
    std::string Kind() const override { return "sam"; }

    int slot() const { return slot_; }
    const Bytes& Atr() const { return atr_; }
    Bytes aid{0xD2, 0x76, 0x00, 0x00, 0x85, 0x53, 0x41, 0x4D};
    Bytes challenge;  // the last one given, empty before
    Bytes selected;   // FID or AID of the current file

    Bytes Apdu(const Bytes& command);
    void Reset() {
        challenge.clear();
        selected = {0x3F, 0x00};
    }

  private:
    int slot_;
    Bytes atr_;
    // A fixed seed: the same challenges on every run, as tests and examples need.
    std::mt19937 random_{0x53414D};
};

struct SamSlot {
    int rate = -1;         // the rate code last set, -1 before
    Bytes pps;             // the PPS bytes last accepted
    Bytes resetParameter;  // the reset parameter byte of the last reset, if it had one
    bool powered = false;
};

struct SamSlots {
    std::array<SamSlot, 3> slots;
};

}  // namespace kr::sim
