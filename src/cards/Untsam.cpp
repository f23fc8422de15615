// SPDX-License-Identifier: MIT
#include "cards/Untsam.h"

#include <cstring>

#include "cards/apdu_secrets.h"
#include "link/Untfunction.h"
#include "link/errors.h"

namespace kr {
namespace {

// Base codes for slot 1; slot 2 adds 4, slot 3 adds 8.
namespace cmd {
// Builds the payload for a SAM operation, shifts the command code to the chosen slot and passes
// both to the command exchange. Rate and PPS calls return the exchange's result alone; resets and
// APDUs also hand the reply to TakeReply with the caller's buffer and length. Those calls check
// their output pointers first, and nothing is kept between calls.
constexpr uint8_t kSetRate = 0x10;
constexpr uint8_t kReset = 0x11;
constexpr uint8_t kApdu = 0x12;
constexpr uint8_t kPps = 0x13;
}  // namespace cmd

constexpr int kRateTimeout = 1;  // x 100 ms
constexpr int kResetTimeout = 7;
constexpr int kApduTimeout = 10;

using Cmd = Payload<kSamApduMax>;

// Slots 2 and 3 have codes of their own; any other value addresses slot 1.
uint8_t ForSlot(uint8_t base, int slot) {
    // The APDU code 0x12 becomes 0x16 for slot 2 and 0x1A for slot 3.
    if (slot == 2) return static_cast<uint8_t>(base + 4);
    if (slot == 3) return static_cast<uint8_t>(base + 8);
    return base;
}

int Plain(uint8_t base, int readerId, int slot, const Cmd& p) {
    return CommandExchange(ForSlot(base, slot), readerId, p, kRateTimeout).result;
}

int Reset(int readerId, int slot, const Cmd& p, int* atrLength, const Out& atr) {
    // Checked before the exchange, so a call with nowhere to put the answer never resets the SAM.
    if (NullOutput(atrLength, atr)) return kLinkFailure;
    return TakeReply(CommandExchange(ForSlot(cmd::kReset, slot), readerId, p, kResetTimeout), atr,
                     atrLength);
}

}  // namespace

int SamResetBaud(int readerId, int slot, int rate) {
    Cmd p;
    p.u8(rate);
    return Plain(cmd::kSetRate, readerId, slot, p);
}

int SamPPSBaud(int readerId, int slot, int rate) {
    Cmd p;
    p.u8(rate);
    return Plain(cmd::kPps, readerId, slot, p);
}

int SamPPSBaudEx(int readerId, int slot, int rate1, int rate2) {
    Cmd p;
    p.u8(rate1).u8(rate2);
    return Plain(cmd::kPps, readerId, slot, p);
}

int SamReset(int readerId, int slot, int* atrLength, Out atr) {
    return Reset(readerId, slot, Cmd{}, atrLength, atr);
}

int SamResetEx(int readerId, int slot, int parameter, int* atrLength, Out atr) {
    Cmd p;
    p.u8(parameter);
    return Reset(readerId, slot, p, atrLength, atr);
}

int SamCos(int readerId, int slot, int apduLength, const uint8_t* apdu, int* responseLength,
           Out response) {
    if (NullOutput(responseLength, response)) return kLinkFailure;
    // Must precede the cast to size_t, where a negative length would turn into a huge one.
    if (apduLength < 0 || apduLength > kSamApduMax) {
        return RefuseCall("a SAM command APDU holds 0 to 100 bytes");
    }
    Cmd p;
    // A VERIFY of 00 20 00 01 08 and eight PIN bytes goes in as five plain bytes and eight marked
    // secret for the trace.
    AppendApdu(p, apdu, static_cast<size_t>(apduLength));
    if (!p) return RefuseCall("the command APDU is missing");
    return TakeReply(CommandExchange(ForSlot(cmd::kApdu, slot), readerId, p, kApduTimeout),
                     response, responseLength);
}

}  // namespace kr
