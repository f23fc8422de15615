// SPDX-License-Identifier: MIT
// Monotonic millisecond tick and sleep.
#pragma once
#include <cstdint>

namespace kr::platform {

uint64_t NowMs();
uint64_t NowUs();
void SleepMs(int ms);

}  // namespace kr::platform
