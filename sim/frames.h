// SPDX-License-Identifier: MIT
// The reader's side of the framing, written apart from the library's so that each checks the other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kr::sim {

using Bytes = std::vector<uint8_t>;

enum class Family { Stream, Hid };

struct Frame {
    uint16_t address = 0;
    uint8_t command = 0;
    Bytes payload;
};

uint8_t XorAll(const uint8_t* p, size_t n);

// Stuffs 0x02, 0x03 and 0x10 between the markers behind 0x10; the reverse.
Bytes Stuff(const Bytes& frame);
Bytes Unstuff(const Bytes& stuffed);

// Decodes one request: a stuffed stream frame (markers included) or an HID frame. Empty when the
// length or the check does not hold.
std::optional<Frame> DecodeRequest(Family family, const Bytes& wire);

// Encodes one reply: stuffed stream frame, or HID frame. The fields go in as given, so that faults
// can alter them.
Bytes EncodeReply(Family family, uint16_t address, uint8_t command, uint8_t status,
                  const Bytes& data);

// Splits a byte stream into stuffed frames: bytes before a start marker are dropped.
class StreamParser {
  public:
    void Feed(const uint8_t* p, size_t n);
    // The next complete frame, if one is in.
    std::optional<Bytes> Next();
    // The bytes fed that no frame returned so far has taken (they came after it).
    size_t Buffered() const { return buf_.size(); }

  private:
    Bytes buf_;
};

}  // namespace kr::sim
