// SPDX-License-Identifier: MIT
#include "api/library.h"

#include "kreader.h"
#include "link/Untfunction.h"
#include "link/errors.h"

namespace kr {

constexpr int kDllVersion = KREADER_VERSION_MAJOR;

int GetDLLVersion() { return kDllVersion; }
int SetComEncryptMode(int) { return kOk; }
int GetLinkMode() { return CurrentLinkMode(); }
int GetLastStatus() { return LastError().status; }
int GetLastError() { return static_cast<int>(LastError().kind); }
int GetLastErrno() { return LastError().sysErrno; }
int GetLastErrorText(char* text, int size) { return CopyText(LastError().text, text, size); }

int GetResultText(int result, char* text, int size) {
    char scratch[64];
    return CopyText(ResultMeaning(result, scratch, sizeof scratch), text, size);
}

}  // namespace kr
