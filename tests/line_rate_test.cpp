// SPDX-License-Identifier: MIT
// The simulator's pacing of a pseudo-terminal as a serial line: the schedule it keeps, and an
// exchange through the library that takes at least the time its bytes need on the line.
#include <chrono>

#include "line_pacer.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(LinePacer, TenBitTimesAByteEachWayOneAfterAnother) {
    // 9600 bit/s: 960 bytes a second, 1,041,666 ns a byte.
    constexpr int64_t kByte = 1'041'666;
    sim::LinePacer line(9600);
    EXPECT_EQ(line.Duration(1), kByte);
    EXPECT_EQ(line.Duration(960), 1000 * kMs);

    // A 9-byte request read at 5 ms has arrived whole 9 byte times later; a byte in the middle
    // of it earlier.
    line.Received(5 * kMs, 9);
    EXPECT_EQ(line.ArrivedAt(9), 5 * kMs + line.Duration(9));
    EXPECT_EQ(line.ArrivedAt(4), 5 * kMs + line.Duration(4));
    // Bytes read while the earlier ones are still on the line come behind them.
    line.Received(6 * kMs, 3);
    EXPECT_EQ(line.ReceivedCount(), 12u);
    EXPECT_EQ(line.ArrivedAt(12), 5 * kMs + line.Duration(12));

    // The reply leaves once the request is in; a second reply made at once waits for the line.
    const int64_t in = line.ArrivedAt(12);
    EXPECT_EQ(line.Send(in, 12), in + line.Duration(12));
    EXPECT_EQ(line.Send(in, 12), in + line.Duration(24));
    // A reply that may leave later than the line is free starts then.
    EXPECT_EQ(line.Send(in + 100 * kMs, 1), in + 100 * kMs + kByte);
}

TEST(LinePacer, RateZeroSchedulesEveryByteAtOnce) {
    sim::LinePacer line(0);
    line.Received(7 * kMs, 500);
    EXPECT_EQ(line.ArrivedAt(500), 7 * kMs);
    EXPECT_EQ(line.Send(7 * kMs, 1000), 7 * kMs);
    EXPECT_EQ(line.Send(3 * kMs, 1000), 7 * kMs) << "never before the reply that went first";
}

class LineRateTest : public SimReaderTest {};

// Three version commands at each rate: the same bytes go each way, and paced at 9600 bit/s they
// take at least the time of those bytes on the line (and of an injected delay on top).
TEST_F(LineRateTest, APacedExchangeTakesAtLeastItsWireTime) {
    struct Case {
        int rate;
        int delayMs;
    } cases[] = {{0, 0}, {9600, 0}, {9600, 20}};
    std::vector<std::pair<Bytes, size_t>> unpaced;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " bit/s, delay " << c.delayMs << " ms");
        pty.SetLineRate(c.rate);
        reader.ClearRequests();
        if (c.delayMs) reader.InjectFault({sim::Fault::Kind::Delay, c.delayMs}, 1);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(KR_GetReaderVersion(0), 0x0107);
        const auto elapsed = std::chrono::steady_clock::now() - start;

        const sim::LinePacer line(c.rate);
        std::vector<std::pair<Bytes, size_t>> exchanged;
        int64_t wireNs = 0;
        for (const auto& q : reader.Requests()) {
            exchanged.emplace_back(q.wire, q.replyBytes);
            wireNs += line.Duration(q.wire.size()) + line.Duration(q.replyBytes);
        }
        ASSERT_EQ(exchanged.size(), 3u);
        EXPECT_GT(exchanged[0].second, 0u) << "the reply's bytes are logged";
        if (c.rate == 0) {
            unpaced = exchanged;
            continue;
        }
        EXPECT_EQ(exchanged, unpaced) << "pacing changes when bytes go, not which";
        EXPECT_GE(elapsed, std::chrono::nanoseconds(wireNs) + std::chrono::milliseconds(c.delayMs));
    }
}

}  // namespace
}  // namespace kr::test
