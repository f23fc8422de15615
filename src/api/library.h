// SPDX-License-Identifier: MIT
// The exports about the library itself: its version, the link selector, the error channel and
// the meaning of a result, beside the reader commands.
#pragma once

namespace kr {

int GetDLLVersion();
// Kept for callers of the interface: the link carries frames in the clear, whatever the mode.
int SetComEncryptMode(int mode);
int GetLinkMode();
// This thread's error channel.
int GetLastStatus();
int GetLastError();
int GetLastErrno();
int GetLastErrorText(char* text, int size);
// The meaning of a result under the shared result rule, as GetLastErrorText copies it.
int GetResultText(int result, char* text, int size);

}  // namespace kr
