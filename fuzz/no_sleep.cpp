// SPDX-License-Identifier: MIT
// The fuzz targets never sleep: the library's pauses for a card (the SLE4442 verified writes wait
// 100 ms before reading back) would cost more than the rest of a run. The link replaces every call
// of kr::platform::SleepMs from the library's objects with this one (--wrap in CMakeLists.txt);
// the clock's time itself stays real, so that deadlines still end.
extern "C" void __wrap__ZN2kr8platform7SleepMsEi(int) {}
