// SPDX-License-Identifier: MIT
// The gateway's event queue on disk: what a reopened queue holds after deliveries, drops, a line
// cut short by a crash, and the log written anew once it has grown.
#include "queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class DiskQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kreader-queue-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Sends every event it can (a window of 1000) and acknowledges the first n: their sequence
    // numbers.
    static std::vector<uint64_t> Deliver(gw::DiskQueue& q, size_t n) {
        std::vector<uint64_t> out;
        gw::QueuedEvent e;
        int mid = 1;
        while (out.size() < n && q.NextToSend(1000, e)) {
            q.MarkInflight(e.seq, mid);
            EXPECT_TRUE(q.Acked(mid++));
            out.push_back(e.seq);
        }
        return out;
    }
    static std::vector<std::string> Pending(gw::DiskQueue& q) {
        std::vector<std::string> out;
        gw::QueuedEvent e;
        int mid = 100000;
        while (q.NextToSend(1000000, e)) {
            q.MarkInflight(e.seq, mid++);
            out.push_back(std::to_string(e.seq) + " " + e.topic + " " + e.payload);
        }
        q.ResetInflight();
        return out;
    }
    static uint64_t Push(gw::DiskQueue& q, const std::string& payload) {
        return q.Push("kreader/s/r/card", [&](uint64_t seq) {
            return "{\"seq\":" + std::to_string(seq) + ",\"p\":\"" + payload + "\"}";
        });
    }
    std::string dir_;
};

TEST_F(DiskQueueTest, ReopenedQueueHoldsWhatWasNotDeliveredInOrderAndNumbersOn) {
    std::string why;
    {
        gw::DiskQueue q;
        ASSERT_TRUE(q.Open(dir_, 100, &why)) << why;
        for (int i = 0; i < 5; ++i) Push(q, std::string("e").append(std::to_string(i)));
        EXPECT_EQ(Deliver(q, 2), (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(q.Size(), 3u);
        EXPECT_EQ(q.Delivered(), 2u);
    }
    gw::DiskQueue q;
    ASSERT_TRUE(q.Open(dir_, 100, &why)) << why;
    EXPECT_EQ(Pending(q), (std::vector<std::string>{
                              "3 kreader/s/r/card {\"seq\":3,\"p\":\"e2\"}",
                              "4 kreader/s/r/card {\"seq\":4,\"p\":\"e3\"}",
                              "5 kreader/s/r/card {\"seq\":5,\"p\":\"e4\"}",
                          }));
    EXPECT_EQ(Push(q, "next"), 6u);
}

TEST_F(DiskQueueTest, AnAcknowledgementOutOfOrderWaitsForTheOlderOnes) {
    std::string why;
    gw::DiskQueue q;
    ASSERT_TRUE(q.Open(dir_, 100, &why)) << why;
    for (int i = 0; i < 3; ++i) Push(q, "x");
    gw::QueuedEvent a, b;
    ASSERT_TRUE(q.NextToSend(10, a));
    q.MarkInflight(a.seq, 1);
    ASSERT_TRUE(q.NextToSend(10, b));
    q.MarkInflight(b.seq, 2);
    EXPECT_TRUE(q.Acked(2));
    EXPECT_EQ(q.Size(), 3u);  // the first is still owed
    EXPECT_FALSE(q.Acked(7));
    // The connection goes: the first is sent again, the second (acknowledged) is not.
    q.ResetInflight();
    gw::QueuedEvent again;
    ASSERT_TRUE(q.NextToSend(10, again));
    EXPECT_EQ(again.seq, a.seq);
    q.MarkInflight(again.seq, 1);
    ASSERT_TRUE(q.NextToSend(10, again));
    EXPECT_EQ(again.seq, 3u);
    EXPECT_TRUE(q.Acked(1));
    EXPECT_EQ(q.Size(), 1u);
    EXPECT_EQ(q.Delivered(), 2u);
}

TEST_F(DiskQueueTest, BeyondTheBoundTheOldestAreDroppedAndCounted) {
    std::string why;
    {
        gw::DiskQueue q;
        ASSERT_TRUE(q.Open(dir_, 3, &why)) << why;
        for (int i = 0; i < 5; ++i) Push(q, std::to_string(i));
        EXPECT_EQ(q.Size(), 3u);
        EXPECT_EQ(q.Dropped(), 2u);
    }
    {
        gw::DiskQueue q;
        ASSERT_TRUE(q.Open(dir_, 3, &why)) << why;
        const auto pending = Pending(q);
        ASSERT_EQ(pending.size(), 3u);
        EXPECT_EQ(pending.front().substr(0, 2), "3 ");
    }
    // A smaller bound at the next start drops more, counted there.
    gw::DiskQueue smaller;
    ASSERT_TRUE(smaller.Open(dir_, 1, &why)) << why;
    EXPECT_EQ(smaller.Size(), 1u);
    EXPECT_EQ(smaller.Dropped(), 2u);
}

TEST_F(DiskQueueTest, ALineCutShortByACrashIsLeftOut) {
    std::string why;
    {
        gw::DiskQueue q;
        ASSERT_TRUE(q.Open(dir_, 100, &why)) << why;
        Push(q, "whole");
    }
    {
        std::ofstream log(dir_ + "/queue.log", std::ios::app);
        log << "E\t2\tkreader/s/r/card\t{\"seq\":2,\"p\":\"cut";
    }
    gw::DiskQueue q;
    ASSERT_TRUE(q.Open(dir_, 100, &why)) << why;
    EXPECT_EQ(Pending(q),
              (std::vector<std::string>{"1 kreader/s/r/card {\"seq\":1,\"p\":\"whole\"}"}));
    // The torn line's number is not given out again either way: the next is 2 or above.
    EXPECT_GE(Push(q, "after"), 2u);
}

TEST_F(DiskQueueTest, TheGrownLogIsWrittenAnewAndKeepsWhatIsOwed) {
    std::string why;
    const std::string big(2000, 'b');
    uint64_t last = 0;
    {
        gw::DiskQueue q;
        ASSERT_TRUE(q.Open(dir_, 100000, &why)) << why;
        // About 2 MB through the log, all but the last ten delivered.
        for (int i = 0; i < 1000; ++i) {
            last = Push(q, big);
            if (i < 990) Deliver(q, 1);
        }
        EXPECT_EQ(q.Size(), 10u);
    }
    EXPECT_LT(std::filesystem::file_size(dir_ + "/queue.log"), 1500000u);
    gw::DiskQueue q;
    ASSERT_TRUE(q.Open(dir_, 100000, &why)) << why;
    const auto pending = Pending(q);
    ASSERT_EQ(pending.size(), 10u);
    EXPECT_EQ(pending.front().substr(0, 4), "991 ");
    EXPECT_EQ(Push(q, "x"), last + 1);
    // Everything delivered: the numbering still goes on after a reopening.
    Deliver(q, 100);
    EXPECT_EQ(q.Size(), 0u);
    gw::DiskQueue again;
    ASSERT_TRUE(again.Open(dir_, 100000, &why)) << why;
    EXPECT_EQ(again.Size(), 0u);
    EXPECT_EQ(Push(again, "y"), last + 2);
}

TEST_F(DiskQueueTest, AStateDirectoryThatCannotBeMadeIsSaid) {
    std::string why;
    gw::DiskQueue q;
    EXPECT_FALSE(q.Open("/proc/kreader-no/such", 10, &why));
    EXPECT_NE(why.find("/proc/kreader-no"), std::string::npos) << why;
}

}  // namespace
