// SPDX-License-Identifier: MIT
#include "pcscd_log.h"

extern "C" {
#include <debuglog.h>
}

#include <cstdarg>
#include <cstdio>

#include "link/thread_safety.h"

namespace kr::pcsc::test {
namespace {

// Captures log lines for tests: log_msg formats a message and Keep appends it to a shared list,
// which TakeLogLines empties into its result, both under one lock.
Mutex gLock;
std::vector<LogLine> gLines KR_GUARDED_BY(gLock);

}  // namespace

void Keep(int priority, const char* text) {
    MutexLock hold(gLock);
    gLines.push_back({priority, text});
}

std::vector<LogLine> TakeLogLines() {
    MutexLock hold(gLock);
    std::vector<LogLine> lines;
    lines.swap(gLines);
    return lines;
}

}  // namespace kr::pcsc::test

extern "C" void log_msg(const int priority, const char* fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    // vsnprintf cuts a longer message to 2047 characters and still writes the terminator.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    kr::pcsc::test::Keep(priority, text);
}
