// SPDX-License-Identifier: MIT
// Windows system error codes as errno values, so that the link reports one kind of number on
// every system.
#pragma once

namespace kr::platform {

// A GetLastError() or WSAGetLastError() code as the nearest errno value.
int ErrnoFromWin32(unsigned long code);
// Sets errno from GetLastError() and returns it.
int SetErrnoFromLastError();

}  // namespace kr::platform
