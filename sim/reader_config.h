// SPDX-License-Identifier: MIT
// State of the reader's configuration, memory and attachments.
#pragma once
#include <array>
#include <map>

#include "reader.h"

namespace kr::sim {

struct ReaderConfig {
    Bytes memory = Bytes(0x10000, 0x00);  // user memory, the whole 16-bit address range
    std::map<uint8_t, Bytes> params;      // parameter store by selector
    Bytes module433{0x01, 0x86, 0xA0, 0x00, 0x0A, 0x03, 0x00, 0x01};
    std::array<uint8_t, 8> inputs{};
    Bytes plcIn{0x50, 0x4C, 0x43};  // what the PLC last sent to the reader
    Bytes plcOut;                   // what the reader last sent to the PLC
    Bytes usbConfig{0x01};
    Bytes lfCardId{0x00, 0x12, 0x34, 0x56, 0x78};  // the LF card held to the reader; empty: none
    // The last tunnelled command and what the reader answers to one (empty: the command byte and
    // the data echoed).
    int tunnelCommand = -1;
    int tunnelTimeout = 0;
    Bytes tunnelData;
    Bytes tunnelReply;
};

// Status for a command that needs a card when none is there.
constexpr uint8_t kStatusNoCard = 0x04;
// Largest reply data the reader sends at once.
constexpr size_t kMaxReplyData = 1000;

}  // namespace kr::sim
