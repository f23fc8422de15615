// SPDX-License-Identifier: MIT
// The ZT3M purse scheme in the simulated reader: the reader's SAM for the scheme, a ZT3M CPU card
// in the field, and the steps of command 0xC4 (sub-codes 0x01-0x1C) that work with both.
//
// A step the reader refuses on its own (no card, SAM not reset, a payload of the wrong size)
// answers a reader status with the echo alone. A step the card or the SAM refuses answers
// zt3m::kCardRefused with the echo followed by the status word SW1 SW2.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "reader.h"

namespace kr::sim {

namespace zt3m {
// Reader statuses (0x01 unknown sub-code and 0x02 bad parameter are shared with other commands).
constexpr uint8_t kNoCard = 0x14;        // no ZT3M card in the field, or the antenna is off
constexpr uint8_t kSamNotReset = 0x31;   // the SAM step needs the SAM reset first
constexpr uint8_t kCardRefused = 0x33;   // the card refused: SW1 SW2 follow the echo
constexpr uint8_t kNotRequested = 0x34;  // the card step needs the request step first

// Status words the card answers.
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwAuthFailed = 0x6300;
constexpr uint16_t kSwSecurity = 0x6982;    // a write without an initialised SAM
constexpr uint16_t kSwConditions = 0x6985;  // a purse step without an initialised SAM
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwRecordNotFound = 0x6A83;
constexpr uint16_t kSwKeyNotFound = 0x6A88;
constexpr uint16_t kSwWrongOffset = 0x6B00;
constexpr uint16_t kSwMacInvalid = 0x9302;  // the SAM's key is not the card's purse key
constexpr uint16_t kSwNoFunds = 0x9401;

constexpr size_t kPublicFileSize = 50;
constexpr size_t kHolderFileSize = 100;
constexpr size_t kUserFileSize = 4096;
constexpr size_t kMaxReadLength = 500;  // the most one user-file read answers
constexpr size_t kRecordSize = 23;
constexpr size_t kRecordsAnswered = 10;  // the newest records, newest first
constexpr uint8_t kPurseKey = 0x01;      // the key the SAM's key must match for purse steps
}  // namespace zt3m

// The SAM of the scheme, in the reader's contact slot.
struct Zt3mSam {
    bool reset = false;
    bool initialised = false;
    Bytes terminal = Bytes(6, 0);  // the 6-byte block of the initialisation
    Bytes key = Bytes(16, 0);      // the 16-byte block: the purse key it signs with
    uint8_t a = 0, b = 0, c = 0;
    uint32_t counter = 0;  // purse steps signed since the SAM was made
    Bytes id{0x53, 0x41, 0x4D, 0x00, 0x00, 0x01};
    Bytes atr{0x3B, 0x68, 0x00, 0x00, 0x5A, 0x54, 0x33, 0x4D, 0x53, 0x41, 0x4D, 0x01};
};

// One purse transaction as the card keeps it: 23 bytes on the wire (number, overdraw limit,
// amount, type, terminal, date and time).
struct Zt3mRecord {
    uint16_t number = 0;
    uint32_t amount = 0;
    uint8_t type = 0;  // the step's `a`
    Bytes terminal;    // 6 bytes, from the SAM
    Bytes when;        // 7 bytes, the step's block
    Bytes Encode() const;
};

class Zt3mCard : public Card {
  public:
    Zt3mCard();
    std::string Kind() const override { return "zt3m"; }

    Bytes serial{0x33, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint32_t balance = 10000;
    std::map<uint8_t, Bytes> keys;  // key index -> 16 bytes
    std::map<uint8_t, uint8_t> versions;
    Bytes publicFile;
    std::map<uint8_t, Bytes> holderFiles;  // 1 and 2
    std::map<uint8_t, Bytes> userFiles;    // 1 and 2
    std::vector<Zt3mRecord> records;       // oldest first
    uint16_t transactions = 0;
    bool requested = false;  // found by the request step since it entered the field
};

// The card's factory key for every key index: 00 01 02 ... 0F.
Bytes Zt3mFactoryKey();

}  // namespace kr::sim
