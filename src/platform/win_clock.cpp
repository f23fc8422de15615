// SPDX-License-Identifier: MIT
#include <windows.h>

#include "platform/clock.h"

namespace kr::platform {
namespace {

uint64_t Frequency() {
    static const uint64_t f = [] {
        LARGE_INTEGER v;
        QueryPerformanceFrequency(&v);
        return static_cast<uint64_t>(v.QuadPart);
    }();
    return f;
}

uint64_t Ticks() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return static_cast<uint64_t>(v.QuadPart);
}

}  // namespace

uint64_t NowMs() { return GetTickCount64(); }

uint64_t NowUs() {
    // Whole seconds and remainder are scaled apart, since t * 1000000 could overflow: t 25000000
    // at f 10000000 gives 2000000 + 500000.
    const uint64_t t = Ticks(), f = Frequency();
    return t / f * 1000000u + t % f * 1000000u / f;
}

void SleepMs(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

}  // namespace kr::platform
