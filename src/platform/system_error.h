// SPDX-License-Identifier: MIT
// The text of a system error number (an errno value), for messages.
#pragma once
#include <cstddef>

namespace kr::platform {

// Writes the reason for err into buf (size > 0) and returns buf.
const char* SystemErrorText(int err, char* buf, size_t size);

}  // namespace kr::platform
