// SPDX-License-Identifier: MIT
// USB HID link end to end: simulated readers behind the fake HID layer.
#include <chrono>
#include <deque>
#include <numeric>

#include "hid_fake.h"
#include "platform/hid_device.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

// One report: report number 0, a count byte, then up to 63 frame bytes, zero-filled to 65. The
// copy is unchecked, so head must not be longer than that.
Bytes Report(std::initializer_list<uint8_t> head) {
    Bytes r(65, 0);
    std::copy(head.begin(), head.end(), r.begin());
    return r;
}

class HidLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetHidLayer(&fake); }
    void TearDown() override {
        // Freed first, so that the library lets go of its devices before the fake layer is taken
        // away.
        KR_USBHIDFree();
        platform::SetHidLayer(nullptr);
    }
    sim::Reader& AddReader(uint16_t address, uint16_t version, sim::FakeHidOptions o = {}) {
        readers.emplace_back(address);
        readers.back().identity().version = version;
        fake.Add(&readers.back(), o);
        return readers.back();
    }
    std::vector<int> Listed() {
        // The call returns the number of entries, and resize cuts off the filler behind them. A
        // 0x7777 left in the result would mean an entry that was counted but not written.
        std::vector<int> ids(8, 0x7777);
        ids.resize(static_cast<size_t>(KR_USBHIDListReaders(ids.data(), 8)));
        return ids;
    }
    // Count bytes of the reports written to device i since the last ClearReports.
    std::vector<int> Counts(size_t i) {
        std::vector<int> c;
        for (const Bytes& r : fake.OutputReports(i)) c.push_back(r.at(1));
        return c;
    }

    // A deque, because AddReader hands out references and gives the fake pointers, and
    // emplace_back on a deque keeps both valid. Declared before fake, so the readers outlive it.
    std::deque<sim::Reader> readers;
    sim::FakeHidLayer fake;
};

TEST_F(HidLinkTest, OpeningAsksTheAddressAndCommandsTravelInReports) {
    AddReader(0x0102, 0x0107);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_USBHID);
    EXPECT_EQ(Listed(), std::vector<int>{0x0102});
    ASSERT_EQ(fake.OutputReports(0).size(), 1u);
    // Report number 0 and count 6 precede the frame: length 6, address 0, command 03, check 06 ^
    // 03 = 05. The query goes to address 0, as the reader's own is not known yet.
    EXPECT_EQ(fake.OutputReports(0)[0], Report({0x00, 0x06, 0x00, 0x06, 0x00, 0x00, 0x03, 0x05}));

    fake.ClearReports();
    EXPECT_EQ(KR_GetReaderVersion(0x0102), 0x0107);
    ASSERT_EQ(fake.OutputReports(0).size(), 1u);
    // Now the frame carries address 0x0102, and the check is 06 ^ 01 ^ 02 ^ 04 = 01.
    EXPECT_EQ(fake.OutputReports(0)[0], Report({0x00, 0x06, 0x00, 0x06, 0x01, 0x02, 0x04, 0x01}));
}

// A full report means that more follows. A frame whose length is a multiple of 63 therefore needs
// a closing report with count 0, as for 63 and 126, while 130 ends with its count of 4.
TEST_F(HidLinkTest, FrameLengthsAndTheirReports) {
    AddReader(0x0001, 0x0107);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    const struct {
        int length;
        std::vector<int> counts;
    } cases[] = {{6, {6}}, {62, {62}}, {63, {63, 0}}, {126, {63, 63, 0}}, {130, {63, 63, 4}}};
    for (const auto& c : cases) {
        fake.ClearReports();
        Bytes frame(static_cast<size_t>(c.length));
        // The values run from 1 to at most 130 and never repeat or reach 0, so a lost or swapped
        // byte, or padding taken as data, shows up.
        std::iota(frame.begin(), frame.end(), uint8_t{1});
        EXPECT_EQ(KR_Free_SendData(c.length, frame.data()), 1);
        EXPECT_EQ(Counts(0), c.counts) << c.length;
        Bytes carried;
        for (const Bytes& r : fake.OutputReports(0)) {
            ASSERT_EQ(r.size(), 65u);
            EXPECT_EQ(r[0], 0x00);
            carried.insert(carried.end(), r.begin() + 2, r.begin() + 2 + r[1]);
            EXPECT_TRUE(
                std::all_of(r.begin() + 2 + r[1], r.end(), [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(carried, frame) << c.length;
    }
}

TEST_F(HidLinkTest, ReplyFramesSpanningReports) {
    sim::Reader& r = AddReader(0x0001, 0x0107);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    // 56 data bytes make a 63-byte frame (reports 63 and 0); 60 make 67 (reports 63 and 4).
    for (int n : {56, 60, 200}) {
        // Oversize makes the reply carry n bytes of 0x55, read as version 0x5555. Seven bytes of
        // framing come on top, so 200 gives 207 bytes in reports of 63, 63, 63 and 18.
        r.InjectFault({sim::Fault::Kind::Oversize, n, {}});
        EXPECT_EQ(KR_GetReaderVersion(1), 0x5555) << n;
    }
}

TEST_F(HidLinkTest, InputReportsGatheredUntilOneIsNotFull) {
    AddReader(0x0001, 0x0107);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    auto full = [](uint8_t fill) {
        Bytes r(65, fill);
        r[0] = 0;
        r[1] = 63;
        return r;
    };
    const struct {
        std::vector<Bytes> reports;
        // The bytes gathered, or the error. The third row adds up to 63 + 63 + 2 = 128. In the
        // last row sixteen reports hold 1008 bytes, and the seventeenth would pass 1024.
        int result;
    } cases[] = {
        {{Report({0, 5, 1, 2, 3, 4, 5})}, 5},
        {{full(0xA1), Report({0, 0})}, 63},  // a count-0 report ends the frame
        {{full(0xA1), full(0xA2), Report({0, 2, 7, 8})}, 128},
        {{Report({0, 64})}, KR_ERR_LINK},                   // count beyond 63
        {std::vector<Bytes>(20, full(0xA3)), KR_ERR_LINK},  // beyond 1024 bytes
    };
    for (const auto& c : cases) {
        for (const Bytes& r : c.reports) fake.QueueInput(0, r);
        Canary out;
        int length = 0x7777;
        EXPECT_EQ(KR_Free_ReadData(&length, out.data(), 1), c.result);
        if (c.result < 0) {
            EXPECT_TRUE(out.Untouched());
            EXPECT_EQ(length, 0x7777);
        } else {
            EXPECT_EQ(length, c.result);
            EXPECT_TRUE(out.UntouchedFrom(static_cast<size_t>(c.result)));
            // Frame data starts at index 2 of a report; its number and count are not handed to the
            // caller.
            EXPECT_EQ(out.bytes[0], c.reports[0][2]);
        }
    }
    // What the failed frame left queued is not taken for the next command's reply.
    EXPECT_EQ(KR_GetReaderVersion(1), 0x0107);
}

TEST_F(HidLinkTest, OneListedReaderTakesEveryReaderId) {
    sim::Reader& r = AddReader(0x0005, 0x0107);
    // Lets the reader reply to address 77 although its own is 5.
    r.AnswerAnyAddress(true);
    r.InjectFault({sim::Fault::Kind::Silence, 0, {}});  // no answer to the address query
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    EXPECT_EQ(Listed(), std::vector<int>{-1});
    EXPECT_EQ(KR_GetReaderVersion(77), 0x0107);
    EXPECT_EQ(r.LastRequest().address, 77);  // the frame names the ReaderID passed
    // An ID too wide for the frame's two address bytes is accepted as well: with one reader
    // listed, IDs are not compared.
    EXPECT_EQ(KR_GetReaderVersion(0x10005), 0x0107);
}

TEST_F(HidLinkTest, SeveralReadersChosenByAddress) {
    AddReader(0x0001, 0x0101);
    AddReader(0x0002, 0x0202);
    AddReader(0x0002, 0x0303);  // same address as the one before: never chosen
    sim::Reader& refusing = AddReader(0x0009, 0x0404);
    // The address query at opening uses up this fault. A refusal lists the reader as 0, while
    // silence lists it as -1.
    refusing.InjectFault({sim::Fault::Kind::Status, 0x05, {}});
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    EXPECT_EQ(Listed(), (std::vector<int>{1, 2, 2, 0}));

    // Drops the address queries, so that an empty list for index 2 proves that the duplicate got
    // no command.
    fake.ClearReports();
    EXPECT_EQ(KR_GetReaderVersion(2), 0x0202);
    EXPECT_EQ(KR_GetReaderVersion(1), 0x0101);
    EXPECT_EQ(KR_GetReaderVersion(2), 0x0202);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0404);  // listed as 0 after refusing
    EXPECT_EQ(Counts(2).size(), 0u);
    // All 32 bits are compared, and an unknown ReaderID reaches no reader.
    fake.ClearReports();
    EXPECT_EQ(KR_GetReaderVersion(0x10001), KR_ERR_LINK);
    EXPECT_EQ(KR_GetReaderVersion(3), KR_ERR_LINK);
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(KR_Free_SendData(3, data), 1);  // the pass-through goes to reader 1
    // Index 0 is the first reader listed, although the last command answered went to index 3.
    EXPECT_EQ(Counts(0), std::vector<int>{3});
    fake.ClearReports();
    // No product matches, yet the old list is dropped all the same.
    EXPECT_EQ(KR_USBHIDInitialEx(0x0000), -1);
    int length = 0x7777;
    unsigned char buf[1024];
    EXPECT_EQ(KR_Free_ReadData(&length, buf, 1), KR_ERR_NO_READER);  // no list at all now
    EXPECT_EQ(length, 0x7777);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Counts(i).size(), 0u);
}

// The address queries go out together and their replies are awaited within one shared report
// wait (1 s): readers that never answer cost it once, not once each, and a reply that came in
// meanwhile is still taken.
TEST_F(HidLinkTest, SilentReadersShareOneWaitWhenOpened) {
    fake.Add(nullptr);
    AddReader(0x0002, 0x0202).InjectFault({sim::Fault::Kind::Delay, 50, {}});
    fake.Add(nullptr);
    AddReader(0x0004, 0x0404);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Listed(), (std::vector<int>{-1, 2, -1, 4}));
    EXPECT_LT(took, std::chrono::milliseconds(1900)) << "two silent readers, one wait";
    EXPECT_EQ(KR_GetReaderVersion(4), 0x0404);
}

TEST_F(HidLinkTest, ProductAndReportLengthDecideWhatIsListed) {
    AddReader(0x0001, 0x0101);
    AddReader(0x0002, 0x0202, {.product = 0x2000});
    AddReader(0x0003, 0x0303, {.outputReportLength = 63});  // reports too short: left out
    AddReader(0x0004, 0x0404, {.vendor = 0x1234});

    EXPECT_EQ(KR_USBHIDInitialEx(0x2000), 1);
    EXPECT_EQ(Listed(), std::vector<int>{2});
    EXPECT_EQ(KR_USBHIDInitialEx2(0x2000), 1);  // the argument selects nothing
    EXPECT_EQ(Listed(), std::vector<int>{1});
    EXPECT_EQ(KR_USBHIDInitial(), 1);
    EXPECT_EQ(Listed(), std::vector<int>{1});
    EXPECT_EQ(fake.OpenHandles(2) + fake.OpenHandles(3), 0);
}

TEST_F(HidLinkTest, DeviceThatDoesNotOpenIsListedAndFails) {
    AddReader(0x0001, 0x0101, {.failOpen = true});
    // A failed open does not lower the result: the device keeps its place in the list, with -1 for
    // its address.
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    EXPECT_EQ(Listed(), std::vector<int>{-1});
    EXPECT_EQ(KR_GetReaderVersion(-1), KR_ERR_LINK);
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(KR_Free_SendData(3, data), KR_ERR_LINK);
}

TEST_F(HidLinkTest, ReopeningAndFreeing) {
    AddReader(0x0001, 0x0101);
    AddReader(0x0002, 0x0202);
    EXPECT_EQ(KR_USBHIDFree(), 2);  // nothing listed yet
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    ASSERT_EQ(KR_USBHIDInitial(), 1);  // the first call's devices are closed, then found again
    // Two opens but one open handle per device show that the second call left nothing open from
    // the first.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fake.Opens(i), 2);
        EXPECT_EQ(fake.OpenHandles(i), 1);
    }
    EXPECT_EQ(KR_GetReaderVersion(2), 0x0202);
    EXPECT_EQ(KR_USBHIDFree(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(fake.OpenHandles(0) + fake.OpenHandles(1), 0);
    EXPECT_EQ(KR_USBHIDFree(), 2);

    // Nothing matching: -1 and the link stays as it was.
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    // The devices of the last listing are closed even though the search finds none. The mode still
    // says HID, but commands fail with KR_ERR_LINK and the next free has nothing to close, hence
    // 2.
    EXPECT_EQ(KR_USBHIDInitialEx(0x5555), -1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_USBHID);
    EXPECT_EQ(fake.OpenHandles(0) + fake.OpenHandles(1), 0);
    EXPECT_EQ(KR_GetReaderVersion(1), KR_ERR_LINK);
    EXPECT_EQ(KR_USBHIDFree(), 2);
}

TEST_F(HidLinkTest, ReaderThatHangsUp) {
    sim::Reader& r = AddReader(0x0001, 0x0101);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    r.InjectFault({sim::Fault::Kind::HangUp, 0, {}});
    EXPECT_EQ(KR_GetReaderVersion(1), KR_ERR_LINK);
    EXPECT_EQ(KR_GetReaderVersion(1), KR_ERR_LINK);  // stays listed; its reports fail
    EXPECT_EQ(Listed(), std::vector<int>{1});
}

}  // namespace
}  // namespace kr::test
