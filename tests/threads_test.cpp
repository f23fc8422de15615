// SPDX-License-Identifier: MIT
// Many threads on the exports at once: every reply must be the answer to what that thread asked.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace kr::test {
namespace {

constexpr int kThreads = 8;

// A simulated TCP reader whose identity tells it apart from the others.
struct NetReader {
    explicit NetReader(int n) : host("127.0." + std::to_string(n) + ".5"), readerId(n * 256 + 5) {
        reader.AnswerAnyAddress(true);
        reader.identity().address = static_cast<uint16_t>(0x0A00 + n);
        reader.identity().version = static_cast<uint16_t>(0x0100 + n);
        reader.identity().serial = {'S', 'N', static_cast<uint8_t>('0' + n)};
    }
    std::string host;
    int readerId;
    sim::Reader reader;
    sim::TcpTransport tcp{reader};
};

// One of three commands, chosen by i, checked against what this reader must answer. The
// commands have different echoes and the readers different answers, so a reply that went to the
// wrong thread or the wrong reader shows.
bool AskAndCheck(int readerId, const sim::Identity& id, int i) {
    switch (i % 3) {
        case 0:
            return KR_GetReaderVersion(readerId) == id.version;
        case 1:
            return KR_GetReaderID(readerId) == id.address;
        default: {
            unsigned char serial[1024];
            const int n = KR_GetReaderSerial(readerId, serial);
            return n == static_cast<int>(id.serial.size()) &&
                   Bytes(serial, serial + n) == id.serial;
        }
    }
}

TEST(Threads, ManyThreadsOnSeveralTcpReadersWhileAnotherConnects) {
    std::vector<std::unique_ptr<NetReader>> readers;
    for (int n = 1; n <= 4; ++n) {
        readers.push_back(std::make_unique<NetReader>(n));
        ASSERT_TRUE(readers.back()->tcp.Start(readers.back()->host));
        ASSERT_EQ(KR_TCPIPConnectReader(readers.back()->host.c_str(), readers.back()->tcp.Port()),
                  readers.back()->readerId);
    }
    NetReader extra(9);
    ASSERT_TRUE(extra.tcp.Start(extra.host));

    constexpr int kCommands = 2000;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i) {
                NetReader& r = *readers[static_cast<size_t>((t + i) % 4)];
                if (!AskAndCheck(r.readerId, r.reader.identity(), i + t)) ++wrong;
            }
        });
    }
    // Meanwhile: connect, use and release a fifth reader, over and over.
    int cycles = 0, cycleFailures = 0;
    std::thread churn([&] {
        while (!done) {
            const int id = KR_TCPIPConnectReader(extra.host.c_str(), extra.tcp.Port());
            if (id != extra.readerId || KR_GetReaderVersion(id) != 0x0109 ||
                KR_TCPIPDisConnectByReaderID(id) != 1) {
                ++cycleFailures;
            }
            ++cycles;
        }
    });
    for (auto& th : threads) th.join();
    done = true;
    churn.join();
    EXPECT_EQ(wrong, 0) << "replies that were not the answer to the thread's own command";
    EXPECT_EQ(cycleFailures, 0) << "of " << cycles << " connect/use/release cycles";
    EXPECT_GT(cycles, 0);
    EXPECT_EQ(KR_TCPIPDisConnetAllReader(), 1);
}

TEST(Threads, ManyThreadsOnOneSerialReader) {
    sim::Reader reader(0x0000);
    reader.identity().version = 0x0207;
    sim::PtyTransport pty(reader);
    ASSERT_TRUE(pty.Start());
    ASSERT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), 115200), 1);
    constexpr int kCommands = 500;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i)
                if (!AskAndCheck(0, reader.identity(), i + t)) ++wrong;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(reader.Requests().size(), static_cast<size_t>(kThreads * kCommands))
        << "one request per command: none lost, none doubled";
    KR_ComFree();
}

}  // namespace
}  // namespace kr::test
