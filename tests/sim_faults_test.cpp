// SPDX-License-Identifier: MIT
// The simulator's timing and framing faults as the library sees them on a real link: a stale
// reply ahead of the real one, a reply trickled byte by byte, and faults on every Nth request.
#include <chrono>
#include <deque>

#include "hid_fake.h"
#include "platform/hid_device.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using K = sim::Fault::Kind;
using SimFaults = SimReaderTest;

// The trace's received frames, in order: the hex after the elapsed time.
std::vector<std::string> Received(const std::string& trace) {
    std::vector<std::string> out;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" recv ") == std::string::npos) continue;
        const size_t us = line.find("us ");
        out.push_back(line.substr(us + 3));
    }
    return out;
}

// The stale frame comes first and echoes another command; the library drops it and takes the
// reply behind it.
TEST_F(SimFaults, StaleReplyGoesAheadOfTheReplyAndIsDropped) {
    const struct {
        int value;
        const char* data;
        const char* stale;
    } cases[] = {
        {0, "", "02 00 07 00 00 FB 00 FC 03"},               // the version command 0x04 xor 0xFF
        {0x04, "", "02 00 07 00 00 FB 00 FC 03"},            // its own echo is never used
        {0x03, "0042", "02 00 09 00 00 03 00 00 42 48 03"},  // an address reply
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stale);
        reader.InjectFault({K::Stale, c.value, H(c.data)});
        int version = 0;
        const std::string trace = Traced([&] { version = KR_GetReaderVersion(0); });
        EXPECT_EQ(version, 0x0107);
        EXPECT_EQ(Received(trace),
                  (std::vector<std::string>{c.stale, "02 00 09 00 00 04 00 01 07 0B 03"}))
            << trace;
    }
    EXPECT_EQ(RequestCount(), 3u) << "one request each: nothing was sent again";
}

// One byte at a time, 20 ms apart: the reply comes whole, as it does without the fault, once its
// gaps have passed.
TEST_F(SimFaults, TrickledReplyComesWholeAfterItsGaps) {
    const auto send = [](Bytes& data) {
        unsigned char out[64] = {};
        int length = -1;
        EXPECT_EQ(KR_SendCMD(0, 0x04, /*timeout*/ 30, 0, nullptr, &length, out), 1);
        data.assign(out, out + std::max(length, 0));
    };
    Bytes plain, trickled;
    send(plain);
    Next(K::Trickle, 20);
    const auto start = std::chrono::steady_clock::now();
    send(trickled);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(trickled, plain);
    const size_t bytes = reader.LastRequest().replyBytes;
    ASSERT_GT(bytes, 1u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(20 * (bytes - 1)));
}

// A fault taken every 3rd request, twice: the 3rd and the 6th are refused, then it is spent.
TEST_F(SimFaults, EveryNthRequestCountsTowardsTheTimes) {
    sim::Fault refuse(K::Status, 0x05);
    refuse.every = 3;
    reader.InjectFault(refuse, 2);
    std::vector<int> errors;
    for (int i = 0; i < 9; ++i) {
        KR_GetReaderVersion(0);
        errors.push_back(KR_GetLastError());
    }
    const int ok = KR_ERROR_NONE, no = KR_ERROR_REFUSED;
    EXPECT_EQ(errors, (std::vector<int>{ok, ok, no, ok, ok, no, ok, ok, ok}));
}

// On USB HID the stale frame has reports of its own, ahead of the reply's.
TEST(SimFaultsHid, StaleFrameHasReportsOfItsOwn) {
    sim::FakeHidLayer fake;
    sim::Reader reader(0x0102);
    fake.Add(&reader);
    platform::SetHidLayer(&fake);
    struct Restore {
        ~Restore() {
            KR_USBHIDFree();
            platform::SetHidLayer(nullptr);
        }
    } restore;
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    reader.InjectFault({K::Stale});
    int version = 0;
    const std::string trace = Traced([&] { version = KR_GetReaderVersion(0x0102); });
    EXPECT_EQ(version, 0x0107);
    EXPECT_EQ(Received(trace),
              (std::vector<std::string>{"00 07 01 02 FB 00 FF", "00 09 01 02 04 00 01 07 08"}))
        << trace;
}

}  // namespace
}  // namespace kr::test
