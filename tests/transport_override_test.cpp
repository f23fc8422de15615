// SPDX-License-Identifier: MIT
// UseTransport: a thread's commands go to a transport of its own, whatever the link mode.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "kreader.h"
#include "link/Pccomm.h"
#include "link/serial_link.h"
#include "reader/Untreader.h"
#include "transport.h"

namespace kr::test {
namespace {

// Three simulated readers, told apart by their version numbers, sit behind pseudo-terminals. Two
// are reached through SerialLink objects of the test's own, the third through the process-wide
// link that KR_ComInitialByName opens. The version returned thus shows which route a command took.
class TransportOverride : public ::testing::Test {
  protected:
    void SetUp() override {
        first.identity().version = 0x0101;
        second.identity().version = 0x0202;
        linked.identity().version = 0x0303;
        ASSERT_TRUE(ptyA.Start());
        ASSERT_TRUE(ptyB.Start());
        ASSERT_TRUE(ptyLink.Start());
        a = std::make_unique<SerialLink>(ptyA.SlavePath());
        b = std::make_unique<SerialLink>(ptyB.SlavePath());
        ASSERT_EQ(a->Open(19200), 0);
        ASSERT_EQ(b->Open(19200), 0);
    }
    void TearDown() override { KR_ComFree(); }

    sim::Reader first, second, linked;
    sim::PtyTransport ptyA{first}, ptyB{second}, ptyLink{linked};
    // Declared last so that they are destroyed first: the links go before the pseudo-terminals and
    // readers they talk to.
    std::unique_ptr<SerialLink> a, b;
};

TEST_F(TransportOverride, CommandsGoToTheInnermostScopeThenBackToTheLink) {
    EXPECT_EQ(GetReaderVersion(0), kLinkFailure);  // no link is open
    {
        UseTransport useA(*a);
        EXPECT_EQ(GetReaderVersion(0), 0x0101);
        {
            UseTransport useB(*b);
            EXPECT_EQ(GetReaderVersion(0), 0x0202);
        }
        // Leaving the inner scope restores the outer transport, not the process-wide link.
        EXPECT_EQ(GetReaderVersion(0), 0x0101);
        // Opening the process-wide link changes nothing inside the scope.
        ASSERT_EQ(KR_ComInitialByName(ptyLink.SlavePath().c_str(), 19200), 1);
        EXPECT_EQ(GetReaderVersion(0), 0x0101);
    }
    EXPECT_EQ(GetReaderVersion(0), 0x0303);
    // The three calls made directly under useA. The failed first call and the two answered
    // elsewhere must not appear here.
    EXPECT_EQ(first.Requests().size(), 3u);
    EXPECT_EQ(second.Requests().size(), 1u);
}

TEST_F(TransportOverride, AScopeBelongsToItsThreadAlone) {
    ASSERT_EQ(KR_ComInitialByName(ptyLink.SlavePath().c_str(), 19200), 1);
    UseTransport useA(*a);
    int elsewhere = 0;
    // Runs while useA is still active on the main thread, yet must reach the process-wide link.
    std::thread t([&] { elsewhere = GetReaderVersion(0); });
    t.join();
    EXPECT_EQ(elsewhere, 0x0303);
    EXPECT_EQ(GetReaderVersion(0), 0x0101);
}

}  // namespace
}  // namespace kr::test
