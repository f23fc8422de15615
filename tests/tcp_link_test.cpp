// SPDX-License-Identifier: MIT
// TCP/IP link end to end: simulated readers listening on several loopback addresses.
#include "link/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "hid_fake.h"
#include "link/Untfunction.h"
#include "platform/hid_device.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

struct Served {
    explicit Served(uint16_t version) {
        reader.AnswerAnyAddress(true);  // a TCP reader is reached by its socket
        reader.identity().version = version;
    }
    sim::Reader reader;
    sim::TcpTransport tcp{reader};
};

// A port on host that nothing listens on.
int FreePort(const char* host) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

template <class F>
bool Eventually(F f) {
    for (int i = 0; i < 200 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return f();
}

class TcpLinkTest : public ::testing::Test {
  protected:
    void TearDown() override { KR_TCPIPDisConnetAllReader(); }

    Served& Serve(const char* host, uint16_t version, int port = 0) {
        served.push_back(std::make_unique<Served>(version));
        EXPECT_TRUE(served.back()->tcp.Start(host, port)) << host;
        return *served.back();
    }
    int Connect(const Served& s) {
        return KR_TCPIPConnectReader(s.tcp.Host().c_str(), s.tcp.Port());
    }

    std::vector<std::unique_ptr<Served>> served;
};

TEST(TcpReaderId, DerivedFromTheLastTwoNumbers) {
    const struct {
        const char* text;
        std::optional<int> id;
    } cases[] = {
        {"192.168.1.20", 276}, {"10.0.1.5", 261},   {"10.0.2.5", 517},
        {"10.1.1.5", 261},     {"127.0.01.5", 261}, {"1.2.300.5", 44 * 256 + 5},
        {"1.2.3.256", 768},    {"1.2.3", {}},       {"1.2.3.4.5", {}},
        {"1..3.4", {}},        {"1.2.3.", {}},      {"", {}},
        {"1.2.3.4 ", {}},      {"a.b.c.d", {}},     {"::1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReaderIdFromAddress(c.text), c.id) << c.text;
}

TEST_F(TcpLinkTest, ReaderIdsPickConnectionsAndTheFirstListedWinsACollision) {
    Served& a = Serve("127.0.1.5", 0x0101);
    Served& b = Serve("127.0.2.5", 0x0202);
    Served& c = Serve("127.1.1.5", 0x0303);
    EXPECT_EQ(Connect(a), 261);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    EXPECT_EQ(Connect(b), 517);
    EXPECT_EQ(Connect(c), 261);
    for (Served* s : {&a, &b, &c}) EXPECT_EQ(s->tcp.ConnectionQueries(), 1);

    EXPECT_EQ(KR_GetReaderVersion(261), 0x0101);
    EXPECT_EQ(KR_GetReaderVersion(517), 0x0202);
    EXPECT_EQ(c.reader.Requests().size(), 0u);
    EXPECT_EQ(KR_GetReaderVersion(262), KR_ERR_LINK);

    // Releasing the first 261 lets the other one answer to it.
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.1.5"), 1);
    EXPECT_EQ(KR_GetReaderVersion(261), 0x0303);
}

TEST_F(TcpLinkTest, EveryFrameNamesReader0001) {
    Served& s = Serve("127.0.2.5", 0x0107);
    ASSERT_EQ(Connect(s), 517);
    const uint8_t payload[] = {0x0A, 0x02, 0x03};
    const Exchange x = CommandExchange(0x06, 517, payload, 3, /*timeout*/ 5);
    EXPECT_TRUE(x.ok());
    EXPECT_EQ(s.reader.LastRequest().wire, H("02 00 09 00 01 06 0A 10 02 10 03 05 03"));
    EXPECT_EQ(KR_GetReaderVersion(517), 0x0107);
    EXPECT_EQ(s.reader.LastRequest().wire, H("02 00 06 00 01 04 10 03 03"));
    // Only the two commands reached the reader; the connection query is not one of them.
    EXPECT_EQ(s.reader.Requests().size(), 2u);
    // The line-speed command names ReaderID 0 for its socket, which no record has.
    EXPECT_EQ(KR_ComNewBound(517, 9600), KR_ERR_LINK);
    EXPECT_EQ(s.reader.Requests().size(), 2u);
}

TEST_F(TcpLinkTest, ReconnectingReusesTheRecordAndItsFirstPort) {
    Served& first = Serve("127.0.1.5", 0x0101);
    Served& other = Serve("127.0.1.5", 0x0202);  // same address, another port
    ASSERT_EQ(Connect(first), 261);
    EXPECT_EQ(Connect(other), 261);  // the port argument is not used for a listed address
    EXPECT_EQ(first.tcp.Connections(), 2);
    EXPECT_EQ(other.tcp.Connections(), 0);
    EXPECT_TRUE(Eventually([&] { return first.tcp.OpenConnections() == 1; }));
    EXPECT_EQ(KR_GetReaderVersion(261), 0x0101);
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.1.5"), 1);
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.1.5"), -1);  // there was one record only
}

TEST_F(TcpLinkTest, FailedConnectionKeepsARecordWithoutReaderId) {
    Served& live = Serve("127.0.1.5", 0x0101);
    ASSERT_EQ(Connect(live), 261);
    const int port = FreePort("127.0.3.5");
    EXPECT_EQ(KR_TCPIPConnectReader("127.0.3.5", port), KR_ERR_TIMEOUT);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    EXPECT_EQ(KR_GetReaderVersion(261), 0x0101);
    EXPECT_EQ(KR_GetReaderVersion(3 * 256 + 5), KR_ERR_LINK);
    EXPECT_EQ(KR_TCPIPDisConnectByReaderID(3 * 256 + 5), -1);  // no ReaderID was assigned

    // Later the reader is there: the record reconnects on the port it was first given.
    Served& late = Serve("127.0.3.5", 0x0303, port);
    EXPECT_EQ(KR_TCPIPConnectReader("127.0.3.5", port + 1), 3 * 256 + 5);
    EXPECT_EQ(KR_GetReaderVersion(3 * 256 + 5), 0x0303);
    EXPECT_EQ(late.tcp.Connections(), 1);
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.3.5"), 1);
    EXPECT_EQ(KR_TCPIPConnectReader(nullptr, port), KR_ERR_TIMEOUT);
}

// Arguments that cannot make a ReaderID or a port are refused before anything is connected or
// listed; the link is TCP/IP all the same.
TEST_F(TcpLinkTest, BadAddressTextOrPortIsRefusedBeforeConnecting) {
    Served& s = Serve("127.0.0.1", 0x0101);
    const struct {
        const char* ip;
        int port;
    } cases[] = {
        {"127.1", s.tcp.Port()},   {"localhost", s.tcp.Port()}, {"127.0.0.1", 0},
        {"127.0.0.1", -1},         {"127.0.0.1", 65536},        {"127.0.0.1", 65536 + s.tcp.Port()},
        {"127.0.0.1", 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KR_TCPIPConnectReader(c.ip, c.port), KR_ERR_TIMEOUT) << c.ip << ":" << c.port;
        EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
        EXPECT_EQ(KR_GetLastError(), KR_ERROR_NOT_SENT);
        EXPECT_EQ(KR_TCPIPDisConnectByIP(c.ip), -1) << "nothing listed under " << c.ip;
    }
    EXPECT_EQ(s.tcp.Connections(), 0);
    EXPECT_EQ(KR_TCPIPDisConnetAllReader(), 2) << "no list was made";
}

TEST_F(TcpLinkTest, ReleasingByExactTextOrReaderIdAndTheListDropped) {
    Served& a = Serve("127.0.1.5", 0x0101);
    ASSERT_TRUE(a.tcp.Listen("127.0.2.5"));  // one reader reached on two addresses
    ASSERT_EQ(Connect(a), 261);
    ASSERT_EQ(KR_TCPIPConnectReader("127.0.2.5", a.tcp.Port(1)), 517);
    EXPECT_EQ(a.tcp.OpenConnections(), 2);
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.1.05"), -1);
    EXPECT_EQ(KR_TCPIPDisConnectByIP(nullptr), -1);
    EXPECT_EQ(KR_TCPIPDisConnectByIP("127.0.1.5"), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    EXPECT_EQ(KR_GetReaderVersion(261), KR_ERR_LINK);
    EXPECT_EQ(KR_TCPIPDisConnectByReaderID(517), 1);
    EXPECT_EQ(KR_TCPIPDisConnectByReaderID(517), -1);
    EXPECT_TRUE(Eventually([&] { return a.tcp.OpenConnections() == 0; }));
    EXPECT_EQ(KR_TCPIPDisConnetAllReader(), 2);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);

    ASSERT_EQ(Connect(a), 261);
    EXPECT_EQ(KR_TCPIPDisConnetAllReader(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_TCPIPDisConnetAllReader(), 2);
}

TEST_F(TcpLinkTest, ReplyInSeveralSegmentsOrLateStillArrives) {
    Served& s = Serve("127.0.1.5", 0x1234);
    ASSERT_EQ(Connect(s), 261);
    const sim::Fault faults[] = {
        {sim::Fault::Kind::Split, 3, {}},  // 3-byte segments, 5 ms apart
        {sim::Fault::Kind::Split, 8, {}},  // two segments
        {sim::Fault::Kind::Delay,
         700,
         {}},  // beyond the 100 ms timeout: the first data may take 5 s
    };
    for (const sim::Fault& f : faults) {
        s.reader.InjectFault(f);
        EXPECT_EQ(KR_GetReaderVersion(261), 0x1234) << static_cast<int>(f.kind) << " " << f.value;
    }
}

TEST_F(TcpLinkTest, LateBytesFromBeforeTheCommandAreNotItsReply) {
    Served& s = Serve("127.0.1.5", 0x1234);
    ASSERT_EQ(Connect(s), 261);
    s.tcp.SendToClients(sim::EncodeReply(sim::Family::Stream, 0, 0x04, 0x00, {0xDE, 0xAD}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(KR_GetReaderVersion(261), 0x1234);
}

TEST_F(TcpLinkTest, OversizeReplyFailsWithoutOverrun) {
    Served& s = Serve("127.0.1.5", 0x1234);
    ASSERT_EQ(Connect(s), 261);
    s.reader.InjectFault({sim::Fault::Kind::Oversize, 1100, {}});
    const Exchange x = CommandExchange(0x04, 261, nullptr, 0, /*timeout*/ 5);
    EXPECT_EQ(x.result, KR_ERR_LINK);
    EXPECT_EQ(x.length, 0);
    EXPECT_EQ(KR_GetReaderVersion(261), 0x1234);
}

TEST_F(TcpLinkTest, PeerThatHangsUp) {
    Served& s = Serve("127.0.1.5", 0x1234);
    ASSERT_EQ(Connect(s), 261);
    s.reader.InjectFault({sim::Fault::Kind::HangUp, 0, {}});
    EXPECT_EQ(KR_GetReaderVersion(261), KR_ERR_LINK);
    const size_t seen = s.reader.Requests().size();
    EXPECT_EQ(KR_GetReaderVersion(261), KR_ERR_LINK);  // not connected any more: nothing sent
    EXPECT_EQ(s.reader.Requests().size(), seen);
    EXPECT_EQ(Connect(s), 261);
    EXPECT_EQ(KR_GetReaderVersion(261), 0x1234);
}

// The three links live side by side; LinkMode, set by the last opening or closing export, picks
// the one that carries the next command.
TEST_F(TcpLinkTest, LinkModeAcrossTheThreeLinks) {
    sim::Reader serialReader(0x0000);
    serialReader.identity().version = 0x0001;
    sim::PtyTransport pty(serialReader);
    ASSERT_TRUE(pty.Start());
    sim::Reader hidReader(0x0000);
    hidReader.identity().version = 0x0002;
    sim::FakeHidLayer hid;
    hid.Add(&hidReader);
    platform::SetHidLayer(&hid);
    Served& tcp = Serve("127.0.1.5", 0x0003);

    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    ASSERT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), 19200), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_SERIAL);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0001);
    ASSERT_EQ(KR_USBHIDInitial(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_USBHID);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0002);
    ASSERT_EQ(Connect(tcp), 261);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    EXPECT_EQ(KR_GetReaderVersion(261), 0x0003);

    EXPECT_EQ(KR_USBHIDInitialEx(0x7777), -1);  // no such product: mode unchanged
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    EXPECT_EQ(KR_USBHIDInitial(), 1);
    EXPECT_EQ(KR_USBHIDFree(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_GetReaderVersion(261), KR_ERR_LINK);
    EXPECT_EQ(KR_TCPIPConnectReader("127.0.9.9", FreePort("127.0.9.9")), KR_ERR_TIMEOUT);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);  // set before connecting, whatever the outcome
    EXPECT_EQ(KR_GetReaderVersion(261), 0x0003);
    EXPECT_EQ(KR_TCPIPDisConnectByReaderID(261), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_TCP);
    EXPECT_EQ(KR_ComFree(), 1);  // the serial port closes; the link is none, whatever was current
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), 19200), 1);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0001);
    EXPECT_EQ(KR_TCPIPDisConnetAllReader(), 1);  // the failed record was still listed
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_USBHIDFree(), 2);
    KR_ComFree();
    platform::SetHidLayer(nullptr);
}

// A stray frame that echoes another command (a late answer) is dropped; the reply behind it is
// taken.
TEST_F(TcpLinkTest, StaleFrameAheadOfTheReplyIsDropped) {
    Served& s = Serve("127.0.1.5", 0x0101);
    ASSERT_EQ(Connect(s), 261);
    s.reader.identity().address = 0x0042;
    s.reader.InjectFault({sim::Fault::Kind::Raw, 0,
                          sim::EncodeReply(sim::Family::Stream, 1, 0x04, 0, H("0101")) +
                              sim::EncodeReply(sim::Family::Stream, 1, 0x03, 0, H("0042"))});
    EXPECT_EQ(KR_GetReaderID(261), 0x0042);
}

TEST_F(TcpLinkTest, RefusedConnectionSaysWhy) {
    const int port = FreePort("127.0.0.1");
    EXPECT_EQ(KR_TCPIPConnectReader("127.0.0.1", port), KR_ERR_TIMEOUT);
    EXPECT_EQ(KR_GetLastError(), KR_ERROR_SYSTEM);
    EXPECT_EQ(KR_GetLastErrno(), ECONNREFUSED);
    char text[128];
    KR_GetLastErrorText(text, sizeof text);
    EXPECT_EQ(std::string(text),
              "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
}  // namespace kr::test
