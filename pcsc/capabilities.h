// SPDX-License-Identifier: MIT
// IFDHGetCapabilities: the tags pcscd asks of a driver and the attributes clients read with
// SCardGetAttrib, answered for one slot of a device.
#pragma once
extern "C" {
#include <ifdhandler.h>
}

#include "device.h"

namespace kr::pcsc {

// The number of readers the handler serves at once.
constexpr DWORD kMaxReaders = 16;

RESPONSECODE Capability(Device& device, int slot, DWORD tag, PDWORD length, PUCHAR value);

}  // namespace kr::pcsc
