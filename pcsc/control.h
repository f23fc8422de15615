// SPDX-License-Identifier: MIT
// IFDHControl: the feature list that PC/SC part 10 clients ask for first, and the escape that
// CCID readers answer on SCARD_CTL_CODE(3500), here carrying the reader's own commands.
//
// An escape request is one function byte and its arguments:
//   01 V1 V2 V3          the buzzer, as KR_Buzzer takes its three values
//   02 V1 V2 V3 V4 V5    the LEDs, as KR_Led takes its five values
//   03 ALIGN TEXT...     the LED display, as KR_LEDDisplay: alignment 1-3, 1 to 16 characters
//   04 CMD TIMEOUT DATA  a reader command through the command tunnel, as KR_SendCMD: the
//                        command byte, the timeout in 100 ms (the reader gets it too), up to
//                        98 data bytes
// The response is a status byte (00 done, else the reader's refusal), then for 04 the reply
// data. A request of another form is not supported.
#pragma once
extern "C" {
#include <ifdhandler.h>
}

#include "device.h"

namespace kr::pcsc {

// The escape's control code, as the clients of CCID readers send it.
constexpr DWORD kEscapeCode = 0x42000000 + 3500;

enum class EscapeFunction : uint8_t { Buzzer = 0x01, Led = 0x02, Display = 0x03, Tunnel = 0x04 };

RESPONSECODE Control(Device& device, DWORD code, const UCHAR* in, DWORD inLength, UCHAR* out,
                     DWORD outLength, DWORD* returned);

}  // namespace kr::pcsc
