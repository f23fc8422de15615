// SPDX-License-Identifier: MIT
// SLE4442 contact memory card in the reader's memory-card slot, and the reader's commands for it
// (0xC3 sub-codes 0x01-0x08).
//
// 256 bytes of main memory; 32 protection bits, one per byte of addresses 0-31 (1: writable,
// 0: protected for good), which are cleared only by writing a byte's present content again; the
// security memory holds the error counter (three bits, 0x07 when full) and the 3-byte PSC. The PSC
// reads as zeros and every write is refused until the PSC is verified; each verification first
// costs one counter bit, a correct PSC fills the counter again, and with the counter at 0 the card
// is locked. A reset drops the verification. Writes to protected bytes leave them as they are,
// without an error, as the card does: the library's read-back finds them.
//
// The model takes the sub-codes only while such a card is in the slot; otherwise they keep the
// meaning the reader's other models give them (the LCD display).
#pragma once
#include <array>

#include "reader.h"

namespace kr::sim {

namespace sle {
constexpr uint8_t kNotVerified = 0x31;  // a write before the PSC was verified
constexpr uint8_t kWrongPsc = 0x32;     // the PSC did not compare; one error count is gone
constexpr uint8_t kLocked = 0x33;       // the error counter is 0: no verification any more
constexpr uint8_t kFullCounter = 0x07;
}  // namespace sle

class Sle4442Card : public Card {
  public:
    static constexpr size_t kSize = 256;
    static constexpr size_t kProtected = 32;

    Sle4442Card();
    std::string Kind() const override { return "sle4442"; }

    std::array<uint8_t, kSize> main{};
    std::array<uint8_t, 3> psc{0xFF, 0xFF, 0xFF};
    uint8_t counter = sle::kFullCounter;  // the error counter's bits
    bool verified = false;

    bool IsProtected(size_t address) const;
    void Protect(size_t address);
    Bytes ProtectionMemory() const;  // 4 bytes, address 0 in bit 0 of the first
    Bytes SecurityMemory() const;    // counter, then the PSC (zeros until verified)
    uint8_t Verify(const Bytes& code);
    int Attempts() const;  // error counter bits left

  private:
    uint32_t protection_ = 0xFFFFFFFF;
};

}  // namespace kr::sim
