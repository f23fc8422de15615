// SPDX-License-Identifier: MIT
// Opening and closing a link over and over leaks neither descriptors nor memory: 10,000 cycles on
// the serial link (a pty) and on TCP/IP, 1,000 on the fake USB HID layer (each opening asks the
// reader's address and waits its 100 ms first delay, so the HID cycles run as four tests of 250
// that ctest runs side by side, about 28 s each). KREADER_SOAK_CYCLES sets the serial and TCP/IP
// count by hand, a fortieth of it (at least 10) per HID test.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "hid_fake.h"
#include "platform/hid_device.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int Cycles() {
    const char* v = std::getenv("KREADER_SOAK_CYCLES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 10000;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Heap bytes in use (what the allocator has handed out and not had back).
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Resident set size in kB.
long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Runs cycles of open, one command, close; a first tenth warms up before the counts are taken.
// The simulator runs in this process: settle() waits until its side has let go of what the
// library closed, so that only the library's descriptors are compared.
template <class Cycle, class Settle>
void Soak(int cycles, Cycle cycle, Settle settle) {
    const int warm = cycles / 10 + 1;
    for (int i = 0; i < warm; ++i) ASSERT_TRUE(cycle()) << "warm-up cycle " << i;
    settle();
    const int fds = OpenDescriptors();
    const size_t heap = HeapInUse();
    const long rss = ResidentKb();
    for (int i = 0; i < cycles; ++i) {
        ASSERT_TRUE(cycle()) << "cycle " << i;
        if (i % 1000 == 999) {
            settle();
            ASSERT_EQ(OpenDescriptors(), fds) << "after cycle " << i;
        }
    }
    settle();
    EXPECT_EQ(OpenDescriptors(), fds);
    // No growth beyond a small bound: a leak of even a few bytes a cycle shows over 10,000.
    // (Under a sanitizer the allocator is its own, and mallinfo2 sees little; RSS still counts.)
    // Under a sanitizer the allocator is the sanitizer's: mallinfo2 does not see it, and freed
    // memory is held in quarantine, so the resident set grows by design; the leak checker at exit
    // takes the place of both bounds there.
    if (!kSanitized) {
        EXPECT_LT(HeapInUse(), heap + 64 * 1024) << "heap grew over " << cycles << " cycles";
        EXPECT_LT(ResidentKb(), rss + 4 * 1024) << "resident set grew over " << cycles << " cycles";
    }
}

TEST(Soak, SerialOpenCloseCycles) {
    sim::Reader reader{0x0000};
    sim::PtyTransport pty{reader};
    ASSERT_TRUE(pty.Start());
    const std::string path = pty.SlavePath();
    Soak(
        Cycles(),
        [&] {
            if (KR_ComInitialByName(path.c_str(), 19200) != 1) return false;
            const bool ok = KR_GetReaderVersion(0) == 0x0107;
            KR_ComFree();
            reader.ClearRequests();  // the simulator's own log would grow
            return ok;
        },
        [] {});
    pty.Stop();
}

TEST(Soak, TcpConnectReleaseCycles) {
    sim::Reader reader{0x0000};
    reader.AnswerAnyAddress(true);
    sim::TcpTransport tcp{reader};
    ASSERT_TRUE(tcp.Start("127.0.0.1", 0));
    const int port = tcp.Port();
    Soak(
        Cycles(),
        [&] {
            if (KR_TCPIPConnectReader("127.0.0.1", port) != 1) return false;
            const bool ok = KR_GetReaderVersion(1) == 0x0107;
            reader.ClearRequests();
            return KR_TCPIPDisConnetAllReader() == 1 && ok;
        },
        [&] {
            for (int i = 0; i < 200 && tcp.OpenConnections() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    tcp.Stop();
}

class SoakHid : public ::testing::TestWithParam<int> {};

TEST_P(SoakHid, ListFreeCycles) {
    sim::FakeHidLayer fake;
    sim::Reader reader{0x0102};
    fake.Add(&reader);
    platform::SetHidLayer(&fake);
    const int cycles = std::max(10, Cycles() / 40);
    Soak(
        cycles,
        [&] {
            if (KR_USBHIDInitial() != 1) return false;
            int id = -1;
            const bool ok = KR_USBHIDListReaders(&id, 1) == 1 && id == 0x0102;
            reader.ClearRequests();
            fake.ClearReports();
            return KR_USBHIDFree() == 1 && ok;
        },
        [] {});
    EXPECT_EQ(fake.OpenHandles(0), 0);
    platform::SetHidLayer(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Quarters, SoakHid, ::testing::Range(0, 4));

}  // namespace
}  // namespace kr::test
