// SPDX-License-Identifier: MIT
// The serial link end to end: the library's exports on a pseudo-terminal against the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "identity.h"
#include "link/Untfunction.h"
#include "platform/port_names.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

// A port directory in a temporary folder, named by KREADER_PORT_DIR while it lives.
class PortDir {
  public:
    PortDir() {
        char tmpl[] = "/tmp/kreader-ports-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("KREADER_PORT_DIR", dir_.c_str(), 1);
    }
    ~PortDir() {
        unsetenv("KREADER_PORT_DIR");
        fs::remove_all(dir_);
    }
    // Makes the entry comN (or any name) point to target.
    void Link(const std::string& name, const std::string& target) {
        fs::create_symlink(target, dir_ + "/" + name);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

using SerialLink = SimReaderTest;

TEST_F(SerialLink, CommandGoesOutAsStuffedFrameAndReplyComesBack) {
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_SERIAL);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
    const auto r = reader.LastRequest();
    EXPECT_EQ(r.wire, H("02 0006 0000 04 1002 03")) << "check byte 0x02 is stuffed";
    EXPECT_EQ(KR_GetReaderID(0), 0x0000);
}

TEST_F(SerialLink, OpensByNumberThroughThePortDirectory) {
    KR_ComFree();
    PortDir ports;
    ports.Link("com7", pty.SlavePath());
    EXPECT_EQ(platform::PortDevicePath(7), ports.Path("com7"));
    EXPECT_EQ(platform::PortDevicePath(8), "/dev/ttyS7");  // no entry: the classic device name
    ASSERT_EQ(KR_ComInitial(7, 19200), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_SERIAL);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
    // A second open that fails leaves no port open and no link selected.
    EXPECT_EQ(KR_ComInitial(9, 19200), 0);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_GetReaderVersion(0), -1);
    // Reopening the same port while it is open closes it first.
    ASSERT_EQ(KR_ComInitial(7, 9600), 1);
    ASSERT_EQ(KR_ComInitial(7, 19200), 1);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
}

TEST_F(SerialLink, OddRatesOpenThroughTheArbitraryRateInterface) {
    for (int baud : {4800, 14400, 28800, 115200}) {
        ASSERT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), baud), 1) << baud;
        EXPECT_EQ(KR_GetReaderVersion(0), 0x0107) << baud;
    }
    EXPECT_EQ(KR_ComInitialByName("/nonexistent/tty", 19200), 0);
    EXPECT_EQ(KR_ComInitialByName("/dev/null", 19200), 0);  // not a terminal
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
}

TEST_F(SerialLink, AutoDiscoveryTakesTheFirstEntryNamingCyg) {
    PortDir ports;
    ports.Link("com2", "/dev/ttyUSB0");  // does not match
    EXPECT_EQ(KR_AutoGetPort(), 0);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107) << "the open port is left alone";

    // The text that the entry points to is what must contain "cyg"; it may be a link itself.
    ports.Link("cygdev", pty.SlavePath());
    ports.Link("com12", ports.Path("cygdev"));
    ports.Link("com11", "/dev/CYGNUS");  // case-sensitive: no match
    KR_ComFree();
    EXPECT_EQ(KR_AutoGetPort(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_SERIAL);
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);

    // A matching entry whose device cannot be opened: found, but no port open.
    ports.Link("com3", ports.Path("cyg-missing"));
    EXPECT_EQ(KR_AutoGetPort(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_GetReaderVersion(0), -1);
}

TEST_F(SerialLink, ComFreeAlwaysSucceedsAndSelectsNoLink) {
    EXPECT_EQ(KR_ComFree(), 1);
    EXPECT_EQ(KR_GetLinkMode(), KR_LINK_NONE);
    EXPECT_EQ(KR_ComFree(), 1);
    const size_t before = RequestCount();
    EXPECT_EQ(KR_GetReaderID(0), -1);
    EXPECT_EQ(RequestCount(), before) << "nothing is sent without a link";
}

TEST_F(SerialLink, ComNewBoundSendsTheRateIndexToAddressZero) {
    reader.identity().address = 0x0005;
    struct Case {
        int baud, index;
    } cases[] = {{4800, 0},  {9600, 1},  {14400, 2},  {19200, 3}, {28800, 4},
                 {38400, 5}, {57600, 6}, {115200, 7}, {2400, 3},  {0, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(KR_ComNewBound(5, c.baud), 0) << c.baud;
        const Bytes want =
            sim::Stuff({0x02, 0x00, 0x07, 0x00, 0x00, 0x01, static_cast<uint8_t>(c.index),
                        static_cast<uint8_t>(0x06 ^ c.index), 0x03});
        EXPECT_EQ(reader.LastRequest().wire, want) << c.baud;
        EXPECT_EQ(reader.identity().baudIndex, c.index);
    }
    // The status comes back unsigned; silence is -1.
    reader.InjectFault({sim::Fault::Kind::Status, 0x85});
    EXPECT_EQ(KR_ComNewBound(5, 9600), 0x85);
    reader.InjectFault({sim::Fault::Kind::Silence});
    EXPECT_EQ(KR_ComNewBound(5, 9600), -1);
}

TEST_F(SerialLink, SetComEncryptModeChangesNothing) {
    KR_GetReaderVersion(0);
    const Bytes before = reader.LastRequest().wire;
    for (int mode : {0, 1, 2, -7}) EXPECT_EQ(KR_SetComEncryptMode(mode), 1);
    KR_GetReaderVersion(0);
    EXPECT_EQ(reader.LastRequest().wire, before);
}

TEST_F(SerialLink, RawPassThroughMovesBytesUnframed) {
    int length = -5;
    Canary buf;
    EXPECT_EQ(KR_Free_ReadData(&length, buf.data(), 50), 0) << "nothing waiting: at once";
    EXPECT_EQ(length, 0);

    const Bytes request = H("02 0006 0000 04 1002 03");  // version query, built by hand
    EXPECT_EQ(KR_Free_SendData(static_cast<int>(request.size()), request.data()), 9);
    const Bytes reply = H("02 0009 0000 04 00 01 07 0B 03");
    int n = 0;
    for (int i = 0; i < 200 && n < static_cast<int>(reply.size()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int got = 0;
        const int r = KR_Free_ReadData(&got, buf.data() + n, 0);
        EXPECT_EQ(r, got);
        n += got;
    }
    EXPECT_EQ(buf.Written(static_cast<size_t>(n)), reply);
    EXPECT_TRUE(buf.UntouchedFrom(reply.size()));
    EXPECT_EQ(reader.LastRequest().wire, request);
}

TEST_F(SerialLink, PassThroughOnOtherLinksGoesToUsbHidReaderOne) {
    KR_ComFree();
    const Bytes data = H("01 02");
    EXPECT_EQ(KR_Free_SendData(2, data.data()), -3);
    int length = 1234;
    Canary buf;
    EXPECT_EQ(KR_Free_ReadData(&length, buf.data(), 1), -3);
    EXPECT_EQ(length, 1234) << "the length is not written when there is no such reader";
    EXPECT_TRUE(buf.Untouched());
}

// The common result rule and the receive loop, through the exchange every family uses.
TEST_F(SerialLink, CommonResultRule) {
    using K = sim::Fault::Kind;
    struct Case {
        const char* name;
        sim::Fault fault;
        int result;
    } cases[] = {
        {"status 0x85", {K::Status, 0x85}, -123},
        {"status 0xFF", {K::Status, 0xFF}, -1},
        {"status 0x80", {K::Status, 0x80}, -128},
        {"status 0x01", {K::Status, 0x01}, 1},
        {"silence", {K::Silence}, -1},
        {"bad check", {K::CorruptCheck}, -1},
        {"wrong length", {K::WrongLength}, -1},
        {"noise before the start marker is skipped", {K::Garbage, 0, H("FF 00 10 03")}, 1},
        {"a start marker in the noise", {K::Garbage, 0, H("02 55 02 00")}, 1},
        {"reply too long for the buffer", {K::Oversize, 1100}, -1},
        {"hang-up", {K::HangUp}, -1},
        {"another command echo is a stale reply: dropped", {K::WrongCommand}, -1},
        {"split reply", {K::Split, 3}, 1},
        {"bytes behind a complete frame",
         {K::Raw, 0, sim::EncodeReply(sim::Family::Stream, 0, 0x04, 0, H("0107")) + H("02 00")},
         1},
        {"delay within the timeout", {K::Delay, 50}, 1},
        {"delay beyond the timeout", {K::Delay, 350}, -1},  // last: its reply comes late
    };
    for (const Case& c : cases) {
        reader.InjectFault(c.fault);
        const Exchange x = CommandExchange(0x04, 0, /*timeout*/ 2);
        EXPECT_EQ(x.result, c.result) << c.name;
        EXPECT_EQ(x.ok(), c.result == 1 && c.fault.kind != K::Status) << c.name;
        if (c.fault.kind == K::HangUp) {
            // The line is gone; bring a new one up for the cases that follow.
            pty.Stop();
            ASSERT_TRUE(pty.Start());
            ASSERT_EQ(KR_ComInitialByName(pty.SlavePath().c_str(), 19200), 1);
        }
    }
}

TEST_F(SerialLink, ReplyOverrunningTheBufferAcrossReadsFails) {
    // 1040 data bytes of 0x10 arrive stuffed as 2080 bytes in pieces: no single read exceeds the
    // driver limit, but together they would overrun the receive buffer.
    Bytes data(1040, 0x10);
    reader.InjectFault(
        {sim::Fault::Kind::Raw, 0, sim::EncodeReply(sim::Family::Stream, 0, 0x04, 0x00, data)});
    reader.InjectFault({sim::Fault::Kind::Split, 200});
    EXPECT_EQ(CommandExchange(0x04, 0, 5).result, -1);
    // Once the rest of that reply is in, the next command discards it before it writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(KR_GetReaderVersion(0), 0x0107);
}

TEST_F(SerialLink, ShortIdentityReplyIsMalformed) {
    reader.InjectFault(
        {sim::Fault::Kind::Raw, 0, sim::EncodeReply(sim::Family::Stream, 0, 0x04, 0x00, H("01"))});
    EXPECT_EQ(KR_GetReaderVersion(0), -1);
    reader.InjectFault({sim::Fault::Kind::Status, 0x05});
    EXPECT_EQ(KR_GetReaderID(0), 0) << "a refusal reads as 0";
    reader.InjectFault({sim::Fault::Kind::Raw, 0,
                        sim::EncodeReply(sim::Family::Stream, 0, 0x03, 0x00, H("12 34 56"))});
    EXPECT_EQ(KR_GetReaderID(0), 0x1234) << "further data bytes are ignored";
}

TEST_F(SerialLink, OnlyTheAddressedReaderAnswers) {
    reader.identity().address = 0x1002;
    EXPECT_EQ(KR_GetReaderID(0x1002), 0x1002);
    EXPECT_EQ(reader.LastRequest().wire, H("02 0006 1010 1002 1003 17 03"));
    EXPECT_EQ(KR_GetReaderID(0x0007), -1);
    EXPECT_EQ(KR_GetReaderID(0x11002), 0x1002) << "only the low 16 bits go into the frame";
}

}  // namespace
}  // namespace kr::test
