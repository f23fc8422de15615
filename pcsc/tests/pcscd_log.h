// SPDX-License-Identifier: MIT
// pcscd's log for the handler's tests, which run without pcscd: this test binary defines the
// log_msg that pcscd would export, and keeps each line with its level.
#pragma once
#include <string>
#include <vector>

namespace kr::pcsc::test {

struct LogLine {
    int priority = 0;  // PCSC_LOG_DEBUG ... PCSC_LOG_CRITICAL
    std::string text;
};

// The lines logged since the last call, oldest first.
std::vector<LogLine> TakeLogLines();
// What log_msg does with a line.
void Keep(int priority, const char* text);

}  // namespace kr::pcsc::test
