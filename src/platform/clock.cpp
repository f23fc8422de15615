// SPDX-License-Identifier: MIT
#include "platform/clock.h"

#include <ctime>

namespace kr::platform {

// Reads the monotonic clock, so the difference between two ticks stays right when the wall time is
// set, and sleeps out a whole interval even when signals interrupt it.
uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepMs(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the time not yet slept in ts, so a call cut short by a signal continues
    // with the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace kr::platform
